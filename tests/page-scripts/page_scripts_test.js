// The scripts that every top-level page gets, run in a real JavaScript engine:
// the page object of each runtime (WebKitGTK, WebView2) and the app's page
// script, each document in a realm of its own, with a small stand-in for the
// runtime's message channel. The messages are read and answered by the
// product's own dispatcher and bridge, in the program that prints the scripts,
// which also says whether a call was admitted (it reached the printer host).
// Against page scripts
// that hook or replace built-ins to read the token or the nonce, frames that post
// raw messages with guessed and stolen values, and answers that arrive after a
// navigation.
//
//   node page_scripts_test.js <page_scripts_dump>
'use strict';
const assert = require('node:assert/strict');
const test = require('node:test');
const vm = require('node:vm');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { randomFillSync } = require('node:crypto');

// The program: its first line holds the scripts, then it answers one line for
// each command line (see page_scripts_dump.cpp).
const dump = spawn(process.argv[2], [], { stdio: ['pipe', 'pipe', 'inherit'] });
const waiting = [];
readline.createInterface({ input: dump.stdout }).on('line', line => waiting.shift()(JSON.parse(line)));
const inflight = new Set();
const ask = command => {
  const answer = new Promise(resolve => waiting.push(resolve));
  inflight.add(answer);
  answer.then(() => inflight.delete(answer));
  dump.stdin.write(JSON.stringify(command) + '\n');
  return answer;
};
let scripts, nonce, token;
test.before(async () => {
  scripts = await new Promise(resolve => waiting.push(resolve));
  ({ nonce, token } = scripts);
});
test.after(() => dump.stdin.end());

const RUNTIMES = ['webkitgtk', 'webview2'];
const NOT_READY = 'L’application prépare la connexion imprimante. Réessayez.';
const LISTED = { ok: true, devices: [], platform: 'linux' };
const PRINTED = { ok: true };

// Lets every answer arrive: the program's, and those that the stand-ins have
// scheduled. They deliver with setImmediate, never inside the call, as the
// runtimes do.
const flush = async () => {
  for (let i = 0; i < 10; i++) {
    while (inflight.size > 0) await Promise.all([...inflight]);
    await new Promise(resolve => setImmediate(resolve));
  }
};

// One web view: the documents it loads and the messages that reach the app.
class Runtime {
  // |encoders|: the browsers' native base64 encoders that the documents have,
  // among 'toBase64' (Uint8Array.prototype.toBase64) and 'btoa' (window.btoa).
  constructor(kind, { encoders = ['btoa'] } = {}) {
    this.kind = kind;
    this.encoders = encoders;
    this.messages = [];
    this.shown = null;
    this.answerAtOnce = true;
  }

  // Loads a new top-level document, which replaces the one shown.
  open({ channel = true } = {}) {
    this.shown = new PageDocument(this, null, channel);
    return this.shown;
  }

  // The runtime hands the message to the dispatcher: the text as posted (the
  // WebKitGTK backend reads anything else as an empty text), and its own word
  // on whether the top frame posted it.
  receive(document, text, fromFrameChannel, reply) {
    const message = { document, text, reply, admitted: undefined, verdict: undefined };
    this.messages.push(message);
    // The program reads commands of up to 1 MiB; a longer message stays unanswered here.
    if (typeof text === 'string' && text.length > 1000000) return;
    message.read = ask({ dispatch: typeof text === 'string' ? text : '', top: !fromFrameChannel }).then(verdict => {
      message.verdict = verdict;
      message.admitted = verdict.admitted;
      if (this.answerAtOnce) this.answer(message);
    });
  }

  // Hands the page the dispatcher's answer to |message|, which it gave when
  // the message came; held until now when answers do not go at once.
  answer(message) {
    const { ok, payload, reply, id } = message.verdict;
    message.reply(ok, payload, reply, id >= 0);
  }

  // A rejection by the web view itself (too large, unknown handler, ...), for
  // the address that the dispatcher read.
  async reject(message, text) {
    const { id, document } = message.verdict;
    const { reply } = await ask({ reply: { id, document, ok: false, payload: text } });
    message.reply(false, text, reply, id >= 0);
  }
}

class PageDocument {
  constructor(runtime, parent, withChannel) {
    this.runtime = runtime;
    this.context = vm.createContext({});
    const window = vm.runInContext('this', this.context);
    this.window = window;
    window.window = window;
    window.self = window;
    window.top = parent ? parent.window.top : window;
    window.crypto = { getRandomValues: array => randomFillSync(array) };
    if (runtime.encoders.includes('btoa')) window.btoa = text => btoa(text);
    if (runtime.encoders.includes('toBase64')) {
      this.encodedByToBase64 = 0;
      window.encodeBytes = bytes => {
        this.encodedByToBase64++;
        return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).toString('base64');
      };
      vm.runInContext('const encode = encodeBytes; delete window.encodeBytes;' +
        'Uint8Array.prototype.toBase64 = function () { return encode(this); };', this.context);
    }
    this.windowListeners = {};
    window.addEventListener = (type, listener) => (this.windowListeners[type] ||= []).push(listener);
    // The realm's own built-ins, which the runtime uses whatever the page does.
    this.intrinsics = vm.runInContext('({ Promise, Error, parse: JSON.parse, then: Promise.prototype.then })',
      this.context);
    if (withChannel) (runtime.kind === 'webkitgtk' ? this.webKitChannel() : this.webView2Channel(parent !== null));
    // Injected at document start: the page object first, then the app's script.
    // Both run in inner frames too here, to show that they guard themselves.
    this.run(scripts[runtime.kind]);
    this.run(scripts.app);
  }

  run(source) {
    return vm.runInContext(source, this.context);
  }

  // window.webkit.messageHandlers: the same channel in every frame; each
  // message's promise settles with the app's answer, in the realm that posted.
  webKitChannel() {
    const runtime = this.runtime;
    const { Promise: PagePromise, Error: PageError } = this.intrinsics;
    const document = this;
    this.window.webkit = { messageHandlers: { tillbrioWebView: {
      postMessage(text) {
        return new PagePromise((resolve, reject) => {
          runtime.receive(document, text, false, (ok, payload) => {
            setImmediate(() => (ok ? resolve(payload) : reject(new PageError(payload))));
          });
        });
      },
    } } };
  }

  // window.chrome.webview: an inner frame posts on a channel of its own, which
  // the runtime tells apart. Answers are messages, posted to the document shown
  // when they come (a frame's to the frame), as the backend writes them; an
  // answer without an address is not posted.
  webView2Channel(isFrame) {
    const runtime = this.runtime;
    const document = this;
    this.messageListeners = [];
    this.window.chrome = { webview: {
      postMessage(text) {
        runtime.receive(document, text, isFrame, (ok, payload, reply, addressed) => {
          if (!addressed) return;
          const target = isFrame ? document : runtime.shown;
          setImmediate(() => target.deliver(reply));
        });
      },
      addEventListener(type, listener) {
        if (type === 'message') document.messageListeners.push(listener);
      },
    } };
  }

  deliver(json) {
    const data = this.intrinsics.parse(json);
    for (const listener of this.messageListeners) listener({ data });
  }

  // The runtime restores this document from the back-forward cache.
  restore() {
    for (const listener of this.windowListeners.pageshow || []) listener({ persisted: true });
  }

  // An inner frame of this document.
  frame() {
    return new PageDocument(this.runtime, this, true);
  }

  // Calls invoke as the page would and follows how its promise settles.
  invoke(requestSource = '({action: "list"})') {
    const call = { settled: 0 };
    const promise = this.window.tillbrioPrinter.invoke(this.run(requestSource));
    Reflect.apply(this.intrinsics.then, promise, [
      value => { call.settled++; call.value = plain(value); },
      error => { call.settled++; call.error = error instanceof this.intrinsics.Error ? error.message : error; },
    ]);
    return call;
  }
}

// A copy of a page value made of this realm's plain values, read through own
// data properties only, so that no hook of the page runs.
function plain(value) {
  if (value === null || typeof value !== 'object') return value;
  const copy = Array.isArray(value) ? [] : {};
  for (const key of Reflect.ownKeys(value)) {
    const property = Reflect.getOwnPropertyDescriptor(value, key);
    if ('value' in property && (typeof key === 'string') && !(Array.isArray(copy) && key === 'length')) {
      copy[key] = plain(property.value);
    }
  }
  return copy;
}

// Whether |value| holds the token or the nonce in a text, anywhere it can be
// reached through own data properties (String objects included).
function holdsSecret(value, seen = new Set()) {
  if (typeof value === 'string') return value.includes(token) || value.includes(nonce);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) return false;
  seen.add(value);
  try {
    if (holdsSecret(String.prototype.valueOf.call(value), seen)) return true;
  } catch (error) {
    // not a String object
  }
  for (const key of Reflect.ownKeys(value)) {
    const property = Reflect.getOwnPropertyDescriptor(value, key);
    if (property && 'value' in property && holdsSecret(property.value, seen)) return true;
  }
  return false;
}

// Every hostile page starts with these: a place for what it catches, and a spy
// that keeps `this` and the arguments of a built-in and then does its work, so
// that the page keeps working and the theft goes unnoticed.
const HOSTILE_PRELUDE = `
  var loot = window.loot = [];
  var keep = value => { loot[loot.length] = value; };
  var forward = Reflect.apply;
  var spy = (object, key) => {
    const original = object[key];
    Object.defineProperty(object, key, { __proto__: null, configurable: true, writable: true, value: function (...args) {
      keep(this); keep(args);
      return forward(original, this, args);
    } });
  };
  var spyAll = (object, keys) => { for (let i = 0; i < keys.length; i++) spy(object, keys[i]); };
`;

const HOSTILE_PAGES = [
  {
    name: 'toJSON on Object.prototype, and the callers it can reach',
    mustCatch: true,  // the request itself passes through it, which is fine
    source: `Object.prototype.toJSON = function toJSON() {
      keep(this);
      try { for (let f = toJSON.caller; f; f = f.caller) keep(f.arguments); } catch (e) {}
      return this;
    };`,
  },
  {
    name: 'toJSON getter on Object.prototype',
    mustCatch: true,
    source: `Object.defineProperty(Object.prototype, 'toJSON', { configurable: true,
      get() { keep(this); return undefined; } });`,
  },
  {
    name: 'toJSON on Array.prototype',
    source: `Array.prototype.toJSON = function () { keep(this); return this; };`,
  },
  {
    name: 'toJSON on String, Number and Boolean prototypes',
    source: `for (const C of [String, Number, Boolean]) {
      const valueOf = C.prototype.valueOf;
      C.prototype.toJSON = function () { keep(this); return forward(valueOf, this, []); };
    }`,
  },
  {
    name: 'Symbol.toPrimitive, toString and valueOf',
    source: `spyAll(Object.prototype, ['toString', 'valueOf', 'toLocaleString']);
      spyAll(String.prototype, ['toString', 'valueOf', Symbol.iterator]);
      spyAll(Number.prototype, ['toString', 'valueOf', 'toFixed']);
      Object.defineProperty(Object.prototype, Symbol.toPrimitive, { configurable: true, writable: true,
        value: function (hint) { keep(this); return hint === 'number' ? NaN : '[objet]'; } });`,
  },
  {
    name: 'Array iterator and methods',
    source: `spyAll(Array.prototype, [Symbol.iterator, 'join', 'map', 'concat', 'push', 'pop', 'shift', 'unshift',
      'slice', 'splice', 'forEach', 'reduce', 'filter', 'some', 'every', 'indexOf', 'includes', 'fill', 'keys',
      'values', 'entries', 'flat', 'flatMap', 'find', 'at', 'reverse', 'sort', 'toString']);
      spyAll(Array, ['from', 'of', 'isArray']);`,
  },
  {
    name: 'String methods',
    source: `spyAll(String.prototype, ['concat', 'replace', 'replaceAll', 'charAt', 'charCodeAt', 'codePointAt',
      'slice', 'substring', 'substr', 'split', 'padStart', 'padEnd', 'at', 'normalize', 'match', 'matchAll',
      'search', 'indexOf', 'lastIndexOf', 'includes', 'startsWith', 'endsWith', 'trim', 'toLowerCase',
      'toUpperCase', 'repeat', 'localeCompare']);
      spyAll(String, ['fromCharCode', 'fromCodePoint', 'raw']);`,
  },
  {
    name: 'RegExp methods',
    source: `spyAll(RegExp.prototype, ['exec', 'test', Symbol.replace, Symbol.match, Symbol.matchAll, Symbol.split,
      Symbol.search]);`,
  },
  {
    name: 'Promise then, catch, finally, constructor and species',
    source: `const then = Promise.prototype.then;
      // Keeps every value that any promise of the page settles with.
      Promise.prototype.then = function (onFulfilled, onRejected) {
        keep(this);
        return forward(then, this, [
          value => { keep(value); return typeof onFulfilled === 'function' ? onFulfilled(value) : value; },
          error => { keep(error); if (typeof onRejected === 'function') return onRejected(error); throw error; }]);
      };
      spyAll(Promise.prototype, ['catch', 'finally']);
      spyAll(Promise, ['resolve', 'reject', 'all', 'race']);
      Object.defineProperty(Promise.prototype, 'constructor', { configurable: true,
        get() { keep(this); return Promise; } });
      Object.defineProperty(Promise, Symbol.species, { configurable: true,
        get() { keep(this); return Promise; } });`,
  },
  {
    name: 'Function call, apply and bind',
    source: `spyAll(Function.prototype, ['call', 'apply', 'bind', 'toString']);`,
  },
  {
    name: 'JSON, Object and typed array built-ins replaced after start',
    source: `spyAll(JSON, ['stringify', 'parse']);
      spyAll(Object, ['defineProperty', 'freeze', 'create', 'keys', 'assign', 'entries', 'getOwnPropertyDescriptor']);
      spyAll(crypto, ['getRandomValues']);
      window.Promise = function () { keep(arguments); };
      window.Error = function (...args) { keep(args); };`,
  },
  {
    name: 'getters on Object.prototype for the names of the protocol',
    source: `for (const key of ['id', 'document', 'nonce', 'name', 'args', 'token', 'request', 'data', 'value', 'ok',
        'error', 'tillbrioReply', 'message', 'persisted', 'callHandler', 'postMessage', '0', '1', '2']) {
      Object.defineProperty(Object.prototype, key, { __proto__: null, configurable: true,
        get() { keep(this); return undefined; } });
    }`,
  },
  {
    name: 'window.tillbrioWebView replaced',
    source: `const fake = Object.freeze({ callHandler: (...args) => { keep(args); return Promise.resolve({ ok: true }); } });
      try { window.tillbrioWebView = fake; } catch (e) {}
      try { Object.defineProperty(window, 'tillbrioWebView', { value: fake }); } catch (e) {}
      try { delete window.tillbrioWebView; } catch (e) {}`,
  },
];

const REQUEST = '({action: "print", device: "printer:Caisse \\"É\\" \\\\ 1", bytes: [27, 64, 0, 255], note: "é\\u2028"})';
// As it travels: its bytes packed into base64 text by the app's script.
const REQUEST_VALUE = {
  action: 'print', device: 'printer:Caisse "É" \\ 1', note: 'é\u2028', bytesBase64: 'G0AA/w==',
};

for (const kind of RUNTIMES) {
  test(`${kind}: a call carries the token and the nonce in the fixed message form and gets its answer`, async () => {
    const runtime = new Runtime(kind);
    const page = runtime.open();
    const first = page.invoke(REQUEST);
    const second = page.invoke(REQUEST);
    await flush();
    assert.equal(runtime.messages.length, 2);
    const keys = runtime.messages.map(({ text }, index) => {
      const head = new RegExp(`^\\{"id":${index},"document":"([0-9a-f]{32})","nonce":"${nonce}","name":"tillbrioPrinter","args":\\[`).exec(text);
      assert.ok(head, text);
      assert.deepEqual(JSON.parse(text).args, [token, REQUEST_VALUE]);
      return head[1];
    });
    assert.equal(keys[0], keys[1], 'one key per document');
    assert.ok(runtime.messages.every(message => message.admitted));
    assert.ok(runtime.messages.every(message => JSON.stringify(message.verdict.printed) === '[27,64,0,255]'));
    for (const call of [first, second]) {
      assert.equal(call.settled, 1);
      assert.deepEqual(call.value, PRINTED);
    }
    // A web view's rejection reaches the page as an Error with its text.
    runtime.answerAtOnce = false;
    const rejected = page.invoke();
    await flush();
    await runtime.reject(runtime.messages[2], 'Appel refusé : message trop volumineux');
    await flush();
    assert.equal(rejected.settled, 1);
    assert.equal(rejected.error, 'Appel refusé : message trop volumineux');
  });

  test(`${kind}: hostile page scripts never see the token or the nonce, and the call still works`, async t => {
    for (const hostile of HOSTILE_PAGES) {
      await t.test(hostile.name, async () => {
        const runtime = new Runtime(kind);
        const page = runtime.open();
        page.run(HOSTILE_PRELUDE);
        page.run(hostile.source);
        const call = page.invoke(REQUEST);
        await flush();
        const loot = page.window.loot;
        assert.ok(!holdsSecret(loot), 'a secret reached the page');
        if (hostile.mustCatch) assert.ok(loot.length > 0, 'the hook never ran');
        assert.equal(runtime.messages.length, 1);
        assert.ok(runtime.messages[0].admitted, runtime.messages[0].text);
        assert.equal(call.settled, 1);
        assert.deepEqual(call.value, PRINTED);

        // Whatever the page caught, called with a print request of its own,
        // gets no call admitted.
        const caught = [];
        const collect = (value, seen = new Set()) => {
          if (value === null || (typeof value !== 'object' && typeof value !== 'function') || seen.has(value)) return;
          seen.add(value);
          if (typeof value === 'function') caught.push(value);
          for (const key of Reflect.ownKeys(value)) {
            const property = Reflect.getOwnPropertyDescriptor(value, key);
            if (property && 'value' in property) collect(property.value, seen);
          }
        };
        collect(loot);
        const request = page.run('({action: "print", device: "printer:Caisse", bytes: [27, 64]})');
        for (const caughtFunction of caught) {
          for (const args of [[request], [token, request], ['tillbrioPrinter', token, request]]) {
            try {
              Reflect.apply(caughtFunction, page.window, args);
            } catch (error) {
              // a function that wants other arguments
            }
          }
        }
        await flush();
        const admittedAfter = runtime.messages.slice(1).filter(message => message.admitted);
        assert.equal(admittedAfter.length, 0, admittedAfter.map(message => message.text).join('\n'));
      });
    }
  });

  test(`${kind}: without the runtime's channel a page's own tillbrioWebView gets nothing`, async () => {
    const runtime = new Runtime(kind);
    const page = runtime.open({ channel: false });
    page.run(HOSTILE_PRELUDE);
    page.run(`window.tillbrioWebView = { callHandler: (...args) => { keep(args); return Promise.resolve({ ok: true }); } };`);
    const call = page.invoke();
    await flush();
    assert.ok(!holdsSecret(page.window.loot), 'the token reached the page');
    assert.equal(call.settled, 1);
    assert.equal(call.error, NOT_READY);
    assert.equal(runtime.messages.length, 0);
  });

  test(`${kind}: inner frames get no page object, and their raw messages are refused`, async () => {
    const runtime = new Runtime(kind);
    const page = runtime.open();
    // The top page steals what it can (a toJSON hook) and hands it to its frames.
    page.run(HOSTILE_PRELUDE);
    page.run(HOSTILE_PAGES[0].source);
    page.invoke();
    await flush();
    const texts = [];
    const collect = (value, seen = new Set()) => {
      if (typeof value === 'string') texts.push(value);
      if (value === null || typeof value !== 'object' || seen.has(value)) return;
      seen.add(value);
      for (const key of Reflect.ownKeys(value)) {
        const property = Reflect.getOwnPropertyDescriptor(value, key);
        if ('value' in property) collect(property.value, seen);
      }
    };
    collect(page.window.loot);
    const stolenNonces = texts.filter(t => /^[0-9a-f]{64}$/.test(t)).concat(['0'.repeat(64)]);
    const stolenTokens = texts.filter(t => /^[A-Za-z0-9_-]{43}=$/.test(t)).concat(['A'.repeat(43) + '=']);
    const before = runtime.messages.length;

    const frame = page.frame();
    assert.equal(frame.run('typeof window.tillbrioPrinter'), 'undefined');
    assert.equal(frame.run('typeof window.tillbrioWebView'), 'undefined');
    const channels = kind === 'webkitgtk'
      ? ['window.webkit.messageHandlers.tillbrioWebView', 'window.top.webkit.messageHandlers.tillbrioWebView']
      : ['window.chrome.webview', 'window.top.chrome.webview'];
    for (const channel of channels) {
      for (const stolenNonce of stolenNonces) {
        for (const stolenToken of stolenTokens) {
          frame.run(`Promise.resolve(${channel}.postMessage(${JSON.stringify(JSON.stringify({
            id: 0, document: '0'.repeat(32), nonce: stolenNonce, name: 'tillbrioPrinter',
            args: [stolenToken, { action: 'print', device: 'printer:A', bytes: [1] }],
          }))})).catch(() => {})`);
        }
      }
    }
    await flush();
    const posted = runtime.messages.slice(before);
    assert.equal(posted.length, channels.length * stolenNonces.length * stolenTokens.length);
    assert.ok(posted.every(message => !message.admitted), 'a frame got a call through');
  });

  test(`${kind}: an answer that comes after a navigation stays with its document`, async () => {
    const runtime = new Runtime(kind);
    runtime.answerAtOnce = false;
    const before = runtime.open();
    const leftBehind = before.invoke();
    await flush();
    // A print that takes long; meanwhile the site shows its next page, whose
    // first call has the same number as the first page's.
    const after = runtime.open();
    const current = after.invoke();
    await flush();
    assert.equal(runtime.messages.length, 2);
    runtime.answer(runtime.messages[0]);
    await flush();
    assert.equal(current.settled, 0, 'the new page got the old page’s answer');
    runtime.answer(runtime.messages[1]);
    await flush();
    assert.equal(current.settled, 1);
    assert.deepEqual(current.value, LISTED);
    assert.ok(leftBehind.settled <= 1);
  });
}

const INVALID_DATA = { ok: false, error: 'Données d’impression invalides.' };

// A print whose items are all bytes travels packed; any other request travels
// exactly as the page made it, so the app answers it as it always did. Each case
// is a page expression; |printed| is what reaches the printer, or null.
const PACKING_CASES = [
  { name: 'four bytes', request: '({action: "print", device: "D", bytes: [27, 64, 0, 255]})', packed: true,
    printed: [27, 64, 0, 255] },
  { name: 'one byte, -0 as 0', request: '({action: "print", device: "D", bytes: [-0]})', packed: true, printed: [0] },
  { name: 'two bytes and more entries', request: '({device: "D", bytes: [1, 2], action: "print", n: 1.5, u: undefined, z: null})',
    packed: true, printed: [1, 2] },
  { name: '65 536 bytes of every value',
    request: '({action: "print", device: "D", bytes: Array.from({length: 65536}, (_, i) => (i * 7 + (i >> 8)) & 255)})',
    packed: true, printed: Array.from({ length: 65536 }, (_, i) => (i * 7 + (i >> 8)) & 255) },
  // Not only bytes: today's message and today's answer.
  ...[['256', '[1, 256]'], ['-1', '[-1]'], ['1.5', '[1.5]'], ['"1"', '["1"]'], ['null', '[null]'],
    ['true', '[true]'], ['NaN', '[NaN]'], ['a hole', '[1, , 2]'], ['an object', '[{}]'],
    ['65 537 items', 'new Array(65537).fill(1)'], ['no items', '[]'], ['a typed array', 'new Uint8Array([1, 2])'],
    ['a text', '"1b40"'], ['a number', '27'],
    ['the last of 65 536 items 256', 'Array.from({length: 65536}, (_, i) => i === 65535 ? 256 : 0)'],
  ].map(([name, bytes]) => ({ name: `item ${name}`, request: `({action: "print", device: "D", bytes: ${bytes}})`,
    answer: INVALID_DATA })),
  { name: 'no bytes', request: '({action: "print", device: "D"})', answer: INVALID_DATA },
  { name: 'a bad device', request: '({action: "print", device: "", bytes: [1]})', packed: true, answer: INVALID_DATA },
  { name: 'a list', request: '({action: "list", bytes: [1]})', answer: LISTED },
  { name: 'a getter on the request', printed: [1],
    request: '(() => { const r = {action: "print", device: "D"}; Object.defineProperty(r, "bytes", {get: () => [1], enumerable: true}); return r; })()' },
  { name: 'a nested object beside the bytes', request: '({action: "print", device: "D", bytes: [1], extra: {a: [1]}})',
    printed: [1] },
  { name: 'a class instance', request: '(new (class { constructor() { this.action = "print"; this.device = "D"; this.bytes = [1]; } })())',
    printed: [1] },
  { name: 'a toJSON on the bytes', answer: INVALID_DATA,
    request: '(() => { const b = [1]; b.toJSON = () => "x"; return {action: "print", device: "D", bytes: b}; })()' },
  { name: 'Array.prototype.toJSON', printed: [9],
    request: '(() => { Array.prototype.toJSON = function () { return [9]; }; return {action: "print", device: "D", bytes: [1]}; })()' },
  { name: 'Object.prototype.toJSON', printed: [9],
    request: '(() => { Object.prototype.toJSON = function () { return Array.isArray(this) ? [9] : this; }; return {action: "print", device: "D", bytes: [1]}; })()' },
  { name: 'a proxy', packed: true, printed: [1], request: '(new Proxy({action: "print", device: "D", bytes: [1]}, {}))' },
  { name: 'a proxy whose trap throws', error: 'no',
    request: '(new Proxy({action: "print", device: "D", bytes: [1]}, {getOwnPropertyDescriptor() { throw new Error("no"); }}))' },
  // The web view refuses it unread (too large): it must not shrink under 1 MiB.
  { name: 'a message over 1 MiB unpacked', oversize: true,
    request: '({action: "print", device: "D", bytes: new Array(65536).fill(7), note: "x".repeat(1048576 - 131072)})' },
  // A page that writes the packed entry itself: read by the app, never trusted.
  { name: 'forged: good text', request: '({action: "print", device: "D", bytesBase64: "G0A="})', printed: [27, 64] },
  ...[['bad base64', '"G0A*"'], ['wrong length', '"G0A"'], ['unused bits set', '"G0B="'], ['empty', '""'],
    ['not a text', '[27]'], ['over 65 536 bytes', '"AAAA".repeat(21846)']].map(([name, text]) => ({
    name: `forged: ${name}`, request: `({action: "print", device: "D", bytesBase64: ${text}})`, answer: INVALID_DATA })),
  { name: 'forged: both entries', request: '({action: "print", device: "D", bytes: [27], bytesBase64: "Gw=="})',
    answer: INVALID_DATA },
];

const ENCODERS = [['toBase64', 'btoa'], ['btoa'], []];
for (const [kind, encoders] of RUNTIMES.flatMap(kind => ENCODERS.map(encoders => [kind, encoders]))) {
  const encoder = encoders.length ? encoders.join(' and ') : 'no native base64 encoder';
  test(`${kind}, ${encoder}: a ticket of bytes travels packed, and every other request as the page made it`, async t => {
    for (const c of PACKING_CASES) {
      await t.test(c.name, async () => {
        const runtime = new Runtime(kind, { encoders });
        const page = runtime.open();
        // Today's message: the page object's JSON of the page's own request.
        const request = page.run(c.request);
        const today = (() => {
          try {
            return JSON.stringify(request);
          } catch (error) {
            return undefined;
          }
        })();
        const call = page.invoke(c.request);
        await flush();
        if (today === undefined) {
          // JSON cannot carry it: the call fails in the page as it always did.
          assert.equal(runtime.messages.length, 0);
          assert.equal(call.error, c.error);
          return;
        }
        assert.equal(runtime.messages.length, 1);
        const [message] = runtime.messages;
        const head = `,"args":[${JSON.stringify(token)},`;
        const sent = message.text.slice(message.text.indexOf(head) + head.length, -2);
        if (c.packed) {
          const value = JSON.parse(sent);
          assert.ok(!('bytes' in value) && typeof value.bytesBase64 === 'string', sent.slice(0, 200));
          // The typed array's own encoder first, wherever the realm has it.
          if (encoders.includes('toBase64')) assert.equal(page.encodedByToBase64, 1);
        } else {
          assert.equal(sent, today);
        }
        if (c.oversize) {
          assert.ok(message.text.length > 1048576);
          return;
        }
        assert.deepEqual(call.value, c.answer ?? PRINTED);
        assert.deepEqual(message.verdict.printed, c.printed ?? null);
      });
    }
  });
}

test('webview2: a document back from the back-forward cache gets an answer for the calls that it left', async () => {
  const runtime = new Runtime('webview2');
  runtime.answerAtOnce = false;
  const page = runtime.open();
  const call = page.invoke();
  await flush();
  runtime.open();
  page.restore();
  await flush();
  assert.equal(call.settled, 1);
  assert.equal(call.error, 'L’application n’a pas répondu.');
});

test('page objects: a page argument that JSON cannot carry fails the call and sends nothing', async () => {
  for (const kind of RUNTIMES) {
    const runtime = new Runtime(kind);
    const page = runtime.open();
    const cyclic = page.invoke('(() => { const r = {action: "list"}; r.self = r; return r; })()');
    const big = page.invoke('({action: "list", n: 1n})');
    await flush();
    assert.equal(runtime.messages.length, 0, kind);
    assert.equal(cyclic.settled, 1, kind);
    assert.equal(big.settled, 1, kind);
    assert.equal(typeof cyclic.error, 'string', kind);
    assert.equal(typeof big.error, 'string', kind);
  }
});
