  // WebView2: the app answers with a message of its own, which the runtime posts
  // to whatever document is shown by then. The answer names the document and the
  // call; one for another document is not for us.
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  // Without a prototype: nothing a page adds to Object.prototype shows up here.
  const waiting = createObject(null);
  webview.addEventListener('message', event => {
    const reply = event.data;
    if (reply === null || typeof reply !== 'object' || reply.document !== documentKey) return;
    const id = reply.tillbrioReply;
    if (typeof id !== 'number' || waiting[id] === undefined) return;
    const settle = waiting[id];
    delete waiting[id];
    if (reply.ok === true) settle(true, reply.value);
    else settle(false, StringConstructor(reply.error));
  });
  // A document that comes back from the back-forward cache was left with its
  // calls unanswered: the app dropped their answers when it left.
  window.addEventListener('pageshow', event => {
    if (!event.persisted) return;
    for (const id in waiting) {
      const settle = waiting[id];
      delete waiting[id];
      settle(false, 'L’application n’a pas répondu.');
    }
  });
  const send = (id, text, settle) => {
    waiting[id] = settle;
    try {
      post(text);
    } catch (error) {
      delete waiting[id];
      settle(false, messageOf(error));
    }
  };
