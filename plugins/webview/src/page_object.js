// The web view's page object, window.tillbrioWebView, injected into the top frame
// of every document before any script of the page runs. Its one function,
// callHandler(name, ...args), sends a call to the app's handler of that name and
// settles with the app's answer.
//
// Each message carries the web view's nonce, and the app's own script passes its
// token as an argument: no script of the page may ever see either. So everything
// that touches a message is captured here, before the page runs, and called in a
// form that looks nothing up later (no method of a prototype, no global, no
// iterator, no toJSON of anything that holds a secret). The message is written
// by hand: joining primitive strings with + runs no code of the page. Texts of the
// secrets' alphabets are quoted by hand too; only the page's own arguments go
// through JSON.stringify, each on its own, so that a toJSON hook sees nothing but
// that one argument.
//
// The message, always in this form and order:
//   {"id":<n>,"document":"<key>","nonce":"<nonce>","name":<text>,"args":[...]}
// The id and the document key come first so that the app can address its answer
// even to a message that it refuses unread (too large, too deep). The key is drawn
// afresh for every document, so that an answer meant for an earlier document of
// this web view is never taken for one of this document's calls.
(() => {
  'use strict';
  if (window.top !== window.self) return;

  const call = Function.prototype.call;
  const charCodeAt = call.bind(String.prototype.charCodeAt);
  const promiseThen = call.bind(Promise.prototype.then);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const createObject = Object.create;
  const PromiseConstructor = Promise;
  const ErrorConstructor = Error;
  const StringConstructor = String;

  const nonce = '@nonce@';
  const documentKey = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    const digits = '0123456789abcdef';
    let key = '';
    for (let i = 0; i < bytes.length; i++) key += digits[bytes[i] >> 4] + digits[bytes[i] & 15];
    return key;
  })();

  // The text of a rejection, whatever the runtime rejected with.
  const messageOf = error => {
    if (typeof error === 'string') return error;
    if (error instanceof ErrorConstructor && typeof error.message === 'string') return error.message;
    return 'Appel refusé : ' + StringConstructor(error);
  };

  // The runtime's channel. Defines send(id, text, settle): posts one message
  // and later calls settle(true, value) or settle(false, message) exactly once.
  // Returns from here when the runtime offers no channel: there is then no page
  // object, and the app's script tells the page that it is not ready.
  /* @channel@ */

  // Letters, digits, "-", "_" and "=": base64url and hexadecimal texts, which
  // JSON carries between quotes as they are.
  const isPlain = text => {
    for (let i = 0; i < text.length; i++) {
      const c = charCodeAt(text, i);
      const plain = (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
          c === 45 || c === 95 || c === 61;
      if (!plain) return false;
    }
    return true;
  };
  const encodeText = text => (isPlain(text) ? '"' + text + '"' : stringify(text));
  // One argument as JSON; what JSON has no form for becomes null, as in an array.
  const encode = value => {
    if (typeof value === 'string') return encodeText(value);
    const json = stringify(value);
    return json === undefined ? 'null' : json;
  };

  let next = 0;
  const callHandler = (name, ...args) => new PromiseConstructor((resolve, reject) => {
    const id = next++;
    let text;
    try {
      text = '{"id":' + id + ',"document":"' + documentKey + '","nonce":"' + nonce + '","name":' +
          encodeText(StringConstructor(name)) + ',"args":[';
      for (let i = 0; i < args.length; i++) text += (i === 0 ? '' : ',') + encode(args[i]);
      text += ']}';
    } catch (error) {
      // An argument of the page's that JSON cannot carry (a cycle, a BigInt, a
      // toJSON that throws).
      reject(error);
      return;
    }
    send(id, text, (ok, value) => {
      if (ok) resolve(value);
      else reject(new ErrorConstructor(value));
    });
  });

  Object.defineProperty(window, 'tillbrioWebView', {
    value: Object.freeze({ callHandler }), writable: false, enumerable: false, configurable: false });
})();
