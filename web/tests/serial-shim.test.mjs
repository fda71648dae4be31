// navigator.serial as the host's page script gives it (host/scripts/serial.js),
// in headless Chromium over a stand-in bridge that plays the host's serial
// commands: option checks and error names and messages, readable streams
// (chunks, cancel, recoverable and fatal errors), writable streams (order,
// drain, abort, failures), signals, close, events.
// The stand-in answers as the table of bridge cases says the native service
// does (host/tests/serial/bridge_cases.json, also run by the service's own
// tests). Chromium's own navigator.serial is removed first, as WebKitGTK has none.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, webDir } from './harness/page.mjs';

const ORIGIN = 'http://serial.localhost';
const shimPath = path.resolve(webDir, '..', 'host', 'scripts', 'serial.js');
const bridgeCases = JSON.parse(await readFile(
  path.resolve(webDir, '..', 'host', 'tests', 'serial', 'bridge_cases.json'), 'utf8')).cases;
const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>serial</title></head><body></body></html>';

// The stand-in host. Reads wait until the test pushes bytes or an error;
// window.__host.calls records every command with its arguments;
// window.__host.replies holds a fixed reply ({ok, value}) per command name.
// Writes wait in window.__host.writes ({args, resolve, reject}) until the test
// answers them; serial_abort_write fails those waiting as the host does.
function installStandInHost(cases) {
  delete Navigator.prototype.serial;
  const listeners = new Map();
  const failure = (name) => cases.find((c) => c.name === name).reply.value;
  const host = {
    calls: [],
    replies: new Map(),
    choice: { id: 1, connected: true, usbVendorId: 0x10c4, usbProductId: 0xea60 },
    openFailure: null,
    signalsFailure: failure('a pseudo-terminal has no modem lines'),
    pendingRead: null,
    queued: [],
    writes: [],
    answer(reply) {
      if (this.pendingRead) {
        const resolve = this.pendingRead;
        this.pendingRead = null;
        resolve(reply);
      } else {
        this.queued.push(reply);
      }
    },
    push(text) { this.answer({ data: btoa(text) }); },
    fail(name, message, fatal) { this.answer({ error: { name, message, fatal } }); },
    emit(event, payload) { for (const h of listeners.get(event) || []) h(payload); },
  };
  const commands = {
    serial_request_port: () => host.choice ? { port: host.choice }
      : Promise.reject(failure('the chooser is dismissed')),
    serial_get_ports: () => ({ ports: host.choice ? [host.choice] : [] }),
    serial_open: () => host.openFailure ? Promise.reject(host.openFailure) : {},
    serial_read: () => {
      if (host.queued.length) return host.queued.shift();
      return new Promise((resolve) => { host.pendingRead = resolve; });
    },
    serial_cancel_read: () => { host.answer({ done: true }); host.queued = []; return {}; },
    serial_set_signals: () => host.signalsFailure ? Promise.reject(host.signalsFailure) : {},
    serial_get_signals: () => ({ dataCarrierDetect: true, clearToSend: false, ringIndicator: false, dataSetReady: true }),
    serial_write: (args) => new Promise((resolve, reject) => host.writes.push({ args, resolve, reject })),
    serial_abort_write: () => {
      for (const w of host.writes.splice(0)) w.reject({ name: 'AbortError', message: 'The write was aborted.' });
      return {};
    },
    serial_close: () => { if (host.pendingRead) host.answer({ done: true }); return {}; },
  };
  window.__host = host;
  window.__velmora = {
    invoke(name, args) {
      host.calls.push({ name, args });
      const fixed = host.replies.get(name);
      if (fixed) return fixed.ok ? Promise.resolve(fixed.value) : Promise.reject(fixed.value);
      const command = commands[name];
      if (!command) return Promise.reject({ name: 'NotFoundError', message: `Command ${name} not found` });
      return Promise.resolve().then(() => command(args));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event).delete(handler);
    },
  };
}

let browser;
let context;
let page;

before(async () => {
  const shim = await readFile(shimPath, 'utf8');
  browser = await launchBrowser();
  context = await browser.newContext();
  await context.route('**/*', (route) => {
    if (new URL(route.request().url()).origin !== ORIGIN) return route.abort('blockedbyclient');
    return route.fulfill({ status: 200, contentType: 'text/html', body: PAGE });
  });
  await context.addInitScript(installStandInHost, bridgeCases);
  await context.addInitScript({ content: shim });
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  await page.goto(`${ORIGIN}/`);
});

// Runs `body` in the page and returns its result, or {name, message, type}
// of what it threw (and who holds the port, when the error says).
const run = (body, arg) => page.evaluate(async ({ source, arg }) => {
  const fn = new Function('arg', `return (async () => { ${source} })();`);
  try {
    return { value: await fn(arg) };
  } catch (e) {
    const error = { name: e.name, message: e.message, type: e.constructor.name };
    for (const key of ['port', 'holders', 'suspects']) if (key in e) error[key] = e[key];
    return { error };
  }
}, { source: body, arg });

const openPort = `
  const port = await navigator.serial.requestPort();
  await port.open({ baudRate: 9600 });
  window.__port = port;
`;

test('a dismissed chooser rejects with NotFoundError', async () => {
  const r = await run(`window.__host.choice = null; await navigator.serial.requestPort();`);
  assert.deepEqual(r.error, { name: 'NotFoundError', message: 'No port selected by the user.', type: 'DOMException' });
});

// What the page does that sends each command, on its one port.
const pageCalls = {
  serial_request_port: 'await navigator.serial.requestPort();',
  serial_get_ports: 'await navigator.serial.getPorts();',
  serial_open: 'await port.open({ baudRate: arg.args.baudRate, dataBits: arg.args.dataBits });',
  serial_set_signals: 'const { id, ...lines } = arg.args; await port.setSignals(lines);',
  serial_read: 'const reader = port.readable.getReader(); await reader.read(); reader.releaseLock();',
  serial_cancel_read: 'await port.readable.cancel();',
  serial_write: 'const w = port.writable.getWriter(); try { await w.write(Uint8Array.from(arg.bytes)); } finally { w.releaseLock(); }',
  serial_abort_write: 'await port.writable.abort();',
  serial_close: 'await port.close();',
  // The page's own requests (Save Report, Analyse Recording) go straight to
  // the bridge, which rejects with an Error of the host's name: as the API's
  // errors here, a TypeError or a DOMException.
  ...Object.fromEntries(['save_site_report', 'open_recording', 'read_recording'].map((cmd) => [cmd,
    'try { await window.__velmora.invoke(arg.cmd, arg.args); } catch (e) { throw e.name === \'TypeError\' ? new TypeError(e.message) : new DOMException(e.message, e.name); }'])),
};

test('each reply of the shared table of bridge cases reaches the page as the API reports it', async () => {
  // The table's stand-ins: the port's id, the device's path, the holder's pid.
  const withId = (value) => JSON.parse(JSON.stringify(value).replaceAll('"id":"port"', '"id":1')
    .replaceAll('"port":"device"', '"port":"/dev/ttyUSB0"').replaceAll('"pid":"holder"', '"pid":4242'));
  // A `data` of "N bytes" stands for N bytes to write.
  const bytesOf = (data) => {
    const count = /^(\d+) bytes$/.exec(data ?? '');
    return count ? new Array(Number(count[1])).fill(0x24) : [...Buffer.from(data ?? '', 'base64')];
  };
  for (const row of bridgeCases) {
    await page.reload();
    const reply = withId(row.reply);
    const r = await run(`
      const port = arg.port === 'none' ? null : await navigator.serial.requestPort();
      // A read or a write needs a stream, so the page opens its port first.
      if (['open', 'unplugged'].includes(arg.port) || ['serial_read', 'serial_write'].includes(arg.cmd)) {
        await port.open({ baudRate: 9600 });
      }
      if (arg.port === 'none') window.__host.choice = null;
      window.__host.replies.set(arg.cmd, arg.reply);
      ${pageCalls[row.cmd]}
      return 'done';`, { ...row, reply, args: withId(row.args), bytes: bytesOf(row.args.data) });
    const expected = reply.ok ? { value: 'done' } : {
      error: { ...reply.value, type: reply.value.name === 'TypeError' ? 'TypeError' : 'DOMException' },
    };
    assert.deepEqual(r, expected, row.name);
  }
});

test('open checks its options as the engine does, before asking the host', async () => {
  const prefix = (m) => `Failed to execute 'open' on 'SerialPort': Failed to read the '${m}' property from 'SerialOptions': `;
  const rows = [
    { name: 'no options', options: undefined, message: prefix('baudRate') + 'Required member is undefined.' },
    { name: 'no rate', options: {}, message: prefix('baudRate') + 'Required member is undefined.' },
    { name: 'rate zero', options: { baudRate: 0 }, message: 'Requested baud rate must be greater than zero.' },
    { name: 'negative rate', options: { baudRate: -1 }, message: prefix('baudRate') + "Value is outside the 'unsigned long' value range." },
    { name: 'rate not a number', options: { baudRate: 'fast' }, message: prefix('baudRate') + 'Value is not a finite number.' },
    { name: 'six data bits', options: { baudRate: 9600, dataBits: 6 }, message: 'Requested number of data bits must be 7 or 8.' },
    { name: 'three stop bits', options: { baudRate: 9600, stopBits: 3 }, message: 'Requested number of stop bits must be 1 or 2.' },
    { name: 'unknown parity', options: { baudRate: 9600, parity: 'mark' }, message: prefix('parity') + "The provided value 'mark' is not a valid enum value of type ParityType." },
    { name: 'unknown flow control', options: { baudRate: 9600, flowControl: 'xon' }, message: prefix('flowControl') + "The provided value 'xon' is not a valid enum value of type FlowControlType." },
    { name: 'empty buffer', options: { baudRate: 9600, bufferSize: 0 }, message: 'Requested buffer size (0 bytes) must be greater than zero.' },
    { name: 'buffer too large', options: { baudRate: 9600, bufferSize: 16777217 }, message: 'Requested buffer size (16777217 bytes) is greater than the maximum allowed (16777216 bytes).' },
  ];
  for (const row of rows) {
    const r = await run(`
      const port = await navigator.serial.requestPort();
      window.__host.calls = [];
      try { await port.open(arg); } finally { window.__calls = window.__host.calls.map((c) => c.name); }`, row.options);
    assert.deepEqual(r.error, { name: 'TypeError', message: row.message, type: 'TypeError' }, row.name);
    assert.deepEqual(await page.evaluate(() => window.__calls), [], `${row.name}: the host is not asked`);
  }
  const ok = await run(`
    const port = await navigator.serial.requestPort();
    await port.open({ baudRate: 115200 });
    return window.__host.calls.find((c) => c.name === 'serial_open').args;`);
  assert.deepEqual(ok.value, { id: 1, baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none', bufferSize: 255, keepLog: false });
  // The page's reopen at a new rate asks the host to keep what Save Log has.
  const kept = await run(`
    const port = await navigator.serial.requestPort();
    await port.close();
    window.__host.calls = [];
    await port.open({ baudRate: 38400, velmoraKeepLog: true });
    return window.__host.calls.find((c) => c.name === 'serial_open').args;`);
  assert.deepEqual([kept.value.baudRate, kept.value.keepLog], [38400, true]);
});

test('open failures carry the names the page tells apart', async () => {
  const rows = [
    { name: 'held by another program', failure: { name: 'NetworkError', message: 'Failed to open serial port.' },
      error: { name: 'NetworkError', message: 'Failed to open serial port.', type: 'DOMException' } },
    { name: 'permission refused', failure: { name: 'SecurityError', message: "Permission to open /dev/ttyUSB0 was denied by the system. Add your user to the 'dialout' group (sudo usermod -aG dialout $USER), then log out and back in." },
      error: { name: 'SecurityError', message: "Permission to open /dev/ttyUSB0 was denied by the system. Add your user to the 'dialout' group (sudo usermod -aG dialout $USER), then log out and back in.", type: 'DOMException' } },
  ];
  for (const row of rows) {
    const r = await run(`
      window.__host.openFailure = arg;
      const port = await navigator.serial.requestPort();
      await port.open({ baudRate: 9600 });`, row.failure);
    assert.deepEqual(r.error, row.error, row.name);
    // A failed open leaves the port closed: it can be opened again.
    const again = await run(`window.__host.openFailure = null;
      const port = await navigator.serial.requestPort(); await port.open({ baudRate: 9600 }); return port.readable !== null;`);
    assert.deepEqual(again, { value: true }, row.name);
    await page.reload();
  }
  const twice = await run(`${openPort} await window.__port.open({ baudRate: 9600 });`);
  assert.deepEqual(twice.error, { name: 'InvalidStateError', message: 'The port is already open.', type: 'DOMException' });
});

test('requestPort returns the same port object and getInfo tells USB ids', async () => {
  const r = await run(`
    const a = await navigator.serial.requestPort();
    const b = await navigator.serial.requestPort();
    const [c] = await navigator.serial.getPorts();
    window.__host.choice = { id: 2, connected: true };
    const sim = await navigator.serial.requestPort();
    return { same: a === b && b === c, usb: a.getInfo(), sim: sim.getInfo(), isPort: a instanceof SerialPort,
             closedReadable: a.readable, connected: a.connected };`);
  assert.deepEqual(r.value, { same: true, usb: { usbVendorId: 0x10c4, usbProductId: 0xea60 }, sim: {},
    isPort: true, closedReadable: null, connected: true });
});

test('readable delivers Uint8Array chunks in order and pipes into a text decoder', async () => {
  const r = await run(`${openPort}
    const stream = window.__port.readable;
    const same = stream === window.__port.readable;
    const reader = stream.getReader();
    window.__host.push('$GPGGA,12');
    window.__host.push('3519,4807.038,N*47\\r\\n');
    const first = await reader.read();
    const second = await reader.read();
    reader.releaseLock();
    const decoder = new TextDecoderStream();
    const closed = window.__port.readable.pipeTo(decoder.writable);
    const text = decoder.readable.getReader();
    window.__host.push('\\xC3\\xA9 ok\\n');
    const decoded = await text.read();
    return { same, isBytes: first.value instanceof Uint8Array,
             joined: new TextDecoder().decode(first.value) + new TextDecoder().decode(second.value),
             decoded: decoded.value };`);
  assert.deepEqual(r.value, { same: true, isBytes: true, joined: '$GPGGA,123519,4807.038,N*47\r\n', decoded: 'é ok\n' });
});

test('cancelling the reader ends the pending read as done and the pipe rejects', async () => {
  const r = await run(`${openPort}
    const decoder = new TextDecoderStream();
    let pipeFailed = false;
    const closed = window.__port.readable.pipeTo(decoder.writable).catch(() => { pipeFailed = true; });
    const reader = decoder.readable.getReader();
    const pending = reader.read();
    await new Promise((r) => setTimeout(r, 20));
    await reader.cancel();
    const result = await pending;
    reader.releaseLock();
    await closed;
    const fresh = window.__port.readable;
    const cancelled = window.__host.calls.some((c) => c.name === 'serial_cancel_read');
    await window.__port.close();
    return { done: result.done, pipeFailed, cancelled, fresh: fresh instanceof ReadableStream,
             afterClose: window.__port.readable };`);
  assert.deepEqual(r.value, { done: true, pipeFailed: true, cancelled: true, fresh: true, afterClose: null });
});

test('a recoverable read error offers a fresh stream, a fatal one leaves readable null', async () => {
  const rows = [
    { name: 'buffer overrun', error: ['BufferOverrunError', 'Buffer overrun', false], freshAfter: true },
    { name: 'break', error: ['BreakError', 'Break received', false], freshAfter: true },
    { name: 'device lost', error: ['NetworkError', 'The device has been lost.', true], freshAfter: false },
  ];
  for (const row of rows) {
    const r = await run(`${openPort}
      const stream = window.__port.readable;
      const reader = stream.getReader();
      window.__host.push('partial');
      const got = await reader.read();
      window.__host.fail(...arg);
      let error = null;
      try { await reader.read(); } catch (e) { error = { name: e.name, message: e.message }; }
      reader.releaseLock();
      const next = window.__port.readable;
      const lines = await window.__port.setSignals({ dataTerminalReady: true }).then(() => 'ok', (e) => e.name);
      await window.__port.close();
      return { text: new TextDecoder().decode(got.value), error,
               fresh: next instanceof ReadableStream && next !== stream, nullAfter: next === null, lines };`, row.error);
    assert.deepEqual(r.value, {
      text: 'partial', error: { name: row.error[0], message: row.error[1] },
      fresh: row.freshAfter, nullAfter: !row.freshAfter, lines: 'NetworkError',
    }, row.name);
    await page.reload();
  }
});

// Waits in the page until the stand-in host holds `count` writes.
const hostWrites = (count) => `
  while (window.__host.writes.length < ${count}) await new Promise((r) => setTimeout(r, 5));`;

test('writable sends chunks one at a time, in order, and a write settles when the host has sent it', async () => {
  const r = await run(`${openPort}
    const stream = window.__port.writable;
    const writer = stream.getWriter();
    const settled = [];
    const first = writer.write(new TextEncoder().encode('$PMTK605*31\\r\\n')).then(() => settled.push('first'));
    const second = writer.write(new Uint8Array([0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34]).buffer)
      .then(() => settled.push('second'));
    ${hostWrites(1)}
    await new Promise((r) => setTimeout(r, 20));
    const atHostFirst = window.__host.writes.length;
    const settledBefore = settled.slice();
    window.__host.writes.shift().resolve({});
    await first;
    ${hostWrites(1)}
    window.__host.writes.shift().resolve({});
    await second;
    await writer.close();
    const sent = window.__host.calls.filter((c) => c.name === 'serial_write').map((c) => c.args);
    const fresh = window.__port.writable;
    return { atHostFirst, settledBefore, settled, sent, fresh: fresh instanceof WritableStream && fresh !== stream,
             kept: fresh === window.__port.writable };`);
  assert.deepEqual(r.value, {
    atHostFirst: 1,
    settledBefore: [],
    settled: ['first', 'second'],
    sent: [{ id: 1, data: 'JFBNVEs2MDUqMzENCg==' }, { id: 1, data: 'tWIKBAAADjQ=' }],
    fresh: true,
    kept: true,
  });
});

test('abort drops a write in flight; a failed write offers a fresh writable unless the device is lost', async () => {
  const aborted = await run(`${openPort}
    const stream = window.__port.writable;
    const writer = stream.getWriter();
    const pending = writer.write(new Uint8Array([1, 2, 3])).then(() => 'sent', (e) => e.name);
    ${hostWrites(1)}
    await writer.abort(new Error('stop'));
    return { write: await pending, asked: window.__host.calls.some((c) => c.name === 'serial_abort_write'),
             fresh: window.__port.writable instanceof WritableStream && window.__port.writable !== stream };`);
  assert.deepEqual(aborted.value, { write: 'AbortError', asked: true, fresh: true });

  const rows = [
    { name: 'more than 4 KiB', chunk: 'new Uint8Array(4097)', host: null,
      error: ['DataError', 'A write may carry at most 4096 bytes.'], fresh: true },
    { name: 'text, not bytes', chunk: "'$PMTK605*31'", host: null,
      error: ['TypeError', "The provided value is not of type '(ArrayBuffer or ArrayBufferView)'."], fresh: true },
    { name: 'a system error', chunk: 'new Uint8Array(8)', host: { name: 'UnknownError', message: 'An unknown system error has occurred.' },
      error: ['UnknownError', 'An unknown system error has occurred.'], fresh: true },
    { name: 'the device is lost', chunk: 'new Uint8Array(8)', host: { name: 'NetworkError', message: 'The device has been lost.' },
      error: ['NetworkError', 'The device has been lost.'], fresh: false },
  ];
  for (const row of rows) {
    await page.reload();
    const r = await run(`${openPort}
      const stream = window.__port.writable;
      const writer = stream.getWriter();
      const result = writer.write(${row.chunk}).then(() => null, (e) => [e.name, e.message]);
      if (arg) { ${hostWrites(1)} window.__host.writes.shift().reject(arg); }
      const error = await result;
      const writes = window.__host.calls.filter((c) => c.name === 'serial_write').length;
      const next = window.__port.writable;
      return { error, writes, fresh: next instanceof WritableStream && next !== stream,
               readable: window.__port.readable !== null };`, row.host);
    assert.deepEqual(r.value, { error: row.error, writes: row.host ? 1 : 0, fresh: row.fresh, readable: row.fresh }, row.name);
  }
});

test('close aborts the writable first and refuses a locked one', async () => {
  const r = await run(`${openPort}
    const writer = window.__port.writable.getWriter();
    const locked = await window.__port.close().catch((e) => [e.name, e.message]);
    writer.releaseLock();
    window.__host.calls = [];
    await window.__port.close();
    return { locked, order: window.__host.calls.map((c) => c.name), after: window.__port.writable };`);
  assert.deepEqual(r.value, {
    locked: ['TypeError', 'Cannot abort a locked stream'],
    order: ['serial_abort_write', 'serial_close'],
    after: null,
  });
});

test('setSignals sends DTR and RTS in one request and reports failures', async () => {
  const r = await run(`
    const port = await navigator.serial.requestPort();
    const closedPort = await port.setSignals({ dataTerminalReady: false }).catch((e) => [e.name, e.message]);
    await port.open({ baudRate: 4800 });
    const empty = await port.setSignals({}).catch((e) => [e.name, e.message]);
    window.__host.calls = [];
    const failed = await port.setSignals({ dataTerminalReady: false, requestToSend: false }).catch((e) => [e.name, e.message]);
    const sent = window.__host.calls.filter((c) => c.name === 'serial_set_signals').map((c) => c.args);
    window.__host.signalsFailure = null;
    const ok = await port.setSignals({ dataTerminalReady: true, requestToSend: true }).then(() => 'ok');
    const inputs = await port.getSignals();
    return { closedPort, empty, failed, sent, ok, inputs };`);
  assert.deepEqual(r.value, {
    closedPort: ['InvalidStateError', 'The port is closed.'],
    empty: ['TypeError', 'Signals dictionary must contain at least one member.'],
    failed: ['NetworkError', 'Failed to set control signals.'],
    sent: [{ id: 1, dataTerminalReady: false, requestToSend: false }],
    ok: 'ok',
    inputs: { dataCarrierDetect: true, clearToSend: false, ringIndicator: false, dataSetReady: true },
  });
});

test('close refuses a locked stream and a closed port', async () => {
  const r = await run(`${openPort}
    const reader = window.__port.readable.getReader();
    const locked = await window.__port.close().catch((e) => [e.name, e.message]);
    reader.releaseLock();
    await window.__port.close();
    const again = await window.__port.close().catch((e) => [e.name, e.message]);
    await window.__port.open({ baudRate: 9600 });
    return { locked, again, reopened: window.__port.readable instanceof ReadableStream };`);
  assert.deepEqual(r.value, {
    locked: ['TypeError', 'Cannot cancel a locked stream'],
    again: ['InvalidStateError', 'The port is already closed.'],
    reopened: true,
  });
});

test('plugging in and out fires connect and disconnect at the port and navigator.serial', async () => {
  const r = await run(`
    const port = await navigator.serial.requestPort();
    const seen = [];
    port.ondisconnect = (e) => seen.push('port ' + e.type);
    navigator.serial.addEventListener('disconnect', (e) => seen.push('serial ' + e.type + ' ' + (e.target === port)));
    navigator.serial.onconnect = (e) => seen.push('serial on' + e.type);
    window.__host.emit('serial_port_event', { id: 1, connected: false });
    const after = port.connected;
    window.__host.emit('serial_port_event', { id: 1, connected: true });
    window.__host.emit('serial_port_event', { id: 99, connected: false });
    return { seen, after, now: port.connected };`);
  assert.deepEqual(r.value, {
    seen: ['port disconnect', 'serial disconnect true', 'serial onconnect'],
    after: false,
    now: true,
  });
});

test('an engine that has navigator.serial keeps its own', async () => {
  const ctx = await browser.newContext();
  await ctx.route('**/*', (route) => {
    if (new URL(route.request().url()).origin !== ORIGIN) return route.abort('blockedbyclient');
    return route.fulfill({ status: 200, contentType: 'text/html', body: PAGE });
  });
  await ctx.addInitScript({ content: await readFile(shimPath, 'utf8') });
  const p = await ctx.newPage();
  await p.goto(`${ORIGIN}/`);
  const native = await p.evaluate(() => String(navigator.serial.requestPort).includes('[native code]'));
  await ctx.close();
  assert.equal(native, true);
});
