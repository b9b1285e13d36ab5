// The page side of the stand-in runtime: a JavaScript engine for its documents.
//
//   node page_host.js --port <stand-in's port> [--site <module>]
//
// Connects to the stand-in inside tillbrio.exe (TILLBRIO_WEBVIEW2_STANDIN_PORT)
// and plays every document it reports: a context of its own whose window has
// window.chrome.webview as the reference describes it (postMessage, the
// "message" event), where the document scripts that the web view added run as
// they are, followed by the site's own script for that address (the --site
// module's pageScript(url)). ExecuteScript runs in the document shown, with the
// runtime's rules for its result: JSON, null for undefined or a thrown error,
// {} for a promise.
//
// The test talks to it in JSON lines on stdin and stdout:
//   {"id": n, "do": ...}             a command for the runtime; its answer comes
//                                     back as {"reply": n, ...}
//   {"id": n, "page": "<js>"}        evaluates <js> in the top document shown (or
//                                     in document "doc" when given),
//                                     waits for a promise, answers {"reply": n,
//                                     "value": ...} or {"reply": n, "error": ...}
// and reads {"record": ...} for each entry that the runtime records.
'use strict';

const net = require('net');
const readline = require('readline');
const vm = require('vm');

const options = { port: 0, site: null };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const site = options.site ? require(require('path').resolve(options.site)) : { pageScript: () => '' };

const out = value => process.stdout.write(JSON.stringify(value) + '\n');
const documents = new Map();  // id -> { context, listeners, top, url }
let topDocument = 0;
let runtime = null;

function send(command) {
  if (runtime) runtime.write(JSON.stringify(command) + '\n');
}

function makeDocument(event) {
  const listeners = [];
  const sandbox = {
    console,
    setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask, btoa,
    location: { href: event.url },
    crypto: { getRandomValues: array => require('crypto').randomFillSync(array) },
  };
  const context = vm.createContext(sandbox);
  const window = vm.runInContext('this', context);
  window.window = window;
  window.self = window;
  // An inner frame's window is not its top window.
  window.top = event.top ? window : {};
  // The window's own events (load, pageshow, ...) can be listened to; none is raised here.
  window.addEventListener = () => {};
  window.removeEventListener = () => {};
  window.chrome = {
    webview: {
      postMessage(message) {
        if (typeof message === 'string') send({ do: 'post', doc: event.doc, string: message });
        else send({ do: 'post', doc: event.doc, json: JSON.stringify(message) });
      },
      addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
      removeEventListener(type, listener) {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      },
    },
  };
  const document = { context, listeners, top: event.top, url: event.url };
  documents.set(event.doc, document);
  if (event.top) topDocument = event.doc;
  for (const script of [...event.scripts, site.pageScript(event.url, event.top)]) {
    if (!script) continue;
    try {
      vm.runInContext(script, context, { filename: event.url });
    } catch (error) {
      out({ pageError: String(error && error.stack || error), doc: event.doc });
    }
  }
}

// What ExecuteScript yields for |code| in |document|.
function execute(document, code) {
  try {
    const value = vm.runInContext(code, document.context);
    if (value && typeof value.then === 'function') return '{}';
    const json = JSON.stringify(value);
    return json === undefined ? 'null' : json;
  } catch (error) {
    return 'null';
  }
}

function onRuntimeLine(line) {
  const message = JSON.parse(line);
  if (message.reply !== undefined || message.record !== undefined) return out(message);
  switch (message.event) {
    case 'document':
      return makeDocument(message);
    case 'gone':
      return documents.delete(message.doc);
    case 'message': {
      const document = documents.get(message.doc);
      if (!document) return;
      const data = JSON.parse(message.json);
      for (const listener of [...document.listeners]) listener({ data });
      return;
    }
    case 'execute': {
      const document = documents.get(message.doc);
      const json = document ? execute(document, message.code) : 'null';
      return send({ do: 'executed', script: message.run, json });
    }
  }
}

async function onTestLine(line) {
  const command = JSON.parse(line);
  if (command.page === undefined) return send(command);
  const document = documents.get(command.doc || topDocument);
  if (!document) return out({ reply: command.id, error: 'no document' });
  try {
    const value = await vm.runInContext(command.page, document.context);
    out({ reply: command.id, value: value === undefined ? null : value });
  } catch (error) {
    out({ reply: command.id, error: String(error && error.message || error) });
  }
}

function connect(triesLeft) {
  const socket = net.connect({ host: '127.0.0.1', port: Number(options.port) });
  socket.once('connect', () => {
    runtime = socket;
    readline.createInterface({ input: socket }).on('line', onRuntimeLine);
    out({ connected: true });
  });
  socket.once('error', () => {
    if (runtime === socket) return;
    if (triesLeft <= 0) {
      out({ connected: false });
      process.exit(1);
    }
    setTimeout(() => connect(triesLeft - 1), 200);
  });
  socket.once('close', () => {
    if (runtime === socket) {
      runtime = null;
      out({ disconnected: true });
    }
  });
}

readline.createInterface({ input: process.stdin }).on('line', line => onTestLine(line));
process.stdin.on('end', () => process.exit(0));
connect(600);
