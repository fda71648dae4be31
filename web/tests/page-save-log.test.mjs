// Save Log on the page: the button appears with the first bytes received and
// stays; a click asks the host (the command bridge, a stub here) to save; a
// cancelled dialog shows nothing, a failed write shows "Error: " and the
// host's message; the host's note that the bound was passed shows once.
// Under the Linux program's own navigator.serial (marked velmoraHostSerial)
// the host keeps the bytes; on the engine's serial inside the program (the
// Windows program) the page keeps them and hands them over in parts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, consoleText, serialLog, clearLog } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A stand-in for the host's command bridge: window.__bridgeStub.calls lists
// the commands in order, .requests the same as { name, args }, .answers holds
// the next replies ({ ok, value }, or { held: true, value }: answered when
// the test calls .release()), .emit(event, payload) runs the page's
// listeners. hostSerial marks navigator.serial as the Linux program's own.
function installBridgeStub({ hostSerial }) {
  if (hostSerial && navigator.serial) navigator.serial.velmoraHostSerial = true;
  const listeners = new Map();
  const stub = { calls: [], requests: [], answers: [] };
  stub.emit = (event, payload) => { for (const handler of listeners.get(event) ?? []) handler(payload); };
  window.__bridgeStub = stub;
  window.__velmora = {
    invoke(name, args) {
      stub.calls.push(`${name} ${JSON.stringify(args)}`);
      stub.requests.push({ name, args });
      const answer = stub.answers.shift() ?? { ok: true, value: { saved: false } };
      if (answer.held) return new Promise((resolve) => { stub.release = () => resolve(answer.value); });
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return () => {};
    },
  };
}

async function openWithBridge({ hostSerial = true } = {}) {
  const opened = await openPage(browser);
  await opened.context.addInitScript(installBridgeStub, { hostSerial });
  await opened.page.reload();
  return opened;
}

const hidden = (page) => page.evaluate(() => document.getElementById('saveLogBtn').classList.contains('hidden'));
const calls = (page) => page.evaluate(() => window.__bridgeStub.calls.slice());

test('the button shows from the first bytes received on, in the page\'s button style', async () => {
  const { page } = await openWithBridge();
  assert.equal(await hidden(page), true, 'hidden on load');
  await connect(page);
  assert.equal(await hidden(page), true, 'hidden while nothing has arrived');
  await send(page, 'x');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  await disconnect(page);
  assert.equal(await hidden(page), false, 'still shown after a disconnect');
  const look = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('saveLogBtn'));
    return { text: style.textTransform, radius: style.borderRadius, classes: [...document.getElementById('saveLogBtn').classList] };
  });
  assert.equal(look.text, 'uppercase');
  assert.equal(look.radius, '50px');
  assert.ok(look.classes.includes('glossy-btn'));
});

test('a click saves through the host and says so; cancel is silent, failures show "Error: " and the message', async (t) => {
  const rows = [
    { name: 'saved', answer: { ok: true, value: { saved: true, path: '/home/u/Documents/a.nmea', bytes: 3 } }, alert: null,
      line: '--- Saved 3 bytes to /home/u/Documents/a.nmea ---' },
    { name: 'saved, kilobytes', answer: { ok: true, value: { saved: true, path: '/tmp/b c.nmea', bytes: 34_949 } }, alert: null,
      line: '--- Saved 34.9 kB to /tmp/b c.nmea ---' },
    { name: 'saved, megabytes', answer: { ok: true, value: { saved: true, path: '/tmp/d.nmea', bytes: 2_100_000 } }, alert: null,
      line: '--- Saved 2.1 MB to /tmp/d.nmea ---' },
    { name: 'cancelled', answer: { ok: true, value: { saved: false } }, alert: null },
    { name: 'write failed (text)', answer: { ok: false, value: 'No space left on device (/media/u/a.nmea)' },
      alert: 'alert: Error: No space left on device (/media/u/a.nmea)' },
    { name: 'write failed (structured)', answer: { ok: false, value: { name: 'WriteError', message: 'Permission denied (/a.nmea)' } },
      alert: 'alert: Error: Permission denied (/a.nmea)' },
  ];
  const { page } = await openWithBridge();
  await connect(page);
  await send(page, '$GPGGA,1\r\n');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  for (const row of rows) {
    await t.test(row.name, async () => {
      await clearLog(page);
      const before = await consoleText(page);
      await page.evaluate((a) => { window.__bridgeStub.calls.length = 0; window.__bridgeStub.answers.push(a); }, row.answer);
      await page.click('#saveLogBtn');
      await page.waitForFunction(() => window.__bridgeStub.calls.length === 1);
      // Let the reply's handling run to its end.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual(await calls(page), ['save_log {}']);
      const alerts = (await serialLog(page)).filter((line) => line.startsWith('alert: '));
      assert.deepEqual(alerts, row.alert ? [row.alert] : []);
      assert.equal(await consoleText(page), row.line ? `${before}${row.line}\n` : before,
        row.line ? 'the console says where the log went' : 'the console is left alone');
    });
  }
});

test('without the host the click says so instead of failing silently', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, 'x');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
  const alerts = (await serialLog(page)).filter((line) => line.startsWith('alert: '));
  assert.deepEqual(alerts, ['alert: Error: Saving needs the Velmora GPS Live Analyzer program.']);
});

test('the host\'s note that the 64 MiB bound was passed shows in the console', async () => {
  const { page } = await openWithBridge();
  await connect(page);
  await send(page, 'line\n');
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('line\n'));
  await page.evaluate(() => window.__bridgeStub.emit('save_log_trimmed', { limit: 64 * 1024 * 1024 }));
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('MiB'));
  assert.equal(await consoleText(page),
    '--- Connected at 9600 Baud ---\nWaiting for data...\nline\n'
    + '--- Over 64 MiB received: Save Log keeps only the newest 64 MiB ---\n');
});

// ---- The page keeps the bytes (the engine's serial inside the program) ----

// The bytes the page handed to save_log, decoded, and whether every part but
// the last said `more`.
const savedBytes = (page) => page.evaluate(() => {
  const parts = window.__bridgeStub.requests.filter((r) => r.name === 'save_log');
  const bytes = parts.map((r) => Array.from(atob(r.args.data), (c) => c.charCodeAt(0)));
  return {
    parts: parts.length,
    more: parts.map((r) => r.args.more === true),
    bytes: bytes.flat(),
  };
});

test('on the engine\'s serial the page hands over every byte since connect, unchanged and in order', async () => {
  const { page } = await openWithBridge({ hostSerial: false });
  // A first connection whose bytes a new connect forgets.
  await connect(page);
  await send(page, 'old bytes\n');
  await disconnect(page);
  await connect(page);
  // Many reads: NMEA text, a character split across reads, bytes that are no
  // UTF-8 at all, CR LF split, an empty read.
  const chunks = [];
  for (let i = 0; i < 60; i++) chunks.push(`$GPGSV,3,1,10,${i}*00\r`, '\n');
  chunks.push([0xc3], [0xa9, 0x0a], [0xff, 0xfe, 0x00, 0x80], [], [0xe2, 0x82], [0xac], 'tail');
  await send(page, ...chunks);
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('\u00e9'));
  const fed = chunks.flatMap((c) => (typeof c === 'string' ? [...Buffer.from(c)] : c));
  // The read loop may still be on the last reads.
  await page.waitForFunction((n) => receivedLog.size === n, fed.length);
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__bridgeStub.calls.length >= 1);
  const saved = await savedBytes(page);
  assert.equal(saved.parts, 1);
  assert.deepEqual(saved.more, [false]);
  assert.deepEqual(saved.bytes, fed);
  // The console shows the text as before: the é split across two reads is whole.
  assert.ok((await consoleText(page)).includes('\u00e9\n'));
});

test('a large log goes over in parts of 3 MiB; the bytes come back the same', async () => {
  const { page } = await openWithBridge({ hostSerial: false });
  await connect(page);
  // 7 MiB + 5 bytes, streamed as fast as the page reads it.
  await page.evaluate(() => {
    const bytes = new Uint8Array(7 * 1048576 + 5);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i % 80 === 79) ? 10 : 32 + (i * 7) % 90;
    window.__fed = bytes;
    window.__fakeSerial.port.stream(bytes, 65536);
  });
  await page.waitForFunction(() => receivedLog.size === window.__fed.length, null, { timeout: 60_000 });
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__bridgeStub.requests.filter((r) => r.name === 'save_log' && !r.args.more).length === 1);
  const check = await page.evaluate(() => {
    const parts = window.__bridgeStub.requests.filter((r) => r.name === 'save_log');
    const decoded = parts.map((r) => Uint8Array.from(atob(r.args.data), (c) => c.charCodeAt(0)));
    const total = decoded.reduce((n, d) => n + d.length, 0);
    const joined = new Uint8Array(total);
    let at = 0;
    for (const d of decoded) { joined.set(d, at); at += d.length; }
    let same = total === window.__fed.length;
    for (let i = 0; same && i < total; i++) same = joined[i] === window.__fed[i];
    return { sizes: decoded.map((d) => d.length), more: parts.map((r) => r.args.more === true), same };
  });
  assert.deepEqual(check.sizes, [3 * 1048576, 3 * 1048576, 1048576 + 5]);
  assert.deepEqual(check.more, [true, true, false]);
  assert.equal(check.same, true, 'the joined parts equal the bytes fed');
});

test('past 64 MiB the oldest bytes go, and the console says so once per connection', async () => {
  const { page } = await openWithBridge({ hostSerial: false });
  const LINE = '--- Over 64 MiB received: Save Log keeps only the newest 64 MiB ---';
  const count = async () => (await consoleText(page)).split(LINE).length - 1;
  // Chunks of 1 MiB + 7 bytes, each filled with its own number, handed to the
  // part that keeps them as the read loop does; the bound falls inside a chunk.
  const feed = (from, to) => page.evaluate(([a, b]) => {
    for (let k = a; k < b; k++) keepReceivedBytes(new Uint8Array(1048576 + 7).fill(k));
  }, [from, to]);
  await connect(page);
  await feed(0, 63);
  assert.equal(await count(), 0, 'under the bound nothing is said');
  await feed(63, 70);
  assert.equal(await count(), 1);
  await feed(70, 72);
  assert.equal(await count(), 1, 'said once per connection');
  // Nothing came through the read loop, so the button is not shown: save directly.
  await page.evaluate(() => { saveLog(); });
  await page.waitForFunction(() => window.__bridgeStub.requests.some((r) => r.name === 'save_log' && !r.args.more));
  const kept = await page.evaluate(() => {
    const parts = window.__bridgeStub.requests.filter((r) => r.name === 'save_log');
    const values = [];
    let size = 0;
    for (const r of parts) {
      const binary = atob(r.args.data);
      size += binary.length;
      for (let i = 0; i < binary.length; i += 4096) {
        const v = binary.charCodeAt(i);
        if (values[values.length - 1] !== v) values.push(v);
      }
    }
    const binary = atob(parts[0].args.data);
    return { size, first: binary.charCodeAt(0), values };
  });
  const total = 72 * (1048576 + 7);
  const dropped = total - 64 * 1048576;
  assert.equal(kept.size, 64 * 1048576, 'exactly the newest 64 MiB');
  assert.equal(kept.first, Math.floor(dropped / (1048576 + 7)), 'the file starts with what remains');
  assert.deepEqual(kept.values, Array.from({ length: 72 - kept.first }, (_, i) => kept.first + i), 'in order');
  await disconnect(page);
  await connect(page);
  await feed(0, 65);
  assert.equal(await count(), 1, 'a new connection starts counting afresh (its console is new too)');
});

test('the page-kept save: cancel is silent, a failure in any part shows "Error: " and stops', async (t) => {
  const failure = { ok: false, value: { name: 'OperationError', message: 'Access is denied. (os error 5) (C:\\log.nmea)' } };
  const rows = [
    { name: 'cancelled', answers: [{ ok: true, value: { saved: false } }], calls: 1, alert: null },
    { name: 'saved', answers: [{ ok: true, value: { saved: true, path: 'C:\\a.nmea', bytes: 4 } }], calls: 1, alert: null,
      line: '--- Saved 4 bytes to C:\\a.nmea ---' },
    { name: 'the write fails', answers: [failure], calls: 1, alert: 'alert: Error: Access is denied. (os error 5) (C:\\log.nmea)' },
  ];
  const { page } = await openWithBridge({ hostSerial: false });
  await connect(page);
  await send(page, 'abc\n');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  for (const row of rows) {
    await t.test(row.name, async () => {
      await clearLog(page);
      const before = await consoleText(page);
      await page.evaluate((answers) => {
        window.__bridgeStub.calls.length = 0;
        window.__bridgeStub.requests.length = 0;
        window.__bridgeStub.answers.push(...answers);
      }, row.answers);
      await page.click('#saveLogBtn');
      await page.waitForFunction((n) => window.__bridgeStub.calls.length === n, row.calls);
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual((await savedBytes(page)).bytes, [...Buffer.from('abc\n')]);
      const alerts = (await serialLog(page)).filter((line) => line.startsWith('alert: '));
      assert.deepEqual(alerts, row.alert ? [row.alert] : []);
      assert.equal(await consoleText(page), row.line ? `${before}${row.line}\n` : before,
        row.line ? 'the console says where the log went' : 'the console is left alone');
    });
  }
  await t.test('a refused first part ends the save: no further part is sent', async () => {
    await page.evaluate(() => {
      window.__bridgeStub.calls.length = 0;
      window.__bridgeStub.requests.length = 0;
      for (let k = 0; k < 4; k++) keepReceivedBytes(new Uint8Array(1048576).fill(65));
    });
    await clearLog(page);
    await page.evaluate((a) => window.__bridgeStub.answers.push(a), failure);
    await page.click('#saveLogBtn');
    await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
    const requests = await page.evaluate(() => window.__bridgeStub.requests.map((r) => r.args.more === true));
    assert.deepEqual(requests, [true]);
  });
});

test('a click while the page is still handing bytes over is ignored', async () => {
  const { page } = await openWithBridge({ hostSerial: false });
  await connect(page);
  await send(page, 'abc\n');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  await page.evaluate(() => window.__bridgeStub.answers.push({ held: true, value: { saved: false } }));
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__bridgeStub.calls.length === 1);
  await page.click('#saveLogBtn');
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  assert.equal(await page.evaluate(() => window.__bridgeStub.calls.length), 1, 'the second click sent nothing');
  await page.evaluate(() => window.__bridgeStub.release());
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__bridgeStub.calls.length === 2);
});

test('many small reads are joined into blocks: the bytes and their order stay, also across the bound', async () => {
  const { page } = await openWithBridge({ hostSerial: false });
  await connect(page);
  const result = await page.evaluate(() => {
    // 10,000 reads of 1 to 7 bytes, each byte the low 8 bits of its place in the stream.
    let place = 0;
    for (let k = 0; k < 10000; k++) {
      const chunk = new Uint8Array(1 + (k % 7));
      for (let i = 0; i < chunk.length; i++) chunk[i] = (place++) & 0xff;
      keepReceivedBytes(chunk);
    }
    const small = keptBytes();
    const inOrder = small.length === place && small.every((v, i) => v === (i & 0xff));
    const objects = receivedLog.chunks.length - receivedLog.head;
    // Then 1,000 bytes short of the bound in large reads: the oldest small
    // ones go, the newest 1,000 stay in front.
    for (let k = 0; k < 63; k++) keepReceivedBytes(new Uint8Array(1048576).fill(0xaa));
    keepReceivedBytes(new Uint8Array(1048576 - 1000).fill(0xaa));
    const all = keptBytes();
    const front = Array.from(all.subarray(0, 1000));
    return {
      inOrder, fewObjects: objects < 10000 / 4, size: all.length,
      front: front.every((v, i) => v === ((place - 1000 + i) & 0xff)),
      rest: all.subarray(1000).every((v) => v === 0xaa),
    };
  });
  assert.deepEqual(result, { inOrder: true, fewObjects: true, size: 64 * 1048576, front: true, rest: true });
});
