// The shell's global script object, put into every page before the page's own scripts.
// Commands go out as script messages and come back as {ok, value} or {ok: false, error}; events
// arrive through __emit, called by the shell with the payload as data.
(function () {
  "use strict";
  if (window.__TSD__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tsd;
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    if (!channel) return Promise.reject("The shell's command channel is unavailable.");
    var message = { cmd: String(cmd), args: args && typeof args === "object" ? args : {} };
    return channel.postMessage(message).then(function (reply) {
      if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
      throw reply && typeof reply.error === "string" ? reply.error : "The command failed.";
    });
  }

  function listen(name, handler) {
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(id);
  }

  function emit(name, payload) {
    var handlers = listeners.get(name);
    if (!handlers) return;
    handlers.forEach(function (handler) {
      try {
        handler({ event: name, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  var shell = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen }),
    __emit: emit
  });
  Object.defineProperty(window, "__TSD__", { value: shell, writable: false, configurable: false });
})();
