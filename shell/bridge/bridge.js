// The page's side of the shell: window.__SHELL__ in the top frame's main world. Calls leave as one JSON text
// each, handed to the relay of the isolated world through a DOM event; answers and events come back as script
// evaluations of settle and deliver, or of settleFromChannel and deliverFromChannel for bodies the page fetches
// from the shell's channel scheme.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;

  // Taken now, before page scripts run, so a page that patches globals cannot bend the bridge.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const arrayFrom = Array.from;
  const tagOf = Object.prototype.toString;
  const typedJoin = Object.getPrototypeOf(Uint8Array.prototype).join;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const keysOf = Object.keys;
  const createEmpty = Object.create;
  const U8 = Uint8Array;
  const P = Promise;
  const then = Promise.prototype.then;
  const resolved = Promise.resolve.bind(Promise);
  const rejected = Promise.reject.bind(Promise);
  const Custom = CustomEvent;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const fetchChannel = window.fetch.bind(window);
  const encodeComponent = encodeURIComponent;
  const arrayBufferOf = Response.prototype.arrayBuffer;
  const textOf = Response.prototype.text;
  const doc = document;

  const IPC_EVENT = "__shell_ipc";
  const RELAY_READY_EVENT = "__shell_relay_ready";
  const CHANNEL_BASE = "shell-channel://localhost/";

  // Texts the relay has not taken yet: it may start after this script. It takes a text by cancelling the event.
  const waiting = [];
  function hand(text) {
    // Without a prototype: the event reads every member it knows, and a page's getters on Object.prototype
    // must not take part.
    const init = createEmpty(null);
    init.detail = text;
    init.cancelable = true;
    return !apply(dispatchEvent, doc, [new Custom(IPC_EVENT, init)]);
  }
  function post(text) {
    if (waiting.length === 0 && hand(text)) return;
    waiting.push(text);
  }
  apply(addEventListener, doc, [RELAY_READY_EVENT, function () {
    while (waiting.length > 0 && hand(waiting[0])) waiting.shift();
  }]);

  function describe(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function report(error) {
    if (typeof reportError === "function") reportError(error);
    else setTimeout(function () { throw error; }, 0);
  }

  // id -> {resolve, reject}; an entry leaves the table when it settles.
  const pending = createEmpty(null);
  let nextCallId = 1;

  function encode(id, cmd, body) {
    const head = '{"id":' + id + ',"cmd":' + stringify(cmd);
    const tag = apply(tagOf, body, []);
    if (tag === "[object ArrayBuffer]") body = new U8(body);
    if (tag === "[object ArrayBuffer]" || tag === "[object Uint8Array]") {
      return head + ',"bytes":[' + apply(typedJoin, body, [","]) + "]}";
    }
    let args = stringify(body === undefined ? {} : body);
    if (args === undefined) args = "null";
    return head + ',"args":' + args + "}";
  }

  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      if (typeof cmd !== "string") {
        reject("command name must be a string");
        return;
      }
      const id = nextCallId++;
      let text;
      try {
        text = encode(id, cmd, args);
      } catch (error) {
        reject(describe(error));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      post(text);
    });
  }

  function settle(id, ok, value) {
    const call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  // The value a channel body stands for: its JSON, or its bytes as an array of numbers, as settle would carry
  // them. Failures are texts.
  function collect(token, kind) {
    const address = CHANNEL_BASE + encodeComponent(token);
    const fetched = apply(then, fetchChannel(address), [function (response) {
      if (!response.ok) throw "channel body " + token + " is not available (status " + response.status + ")";
      return kind === "bytes" ? apply(arrayBufferOf, response, []) : apply(textOf, response, []);
    }]);
    return apply(then, fetched, [function (body) {
      try {
        return kind === "bytes" ? arrayFrom(new U8(body)) : parse(body);
      } catch (error) {
        throw "channel body " + token + " is unreadable: " + describe(error);
      }
    }, function (error) {
      // Texts are this script's own; anything else is the fetch failing.
      throw typeof error === "string" ? error : "channel body " + token + " could not be fetched: " + describe(error);
    }]);
  }

  function settleFromChannel(id, ok, token, kind) {
    if (pending[id] === undefined) return;
    apply(then, collect(token, kind), [function (value) {
      settle(id, ok, value);
    }, function (error) {
      settle(id, false, error);
    }]);
  }

  // event name -> (handler id -> handler)
  const listeners = createEmpty(null);
  let nextHandlerId = 1;

  function removeHandler(event, id) {
    const handlers = listeners[event];
    if (handlers === undefined || handlers[id] === undefined) return false;
    delete handlers[id];
    if (keysOf(handlers).length === 0) delete listeners[event];
    return true;
  }

  function unlisten(event, id) {
    if (!removeHandler(event, id)) return resolved();
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function subscribe(event, handler) {
    if (typeof event !== "string") return rejected("event name must be a string");
    if (typeof handler !== "function") return rejected("event handler must be a function");
    const id = nextHandlerId++;
    let handlers = listeners[event];
    if (handlers === undefined) handlers = listeners[event] = createEmpty(null);
    handlers[id] = handler;
    const registered = invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: id });
    return apply(then, registered, [function () {
      return function () { return unlisten(event, id); };
    }, function (error) {
      removeHandler(event, id);
      throw error;
    }]);
  }

  function listen(event, handler) {
    return subscribe(event, handler);
  }

  function once(event, handler) {
    let fired = false;
    return subscribe(event, function (message) {
      if (fired) return;
      fired = true;
      unlisten(event, message.id);
      handler(message);
    });
  }

  function deliver(event, payload) {
    const handlers = listeners[event];
    if (handlers === undefined) return;
    const ids = keysOf(handlers);  // fixed now: a handler added meanwhile waits for the next event
    for (let i = 0; i < ids.length; i++) {
      const handler = handlers[ids[i]];
      if (handler === undefined) continue;  // removed by an earlier handler of this event
      try {
        handler({ event: event, id: Number(ids[i]), payload: payload });
      } catch (error) {
        report(error);
      }
    }
  }

  function deliverFromChannel(event, token) {
    apply(then, collect(token, "json"), [function (payload) {
      deliver(event, payload);
    }, function (error) {
      report(new Error("event " + event + " was lost: " + error));
    }]);
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
  }

  defineProperty(window, "__SHELL__", {
    value: freeze({
      invoke: invoke,
      listen: listen,
      once: once,
      emit: emit,
      emitTo: emitTo,
      settle: settle,
      settleFromChannel: settleFromChannel,
      deliver: deliver,
      deliverFromChannel: deliverFromChannel,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  post('{"id":0,"cmd":"__shell_ready__","args":{}}');
})();
