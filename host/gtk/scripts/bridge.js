// The page's one way to the host, injected at document start into the top frame of
// every page of our own origin:
// window.__QV_HOST__ = {invoke, transformCallback, _emit, _ask, postMessage}.
// Wire format: {"cmd","args"} out, {"ok":true,"value"} | {"ok":false,"error"} back.
// Every message starts with this window's channel key, which the host fills in below and
// which only this script knows: the channel is reachable from other frames too, and the
// host answers no message without the key.
(() => {
  if (window.__QV_HOST__ || window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qv;
  if (!channel) return;
  const key = '%QV_CHANNEL_KEY%';
  const send = channel.postMessage.bind(channel);
  const post = (text) => send(key + text);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function invoke(cmd, args) {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('invalid IPC message: ' + (e && e.message)));
    }
    return post(text).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      const error = new Error(answer.error);
      error.name = 'HostError';
      throw error;
    });
  }

  // Channels ({"__channel": id} in args) deliver host events to page callbacks.
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(callback, once) {
    const id = nextId++;
    callbacks.set(id, { callback, once: !!once });
    return id;
  }
  // Answers what the callback returns: the host awaits it where it asks the page.
  function _emit(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return undefined;
    if (entry.once) callbacks.delete(id);
    return entry.callback(payload);
  }

  // The host asks the page: each [channel id, message] is emitted, and the answer is
  // ready when every callback's answer (a promise is awaited) is: false when one of them
  // answered false (the page declines), else true.
  function _ask(calls) {
    return Promise.all(calls.map(([id, message]) => _emit(id, message))).then((answers) => !answers.includes(false));
  }

  // One message text sent as it stands; answers the reply text.
  function postMessage(text) {
    return post(String(text));
  }

  Object.defineProperty(window, '__QV_HOST__', {
    value: Object.freeze({ invoke, transformCallback, _emit, _ask, postMessage }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
