// The bridge script: injected by the shell at document start into the top frame, before the
// page's own script. The page sees only the sealed global; the message handler and the token
// stay inside the closure. Rejections carry the back end's value unchanged (an AppError object
// or the shell's string). Events reach each listener as {event, payload}.
//
// The four HOLLYFERN_ names are placeholders: bridge_script() puts each value in as a JSON
// string (the token is new in every process). This header is dropped when the file is embedded.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[HOLLYFERN_MESSAGE_HANDLER];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = HOLLYFERN_BRIDGE_TOKEN;
  const listeners = new Map();
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ token, command, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(error);
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  const listen = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("listen needs a function");
    let entries = listeners.get(event);
    if (!entries) {
      entries = new Set();
      listeners.set(event, entries);
    }
    const entry = { handler };
    entries.add(entry);
    return () => { entries.delete(entry); };
  };
  const deliver = (event, payloadText) => {
    const entries = listeners.get(event);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler({ event, payload: JSON.parse(payloadText) });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const seal = (name, value) => Object.defineProperty(window, name, {
    value, writable: false, enumerable: false, configurable: false,
  });
  seal(HOLLYFERN_BRIDGE_GLOBAL, Object.freeze({ invoke, listen }));
  seal(HOLLYFERN_EVENT_DELIVERY, deliver);
})();
