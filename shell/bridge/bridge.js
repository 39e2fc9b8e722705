// The page's side of the shell: window.@kGlobal@ in the top frame's main world. Calls leave as one JSON text
// each, handed to the relay of the isolated world through a DOM event; a call holding typed arrays goes through
// the web-process helper instead, its arrays raw beside the text. Answers and events come back as script
// evaluations of settle and deliver, or of settleFromBody and deliverFromBody for bodies that the helper
// received (a text whose large byte arrays stand as references, and those arrays) or, without the helper, that
// the page fetches from the shell's channel scheme.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "@kGlobal@")) return;

  // The helper's functions are lent for this moment only: no page script ever sees them.
  const native = window["@kNativeGlobal@"];
  delete window["@kNativeGlobal@"];
  const nativePost = native && typeof native.post === "function" ? native.post : null;
  const nativeTake = native && typeof native.take === "function" ? native.take : null;

  // Taken now, before page scripts run, so a page that patches globals cannot bend the bridge.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const arraySlice = Array.prototype.slice;
  const isArray = Array.isArray;
  const Arr = Array;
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
  const textOf = Response.prototype.text;
  const doc = document;

  const IPC_EVENT = "@kIpcEvent@";
  const RELAY_READY_EVENT = "@kRelayReadyEvent@";
  const CHANNEL_BASE = "@kChannelScheme@://localhost/";
  const BYTES_KEY = "@kBytesKey@";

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

  function isBytes(value) {
    const tag = apply(tagOf, value, []);
    return tag === "[object ArrayBuffer]" || tag === "[object Uint8Array]";
  }

  // The call's text, and the typed arrays it refers to when they go raw. Without the helper a typed array
  // inside the arguments is written as its array of numbers.
  function encode(id, cmd, body) {
    const head = '{"id":' + id + ',"cmd":' + stringify(cmd);
    const arrays = [];
    const raw = nativePost !== null;
    if (body !== null && typeof body === "object" && isBytes(body)) {
      const bytes = apply(tagOf, body, []) === "[object ArrayBuffer]" ? new U8(body) : body;
      if (raw) {
        arrays.push(bytes);
        return { text: head + ',"bytes":{"' + BYTES_KEY + '":0}}', arrays: arrays };
      }
      return { text: head + ',"bytes":[' + apply(typedJoin, bytes, [","]) + "]}", arrays: arrays };
    }
    let args = stringify(body === undefined ? {} : body, function (key, value) {
      if (value === null || typeof value !== "object" || !isBytes(value)) return value;
      const bytes = apply(tagOf, value, []) === "[object ArrayBuffer]" ? new U8(value) : value;
      if (!raw) return apply(arraySlice, bytes, []);
      const ref = createEmpty(null);
      ref[BYTES_KEY] = arrays.length;
      arrays.push(bytes);
      return ref;
    });
    if (args === undefined) args = "null";
    return { text: head + ',"args":' + args + "}", arrays: arrays };
  }

  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      if (typeof cmd !== "string") {
        reject("command name must be a string");
        return;
      }
      const id = nextCallId++;
      let message;
      try {
        message = encode(id, cmd, args);
      } catch (error) {
        reject(describe(error));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      if (message.arrays.length === 0) {
        post(message.text);
      } else if (!apply(nativePost, native, [message.text, message.arrays])) {
        delete pending[id];
        reject("the call's byte arrays could not be sent");
      }
    });
  }

  function settle(id, ok, value) {
    const call = pending[id];
    if (call === undefined) return;
    delete pending[id];
    if (ok) call.resolve(value);
    else call.reject(value);
  }

  // A plain array of numbers from a typed array. Of the ways measured (slice, Array.from, push, chunks joined by
  // concat, spreading) a preallocated array filled in a loop is the quickest; all of them pay mostly for the
  // engine's fresh memory, eight bytes an element.
  function plainArray(bytes) {
    const n = bytes.length;
    const out = new Arr(n);
    for (let i = 0; i < n; i++) out[i] = bytes[i];
    return out;
  }

  // The value a body stands for, as settle would carry it: its text parsed, each reference replaced by its byte
  // array as a plain array of numbers. Failures are texts.
  function rebuild(text, arrays) {
    if (arrays.length === 0) return parse(text);
    return parse(text, function (key, value) {
      if (value === null || typeof value !== "object" || isArray(value)) return value;
      const keys = keysOf(value);
      if (keys.length !== 1 || keys[0] !== BYTES_KEY) return value;
      const bytes = arrays[value[BYTES_KEY]];
      return bytes === undefined ? value : plainArray(bytes);
    });
  }

  function collect(token) {
    if (nativeTake !== null) {
      const body = apply(nativeTake, native, [token]);
      if (body === undefined) return rejected("body " + token + " is not available");
      try {
        return resolved(rebuild(body[0], apply(arraySlice, body, [1])));
      } catch (error) {
        return rejected("body " + token + " is unreadable: " + describe(error));
      }
    }
    const address = CHANNEL_BASE + encodeComponent(token);
    const fetched = apply(then, fetchChannel(address), [function (response) {
      if (!response.ok) throw "channel body " + token + " is not available (status " + response.status + ")";
      return apply(textOf, response, []);
    }]);
    return apply(then, fetched, [function (body) {
      try {
        return parse(body);
      } catch (error) {
        throw "channel body " + token + " is unreadable: " + describe(error);
      }
    }, function (error) {
      // Texts are this script's own; anything else is the fetch failing.
      throw typeof error === "string" ? error : "channel body " + token + " could not be fetched: " + describe(error);
    }]);
  }

  function settleFromBody(id, ok, token) {
    if (pending[id] === undefined) return;
    apply(then, collect(token), [function (value) {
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

  function deliverFromBody(event, token) {
    apply(then, collect(token), [function (payload) {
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

  defineProperty(window, "@kGlobal@", {
    value: freeze({
      invoke: invoke,
      listen: listen,
      once: once,
      emit: emit,
      emitTo: emitTo,
      settle: settle,
      settleFromBody: settleFromBody,
      deliver: deliver,
      deliverFromBody: deliverFromBody,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  post('{"id":0,"cmd":"@kReadyCommand@","args":{}}');
})();
