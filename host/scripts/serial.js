// navigator.serial for the page: the Web Serial API on top of the command
// bridge (window.__velmora), with the host's port chooser and ports.
// Installed only where the engine has no serial interface of its own.
//
// Host commands (host/linux/serial/service.hpp): serial_request_port,
// serial_get_ports, serial_open, serial_read (a long poll that answers with
// {data: base64} | {error: {name, message, fatal}} | {done: true}),
// serial_cancel_read, serial_set_signals, serial_get_signals, serial_write
// ({id, data: base64}, answered once the bytes have left the port),
// serial_abort_write, serial_close; event serial_port_event {id, connected}.
// Failures carry the name and message of the error the API raises (the
// bridge rejects with them).
//
// navigator.serial.velmoraHostSerial is true: the page knows by it that the
// host keeps every byte its ports receive (save_log takes no bytes from the
// page) and that the chooser offers recordings.
(() => {
  'use strict';
  if ('serial' in navigator) return;

  const bridge = () => window.__velmora;
  const invoke = (name, args) => {
    const b = bridge();
    if (!b) {
      return Promise.reject({ name: 'NotSupportedError', message: 'The serial port service is not available.' });
    }
    return b.invoke(name, args);
  };

  // The host's failure {name, message} becomes the error the API raises. An
  // open refused because another program holds the device also tells the
  // page which: error.port (the device's path), error.holders
  // [{pid, program, via}] and, when none can be seen, error.suspects
  // [{pid, program}] (the usual suspects that are running).
  const toError = (failure) => {
    const named = failure !== null && typeof failure === 'object' && typeof failure.name === 'string';
    const message = named && typeof failure.message === 'string' ? failure.message : String(failure);
    if (!named) return new DOMException(message, 'UnknownError');
    if (failure.name === 'TypeError') return new TypeError(message);
    const error = new DOMException(message, failure.name);
    if (typeof failure.port === 'string') error.port = failure.port;
    for (const key of ['holders', 'suspects']) {
      if (Array.isArray(failure[key])) error[key] = failure[key];
    }
    return error;
  };

  const decodeBase64 = typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    };

  const encodeBase64 = typeof Uint8Array.prototype.toBase64 === 'function'
    ? (bytes) => bytes.toBase64()
    : (bytes) => {
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(binary);
    };

  const byteStreams = (() => {
    try {
      new ReadableStream({ type: 'bytes' });
      return true;
    } catch {
      return false;
    }
  })();

  // WebIDL conversions, with the messages the common engine gives.
  const openPrefix = (member) =>
    "Failed to execute 'open' on 'SerialPort': Failed to read the '" + member +
    "' property from 'SerialOptions': ";
  const enforceRange = (value, max, typeName, prefix) => {
    const n = Number(value);
    if (!Number.isFinite(n)) throw new TypeError(prefix + 'Value is not a finite number.');
    const t = Math.trunc(n);
    if (t < 0 || t > max) {
      throw new TypeError(prefix + "Value is outside the '" + typeName + "' value range.");
    }
    return t;
  };
  const enumValue = (value, allowed, typeName, prefix) => {
    const s = String(value);
    if (!allowed.includes(s)) {
      throw new TypeError(prefix + "The provided value '" + s +
        "' is not a valid enum value of type " + typeName + '.');
    }
    return s;
  };
  const asDictionary = (value, what) => {
    if (value === undefined || value === null) return {};
    if (typeof value !== 'object' && typeof value !== 'function') {
      throw new TypeError(what + "The provided value is not of type '" +
        (what.includes('SerialOptions') ? 'SerialOptions' : 'dictionary') + "'.");
    }
    return value;
  };

  const kMaxBufferSize = 16 * 1024 * 1024;
  // The host takes at most this much in one write, and the writable stream
  // signals backpressure once this much waits in its queue.
  const kMaxWrite = 4096;
  const kWriteQueueLimit = 64 * 1024;
  const UINT32_MAX = 4294967295;

  const readOpenOptions = (options) => {
    const dict = asDictionary(options, "Failed to execute 'open' on 'SerialPort': ");
    // Members are read in the order WebIDL gives them: alphabetical.
    if (dict.baudRate === undefined) {
      throw new TypeError(openPrefix('baudRate') + 'Required member is undefined.');
    }
    const baudRate = enforceRange(dict.baudRate, UINT32_MAX, 'unsigned long', openPrefix('baudRate'));
    const bufferSize = dict.bufferSize === undefined ? 255
      : enforceRange(dict.bufferSize, UINT32_MAX, 'unsigned long', openPrefix('bufferSize'));
    const dataBits = dict.dataBits === undefined ? 8
      : enforceRange(dict.dataBits, 255, 'octet', openPrefix('dataBits'));
    const flowControl = dict.flowControl === undefined ? 'none'
      : enumValue(dict.flowControl, ['none', 'hardware'], 'FlowControlType', openPrefix('flowControl'));
    const parity = dict.parity === undefined ? 'none'
      : enumValue(dict.parity, ['none', 'even', 'odd'], 'ParityType', openPrefix('parity'));
    const stopBits = dict.stopBits === undefined ? 1
      : enforceRange(dict.stopBits, 255, 'octet', openPrefix('stopBits'));
    // The program's own member, beside the standard ones: a reopen that
    // keeps what the host has kept for Save Log.
    const velmoraKeepLog = dict.velmoraKeepLog === true;
    return { baudRate, bufferSize, dataBits, flowControl, parity, stopBits, velmoraKeepLog };
  };

  const checkOpenOptions = (o) => {
    if (o.baudRate === 0) throw new TypeError('Requested baud rate must be greater than zero.');
    if (o.dataBits !== 7 && o.dataBits !== 8) {
      throw new TypeError('Requested number of data bits must be 7 or 8.');
    }
    if (o.stopBits !== 1 && o.stopBits !== 2) {
      throw new TypeError('Requested number of stop bits must be 1 or 2.');
    }
    if (o.bufferSize === 0) {
      throw new TypeError('Requested buffer size (0 bytes) must be greater than zero.');
    }
    if (o.bufferSize > kMaxBufferSize) {
      throw new TypeError('Requested buffer size (' + o.bufferSize +
        ' bytes) is greater than the maximum allowed (' + kMaxBufferSize + ' bytes).');
    }
  };

  const readFilters = (options) => {
    const dict = asDictionary(options, "Failed to execute 'requestPort' on 'Serial': ");
    if (dict.filters === undefined) return [];
    if (typeof dict.filters !== 'object' || dict.filters === null ||
        typeof dict.filters[Symbol.iterator] !== 'function') {
      throw new TypeError("Failed to execute 'requestPort' on 'Serial': Failed to read the 'filters' " +
        "property from 'SerialPortRequestOptions': The provided value cannot be converted to a sequence.");
    }
    const filters = [];
    for (const raw of dict.filters) {
      const f = asDictionary(raw, "Failed to execute 'requestPort' on 'Serial': ");
      const filter = {};
      const prefix = (m) => "Failed to execute 'requestPort' on 'Serial': Failed to read the '" + m +
        "' property from 'SerialPortFilter': ";
      if (f.usbProductId !== undefined) {
        filter.usbProductId = enforceRange(f.usbProductId, 65535, 'unsigned short', prefix('usbProductId'));
      }
      if (f.usbVendorId !== undefined) {
        filter.usbVendorId = enforceRange(f.usbVendorId, 65535, 'unsigned short', prefix('usbVendorId'));
      }
      if (filter.usbProductId !== undefined && filter.usbVendorId === undefined) {
        throw new TypeError('A filter containing a usbProductId must also specify a usbVendorId.');
      }
      if (filter.usbVendorId === undefined) {
        throw new TypeError('A filter must provide a property to filter by.');
      }
      filters.push(filter);
    }
    return filters;
  };

  // on<event> attributes, as event handler IDL attributes behave.
  const defineHandler = (proto, type) => {
    const key = Symbol('on' + type);
    Object.defineProperty(proto, 'on' + type, {
      configurable: true,
      enumerable: true,
      get() { return this[key] ? this[key].handler : null; },
      set(value) {
        if (this[key]) this.removeEventListener(type, this[key].listener);
        this[key] = null;
        if (typeof value === 'function') {
          const entry = { handler: value, listener: (event) => value.call(this, event) };
          this[key] = entry;
          this.addEventListener(type, entry.listener);
        }
      },
    });
  };

  const constructing = Symbol('constructing');
  const state = new WeakMap();  // SerialPort -> its internal state
  const portsById = new Map();
  let serial = null;

  class SerialPort extends EventTarget {
    constructor(key, descriptor) {
      if (key !== constructing) throw new TypeError('Illegal constructor');
      super();
      state.set(this, {
        id: descriptor.id,
        info: descriptor,
        connected: descriptor.connected !== false,
        phase: 'closed',      // closed | opening | open | closing
        readable: null,
        writable: null,
        gone: false,          // the device was lost (or closed underneath): no further stream
      });
    }

    get connected() { return state.get(this).connected; }

    getInfo() {
      const { info } = state.get(this);
      const out = {};
      if (typeof info.usbVendorId === 'number') out.usbVendorId = info.usbVendorId;
      if (typeof info.usbProductId === 'number') out.usbProductId = info.usbProductId;
      return out;
    }

    get readable() {
      const s = state.get(this);
      if (s.readable) return s.readable;
      if (s.phase !== 'open' || s.gone) return null;
      s.readable = makeReadable(s);
      return s.readable;
    }

    get writable() {
      const s = state.get(this);
      if (s.writable) return s.writable;
      if (s.phase !== 'open' || s.gone) return null;
      s.writable = makeWritable(s);
      return s.writable;
    }

    async open(options) {
      const o = readOpenOptions(options);
      const s = state.get(this);
      if (s.phase === 'opening') {
        throw new DOMException('A call to open() is already in progress.', 'InvalidStateError');
      }
      if (s.phase !== 'closed') throw new DOMException('The port is already open.', 'InvalidStateError');
      checkOpenOptions(o);
      s.phase = 'opening';
      try {
        await invoke('serial_open', {
          id: s.id,
          baudRate: o.baudRate,
          dataBits: o.dataBits,
          stopBits: o.stopBits,
          parity: o.parity,
          flowControl: o.flowControl,
          bufferSize: o.bufferSize,
          keepLog: o.velmoraKeepLog === true,
        });
      } catch (failure) {
        s.phase = 'closed';
        throw toError(failure);
      }
      s.phase = 'open';
      s.gone = false;
    }

    async setSignals(signals) {
      const dict = asDictionary(signals, "Failed to execute 'setSignals' on 'SerialPort': ");
      const s = state.get(this);
      if (s.phase === 'closed' || s.phase === 'opening') {
        throw new DOMException('The port is closed.', 'InvalidStateError');
      }
      const args = { id: s.id };
      if (dict.break !== undefined) args.break = Boolean(dict.break);
      if (dict.dataTerminalReady !== undefined) args.dataTerminalReady = Boolean(dict.dataTerminalReady);
      if (dict.requestToSend !== undefined) args.requestToSend = Boolean(dict.requestToSend);
      if (Object.keys(args).length === 1) {
        throw new TypeError('Signals dictionary must contain at least one member.');
      }
      try {
        await invoke('serial_set_signals', args);
      } catch (failure) {
        throw toError(failure);
      }
    }

    async getSignals() {
      const s = state.get(this);
      if (s.phase === 'closed' || s.phase === 'opening') {
        throw new DOMException('The port is closed.', 'InvalidStateError');
      }
      try {
        return await invoke('serial_get_signals', { id: s.id });
      } catch (failure) {
        throw toError(failure);
      }
    }

    async close() {
      const s = state.get(this);
      if (s.phase === 'closed' || s.phase === 'opening') {
        throw new DOMException('The port is already closed.', 'InvalidStateError');
      }
      if (s.phase === 'closing') {
        throw new DOMException('A call to close() is already in progress.', 'InvalidStateError');
      }
      const stream = s.readable;
      const out = s.writable;
      if (stream && stream.locked) throw new TypeError('Cannot cancel a locked stream');
      if (out && out.locked) throw new TypeError('Cannot abort a locked stream');
      s.phase = 'closing';
      try {
        // Bytes written and not sent yet are dropped, as the standard's
        // close() aborts the writable (a caller who wants them sent closes
        // its writer first).
        if (stream) await stream.cancel();
        if (out) await out.abort();
        await invoke('serial_close', { id: s.id });
      } catch (failure) {
        const error = toError(failure);
        // Closed underneath (the page's ports are closed when it unloads).
        if (error.name !== 'InvalidStateError') {
          s.phase = 'open';
          throw error;
        }
      }
      s.phase = 'closed';
      s.readable = null;
      s.writable = null;
      s.gone = false;
    }
  }
  defineHandler(SerialPort.prototype, 'connect');
  defineHandler(SerialPort.prototype, 'disconnect');

  // One stream per pass: pull asks the host for bytes and waits for them.
  function makeReadable(s) {
    let stream = null;
    let ended = false;
    const finish = () => {
      ended = true;
      if (s.readable === stream) s.readable = null;
    };
    const source = {
      pull(controller) {
        return invoke('serial_read', { id: s.id }).then((reply) => {
          if (ended) return;
          if (reply && typeof reply.data === 'string') {
            const bytes = decodeBase64(reply.data);
            if (bytes.length > 0) {
              const view = byteStreams && controller.byobRequest && controller.byobRequest.view;
              if (view && view.byteLength > 0) {
                // A reader brought its own buffer: fill it, queue the rest.
                const n = Math.min(view.byteLength, bytes.length);
                new Uint8Array(view.buffer, view.byteOffset, n).set(bytes.subarray(0, n));
                controller.byobRequest.respond(n);
                if (n < bytes.length) controller.enqueue(bytes.slice(n));
              } else {
                controller.enqueue(bytes);
              }
            }
            return;
          }
          if (reply && reply.error) {
            if (reply.error.fatal) s.gone = true;
            finish();
            controller.error(new DOMException(String(reply.error.message), String(reply.error.name)));
            return;
          }
          // Done without a cancel: the host closed the port underneath (its
          // page went away). No further stream is offered.
          s.gone = true;
          finish();
          controller.close();
        }, (failure) => {
          if (ended) return;
          finish();
          controller.error(toError(failure));
        });
      },
      cancel() {
        // What was received but not read is dropped, as a flush would.
        finish();
        return invoke('serial_cancel_read', { id: s.id }).then(() => undefined, () => undefined);
      },
    };
    if (byteStreams) source.type = 'bytes';
    stream = new ReadableStream(source, byteStreams ? undefined : { highWaterMark: 0 });
    return stream;
  }

  // One stream until it is closed, aborted or errors; then the port offers a
  // fresh one (none once the device is lost). The stream hands the host one
  // write at a time, and the host answers it once its bytes have left the
  // port, so a writer's awaited write() is the drain and close() has nothing
  // left to wait for.
  function makeWritable(s) {
    let stream = null;
    const finish = () => {
      if (s.writable === stream) s.writable = null;
    };
    const abortWrites = () => invoke('serial_abort_write', { id: s.id }).then(() => undefined, () => undefined);
    const sink = {
      write(chunk, controller) {
        let bytes;
        if (chunk instanceof ArrayBuffer) {
          bytes = new Uint8Array(chunk);
        } else if (ArrayBuffer.isView(chunk)) {
          bytes = new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
        } else {
          finish();
          return Promise.reject(new TypeError(
            "The provided value is not of type '(ArrayBuffer or ArrayBufferView)'."));
        }
        if (bytes.length > kMaxWrite) {
          finish();
          return Promise.reject(new DOMException('A write may carry at most ' + kMaxWrite + ' bytes.', 'DataError'));
        }
        // An abort while the host still sends this write drops it at once
        // instead of after it has gone out.
        const signal = controller && controller.signal;
        if (signal) signal.addEventListener('abort', abortWrites, { once: true });
        const settle = () => { if (signal) signal.removeEventListener('abort', abortWrites); };
        return invoke('serial_write', { id: s.id, data: encodeBase64(bytes) }).then(settle, (failure) => {
          settle();
          const error = toError(failure);
          if (error.name === 'NetworkError') s.gone = true;
          finish();
          throw error;
        });
      },
      close() { finish(); },
      abort() {
        finish();
        return abortWrites();
      },
    };
    stream = new WritableStream(sink, {
      highWaterMark: kWriteQueueLimit,
      size: (chunk) => (chunk && typeof chunk.byteLength === 'number' ? chunk.byteLength : 0),
    });
    return stream;
  }

  const portFor = (descriptor) => {
    let port = portsById.get(descriptor.id);
    if (!port) {
      port = new SerialPort(constructing, descriptor);
      portsById.set(descriptor.id, port);
    } else {
      state.get(port).connected = descriptor.connected !== false;
    }
    return port;
  };

  class Serial extends EventTarget {
    constructor(key) {
      if (key !== constructing) throw new TypeError('Illegal constructor');
      super();
    }

    async requestPort(options) {
      const filters = readFilters(options);
      let reply;
      try {
        reply = await invoke('serial_request_port', filters.length ? { filters } : {});
      } catch (failure) {
        throw toError(failure);
      }
      return portFor(reply.port);
    }

    async getPorts() {
      let reply;
      try {
        reply = await invoke('serial_get_ports', {});
      } catch {
        return [];
      }
      return (reply.ports || []).map(portFor);
    }
  }
  defineHandler(Serial.prototype, 'connect');
  defineHandler(Serial.prototype, 'disconnect');

  serial = new Serial(constructing);
  Object.defineProperty(serial, 'velmoraHostSerial', { value: true, enumerable: false });

  // Plugged in or out: the event fires at the port and bubbles to navigator.serial.
  const portEvent = (payload) => {
    if (!payload || typeof payload.id !== 'number') return;
    const port = portsById.get(payload.id);
    if (!port) return;
    const connected = Boolean(payload.connected);
    state.get(port).connected = connected;
    const type = connected ? 'connect' : 'disconnect';
    const event = new Event(type, { bubbles: true });
    port.dispatchEvent(event);
    if (event.cancelBubble) return;
    const bubbled = new Event(type, { bubbles: true });
    Object.defineProperty(bubbled, 'target', { value: port });
    serial.dispatchEvent(bubbled);
  };
  if (bridge()) bridge().listen('serial_port_event', portEvent);

  Object.defineProperty(Navigator.prototype, 'serial', {
    configurable: true,
    enumerable: true,
    get() { return serial; },
  });
  for (const [name, value] of [['Serial', Serial], ['SerialPort', SerialPort]]) {
    Object.defineProperty(window, name, { configurable: true, writable: true, value });
  }
})();
