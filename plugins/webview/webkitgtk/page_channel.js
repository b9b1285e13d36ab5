  // WebKitGTK: each message's own reply settles its call. WebKit hands the reply
  // to the document that posted, so calls need no addressing here.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tillbrioWebView;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = (id, text, settle) => {
    const settleWithReply = reply => {
      let value;
      try {
        value = parse(reply);
      } catch (error) {
        settle(false, 'Réponse de l’application illisible.');
        return;
      }
      settle(true, value);
    };
    try {
      promiseThen(post(text), settleWithReply, error => settle(false, messageOf(error)));
    } catch (error) {
      settle(false, messageOf(error));
    }
  };
