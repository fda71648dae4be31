// A scriptable stand-in for navigator.serial with the Web Serial API's shape,
// installed by an init script before any script of the page runs. It must be
// self-contained: playwright serialises the function into the page.
//
// In the page, window.__fakeSerial is the control object:
//   plan: answers for the next requestPort() calls, oldest first. Each is
//     { reject: { name, message } }     the chooser fails (dismissed, refused)
//     { openError: { name, message, ...more } }  open() fails with a DOMException
//                                       that also carries `more` (the Linux host's
//                                       port, holders, suspects)
//     { alreadyOpen: true }             the port is open before the page opens it
//     { signalsFailFrom: n }            setSignals() fails from its n-th call on (1-based)
//     { pushOnSignals: { call: n, chunk } }  the n-th setSignals() call also delivers
//                                       chunk, which the page then reads during the pause
//     { closeError: { name, message } } close() fails
//     { endlessEmptyStreams: true }     once open, every stream it offers has already ended
//     { writeError: { name, message } } every write() fails with that DOMException
//     {}                                a port that works
//   port: the last port handed out, with
//     push(chunk)            one read delivers chunk (text as UTF-8, or byte values)
//     fail('recoverable')    the read fails; the port offers a fresh stream
//     fail('fatal')          the read fails; the port offers no stream (unplugged)
//     stream(bytes, size)    delivers bytes (Uint8Array) in chunks of size as fast as they are read
//     written                what the page wrote: one plain array of byte values per write()
//     writableLooks          how many times the page asked for `writable`
//   log: texts in order: "requestPort", "open 9600", "setSignals false false",
//     "write $PMTK605*31\r\n" (printable ASCII as text, CR and LF as \r \n, other
//     bytes as <hh>), "close", "warn: ...", "error: ...", "alert: ...".

export function installFakeSerial({ serial }) {
  const log = [];
  const describe = (value) => {
    if (value instanceof Error || (typeof DOMException !== 'undefined' && value instanceof DOMException)) {
      return `${value.name}: ${value.message}`;
    }
    if (typeof value === 'object' && value !== null) {
      try { return JSON.stringify(value); } catch { return String(value); }
    }
    return String(value);
  };
  for (const level of ['warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      log.push(`${level}: ${args.map(describe).join(' ')}`);
      original(...args);
    };
  }
  window.alert = (message) => { log.push(`alert: ${message}`); };

  const encoder = new TextEncoder();
  const toBytes = (chunk) => (typeof chunk === 'string' ? encoder.encode(chunk) : Uint8Array.from(chunk));

  class FakeSerialPort {
    constructor(plan) {
      this.plan = plan;
      this.readable = null;
      this.out = null;
      this.written = [];
      this.writableLooks = 0;
      this.signalCalls = 0;
      this.closed = false;
      this.bulk = null;
      if (plan.alreadyOpen) this.makeReadable();
    }

    // The port's writable, open or not, as the API offers it.
    get writable() {
      this.writableLooks += 1;
      return this.out;
    }

    // One stream until it is closed, aborted or errors; then a fresh one.
    makeWritable() {
      const port = this;
      const stream = new WritableStream({
        write(chunk) {
          if (port.plan.writeError) {
            if (port.out === stream) port.out = null;
            throw new DOMException(port.plan.writeError.message, port.plan.writeError.name);
          }
          const bytes = [...new Uint8Array(ArrayBuffer.isView(chunk) ? chunk.buffer.slice(chunk.byteOffset, chunk.byteOffset + chunk.byteLength) : chunk)];
          port.written.push(bytes);
          log.push(`write ${bytes.map((b) => (b === 13 ? '\\r' : b === 10 ? '\\n' : b >= 0x20 && b < 0x7F ? String.fromCharCode(b)
            : `<${b.toString(16).padStart(2, '0')}>`)).join('')}`);
        },
        close() { if (port.out === stream) port.makeWritable(); },
        abort() { if (port.out === stream) port.makeWritable(); },
      });
      this.out = stream;
    }

    makeReadable() {
      const port = this;
      this.readable = new ReadableStream({
        start(controller) { port.controller = controller; },
        pull(controller) {
          const bulk = port.bulk;
          if (!bulk || bulk.offset >= bulk.bytes.length) return undefined;
          const end = Math.min(bulk.offset + bulk.size, bulk.bytes.length);
          controller.enqueue(bulk.bytes.subarray(bulk.offset, end));
          bulk.offset = end;
          return undefined;
        },
        cancel() { log.push('stream cancelled'); },
      });
    }

    async open(options) {
      log.push(`open ${options && options.baudRate}`);
      if (this.plan.openError) {
        const { name, message, ...more } = this.plan.openError;
        throw Object.assign(new DOMException(message, name), more);
      }
      if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
      this.makeWritable();
      if (this.plan.endlessEmptyStreams) {
        // Every look at `readable` gives a new stream that has already ended.
        Object.defineProperty(this, 'readable', {
          configurable: true,
          get: () => new ReadableStream({ start(controller) { controller.close(); } }),
        });
        return;
      }
      this.makeReadable();
    }

    async setSignals(signals) {
      this.signalCalls += 1;
      log.push(`setSignals ${signals.dataTerminalReady} ${signals.requestToSend}`);
      const from = this.plan.signalsFailFrom;
      if ((from !== undefined && this.signalCalls >= from) || !this.readable) {
        throw new DOMException('Failed to set control signals.', 'NetworkError');
      }
      const push = this.plan.pushOnSignals;
      if (push && push.call === this.signalCalls) this.push(push.chunk);
    }

    async close() {
      if (this.plan.closeError) {
        throw new DOMException(this.plan.closeError.message, this.plan.closeError.name);
      }
      if (this.readable && this.readable.locked) {
        log.push('close refused: stream locked');
        throw new TypeError('Cannot cancel a locked stream');
      }
      if (this.out && this.out.locked) {
        log.push('close refused: writable locked');
        throw new TypeError('Cannot abort a locked stream');
      }
      log.push('close');
      if (this.readable && this.controller) {
        try { this.controller.close(); } catch { /* already errored */ }
      }
      Object.defineProperty(this, 'readable', { value: null, writable: true, configurable: true });
      if (this.out) this.out.abort().catch(() => {});
      this.out = null;
      this.closed = true;
    }

    push(chunk) {
      this.controller.enqueue(toBytes(chunk));
    }

    stream(bytes, size) {
      this.bulk = { bytes, size, offset: 0 };
      if (this.controller.desiredSize > 0) {
        // Wake the pull loop: the stream only pulls when asked.
        this.controller.enqueue(new Uint8Array(0));
      }
    }

    fail(kind) {
      const controller = this.controller;
      if (kind === 'fatal') {
        this.readable = null;
        this.out = null;
        controller.error(new DOMException('The device has been lost.', 'NetworkError'));
      } else {
        this.makeReadable();
        controller.error(new DOMException('A buffer overrun has been detected.', 'BufferOverrunError'));
      }
    }
  }

  const control = { log, plan: [], ports: [], port: null };
  window.__fakeSerial = control;

  if (!serial) {
    delete Navigator.prototype.serial;
    return;
  }
  const fake = {
    async requestPort(...args) {
      log.push(args.length ? `requestPort ${describe(args[0])}` : 'requestPort');
      const plan = control.plan.shift() ?? {};
      if (plan.reject) throw new DOMException(plan.reject.message, plan.reject.name);
      const port = plan.same && control.port ? control.port : new FakeSerialPort(plan);
      control.ports.push(port);
      control.port = port;
      return port;
    },
    async getPorts() { return control.ports.slice(); },
  };
  Object.defineProperty(navigator, 'serial', { value: fake, configurable: true });
}
