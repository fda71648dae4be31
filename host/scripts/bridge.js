// Start-up script 2: the command bridge's page side.
//
//   window.__velmora.invoke(name, args) -> Promise
//     Resolves with the command's JSON reply, rejects with an Error whose
//     name and message are those of the failure ({name, message} from the
//     host) and which carries the failure's other members (such as who holds
//     a port that could not be opened). `args` is a plain object or any JSON value (sent as JSON; left
//     out, it is an empty object) or an ArrayBuffer, a typed array or an array
//     of numbers (sent as raw bytes).
//   window.__velmora.listen(event, handler) -> function that stops listening
//     handler(payload) runs for every event the host emits under that name.
//
// Requests travel through the message channel of start-up script 1.
(() => {
  'use strict';
  if (window.__velmora) return;
  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;

  // A failure {name, message, ...} as an Error the page can catch and show.
  // Other members come along unless an Error has them already (stack,
  // constructor, __proto__ and the like are never taken from a reply).
  const failure = (value) => {
    const structured = value !== null && typeof value === 'object';
    const message = structured && typeof value.message === 'string' ? value.message : String(value);
    const error = new Error(message);
    error.name = structured && typeof value.name === 'string' ? value.name : 'Error';
    if (structured) {
      for (const key of Object.keys(value)) {
        if (!(key in error)) error[key] = value[key];
      }
    }
    return error;
  };

  const rawBytes = (args) => {
    if (args instanceof ArrayBuffer) return Array.from(new Uint8Array(args));
    if (ArrayBuffer.isView(args)) {
      return Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    }
    if (Array.isArray(args)) return Array.from(Uint8Array.from(args));
    return null;
  };

  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++lastId;
    const request = { id, cmd: String(name) };
    const bytes = rawBytes(args);
    if (bytes) request.bytes = bytes;
    else request.args = args === undefined ? {} : args;
    let text;
    try {
      text = JSON.stringify(request);
    } catch (error) {
      reject(failure({ name: error && error.name, message: String(error && error.message || error) }));
      return;
    }
    pending.set(id, { resolve, reject });
    // The channel cancels the event when it takes the request; nobody taking
    // it means no reply will ever come.
    const sent = new CustomEvent('velmora:request', { detail: text, cancelable: true });
    if (window.dispatchEvent(sent)) {
      pending.delete(id);
      reject(failure({
        name: 'NetworkError',
        message: `Command ${request.cmd} could not be delivered: the command bridge is not available`,
      }));
    }
  });

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return () => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    };
  };

  // Replies and events come from the channel as JSON texts.
  const messageOf = (event) => {
    if (typeof event.detail !== 'string') return null;
    try {
      const message = JSON.parse(event.detail);
      return message && typeof message === 'object' ? message : null;
    } catch {
      return null;
    }
  };

  window.addEventListener('velmora:reply', (event) => {
    const reply = messageOf(event);
    const waiter = reply && pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value);
    else waiter.reject(failure(reply.value));
  });

  window.addEventListener('velmora:event', (event) => {
    const message = messageOf(event);
    if (!message) return;
    const set = listeners.get(message.event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry(message.payload);
      } catch (error) {
        // One failing handler does not keep the event from the others.
        setTimeout(() => { throw error; });
      }
    }
  });

  Object.defineProperty(window, '__velmora', {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
