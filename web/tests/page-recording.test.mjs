// Open Recording: where the page runs on the engine's serial inside the
// program (the Windows program), the button asks the program for a recording
// (open_recording, then read_recording for its bytes, a stub here) and plays
// it as a port through the read loop at the selected rate's line speed. The
// page's clock is in the test's hands (pageClock), and each pause of the
// player (replayPause) ends only when the test steps it, so what is delivered
// is counted against the clock, not against the wall.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, consoleText, serialLog, clearLog, metrics, chart, nextFrame,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The program's bridge, with answers by command name: open_recording gives
// window.__recording.open (or rejects with .openFailure), read_recording
// hands out window.__recording.bytes in parts of .part bytes.
function installProgramStub({ hostSerial }) {
  if (hostSerial && navigator.serial) navigator.serial.velmoraHostSerial = true;
  const rec = { calls: [], open: { opened: false }, openFailure: null, bytes: new Uint8Array(0), part: 1000 };
  window.__recording = rec;
  const base64 = (bytes) => btoa(String.fromCharCode(...bytes));
  window.__velmora = {
    async invoke(name, args) {
      rec.calls.push(`${name} ${JSON.stringify(args)}`);
      if (name === 'open_recording') {
        if (rec.openFailure) throw rec.openFailure;
        return rec.open;
      }
      if (name === 'read_recording') return { data: base64(rec.bytes.subarray(args.offset, args.offset + rec.part)) };
      return { saved: false };
    },
    listen() { return () => {}; },
  };
}

async function openProgram({ hostSerial = false, serial = true } = {}) {
  const opened = await openPage(browser, { serial });
  await opened.context.addInitScript(installProgramStub, { hostSerial });
  await opened.page.reload();
  return opened;
}

const hidden = (page) => page.evaluate(() => document.getElementById('openRecordingBtn').classList.contains('hidden'));

test('Open Recording shows only on the engine\'s serial inside the program, and only while idle', async (t) => {
  const rows = [
    { name: 'plain browser', open: () => openPage(browser), shown: false },
    { name: 'the Linux program (host serial)', open: () => openProgram({ hostSerial: true }), shown: false },
    { name: 'the program on the engine\'s serial', open: () => openProgram(), shown: true },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { page } = await row.open();
      assert.equal(await hidden(page), !row.shown, 'on load');
      await connect(page);
      assert.equal(await hidden(page), true, 'while connected');
      await disconnect(page);
      assert.equal(await hidden(page), !row.shown, 'after a disconnect');
    });
  }
  await t.test('in the page\'s button style, beside Find Baud Rate', async () => {
    const { page } = await openProgram();
    const look = await page.evaluate(() => {
      const button = document.getElementById('openRecordingBtn');
      const style = getComputedStyle(button);
      return { text: style.textTransform, radius: style.borderRadius, classes: [...button.classList],
        previous: button.previousElementSibling.id, label: button.textContent };
    });
    assert.deepEqual([look.text, look.radius, look.previous, look.label], ['uppercase', '50px', 'findBaudBtn', 'Open Recording']);
    assert.ok(look.classes.includes('glossy-btn'));
  });
});

test('at 1400x900 the four idle buttons of the Windows program fit in one row, the rest keeps its size', async () => {
  // Measured once every face of the page is in (text in a fallback face is
  // wider; a face is only fetched once laid-out text needs it) and the
  // buttons' transitions have ended (the program's narrower buttons are set
  // by the page's script, and the buttons ease into a new size).
  const geometry = (page) => page.evaluate(async () => {
    await Promise.all([...document.fonts].map((face) => face.load()));
    await Promise.all(document.getAnimations()
      .filter((motion) => motion.effect && motion.effect.getComputedTiming().endTime !== Infinity)
      .map((motion) => motion.finished.catch(() => {})));
    const size = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; };
    const inView = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
    return {
      title: size(document.querySelector('h1')),
      subtitle: size(document.querySelector('h1 + p'))[1],
      console: size(document.getElementById('console')),
      connect: size(document.getElementById('connectBtn')),
      tops: new Set(['findBaudBtn', 'openRecordingBtn', 'saveLogBtn', 'connectBtn']
        .map((id) => Math.round(document.getElementById(id).getBoundingClientRect().top + document.getElementById(id).getBoundingClientRect().height / 2))).size,
      inView: ['findBaudBtn', 'openRecordingBtn', 'saveLogBtn', 'connectBtn', 'healthStripBtn', 'baudrate'].filter((id) => !inView(document.getElementById(id))),
    };
  });
  const plain = await geometry((await openPage(browser)).page);
  const { page } = await openProgram();
  // After a session at 9600 baud: Save Log shown, the strip keeps its figures.
  await page.evaluate(() => {
    showSaveLog();
    showLinkHealth({ verdict: 'Healthy', look: 'healthy', checksum: '0 of 4321', other: '0', rate: '960 B/s · 8 lines/s', load: '100%', mix: [], ttff: '12.5 s' });
  });
  await nextFrame(page);                                  // the strip's figures are written at the next frame
  const windows = await geometry(page);
  assert.deepEqual(windows.inView, [], 'every control in view');
  assert.equal(windows.tops, 1, 'one row');
  for (const key of ['title', 'subtitle', 'console', 'connect']) assert.deepEqual(windows[key], plain[key], key);
});

function checksum(body) {
  let x = 0;
  for (const c of body) x ^= c.charCodeAt(0);
  return x.toString(16).toUpperCase().padStart(2, '0');
}
const sentence = (body) => `$${body}*${checksum(body)}\r\n`;
const RECORDING = sentence('GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,')
  + sentence('GPGSV,1,1,02,05,17,308,29,14,22,228,41')
  + sentence('GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A');
const T0 = 5_000_000;

// Takes the page's clock and the player's pauses; plans the recording.
async function prepare(page, text, part = 1000) {
  await page.evaluate(({ t, body, size }) => {
    window.__now = t;
    window.pageClock = () => window.__now;
    window.__pauses = [];
    window.replayPause = () => new Promise((resolve) => window.__pauses.push(resolve));
    const bytes = new TextEncoder().encode(body);
    window.__recording.bytes = bytes;
    window.__recording.part = size;
    window.__recording.open = { opened: true, name: 'drive.nmea', size: bytes.length };
  }, { t: T0, body: text, size: part });
}

// Sets the clock, lets every waiting pause end, and waits until the player
// waits again (all that was due is delivered and read) or the port is gone.
async function stepTo(page, ms) {
  await page.evaluate((t) => {
    window.__now = t;
    for (const resolve of window.__pauses.splice(0)) resolve();
  }, T0 + ms);
  await page.waitForFunction(() => window.__pauses.length > 0 || port === null);
  return page.evaluate(() => receivedLog.size);
}

test('a recording plays at the rate\'s line speed, decodes as a receiver\'s data and ends as an unplug', async () => {
  const { page, pageErrors } = await openProgram();
  // Long enough to count by: the three sentences ten times.
  const text = RECORDING.repeat(10);
  await prepare(page, text, 700);
  await page.selectOption('#baudrate', '4800');
  await page.click('#openRecordingBtn');
  await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Disconnect');
  assert.equal(await consoleText(page), '--- Connected at 4800 Baud ---\nWaiting for data...\n');
  const size = Buffer.byteLength(text);
  const parts = Array.from({ length: Math.ceil(size / 700) }, (_, k) => `read_recording {"offset":${k * 700}}`);
  assert.deepEqual(await page.evaluate(() => window.__recording.calls), ['open_recording {}', ...parts]);
  // 4800 baud: 480 bytes a second from the first read on.
  const rows = [[0, 0], [100, 48], [1000, 480], [1001, 480], [2500, 1200], [3500, 1680]];
  for (const [ms, bytes] of rows) {
    assert.equal(await stepTo(page, ms), bytes, `${bytes} bytes after ${ms} ms`);
  }
  assert.equal((await metrics(page)).fix, 'GPS SPS Fix (2D/3D)');
  const whole = text.slice(0, 1680).split('\n').length - 1;
  assert.equal(await page.evaluate(async () => {
    updateLinkHealth();
    await window.__drawn();
    return document.getElementById('health-checksum').textContent;
  }),
    `0 of ${whole}`, 'link health counts the sentences played');
  assert.equal((await chart(page)).bars.length, 2);

  // Force Signal: a recording has no control lines.
  await clearLog(page);
  await page.click('#restartBtn');
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('--- Force Signal Not Supported by Hardware ---'));

  // The end of the file ends the stream as an unplugged receiver's does.
  await stepTo(page, 10_000);
  await page.waitForFunction(() => port === null && document.getElementById('connectBtn').textContent === 'Connect Receiver');
  const shown = await consoleText(page);
  assert.ok(shown.endsWith(`${RECORDING.split('\r\n')[2]}\n\n--- Disconnected ---\n`), shown.slice(-200));
  assert.equal(await page.evaluate(() => receivedLog.size), Buffer.byteLength(text), 'every byte delivered once');
  assert.equal(await hidden(page), false, 'Open Recording is offered again');
  assert.deepEqual(pageErrors, []);
});

test('at 115200 baud the same recording goes 24 times as fast', async () => {
  const { page } = await openProgram();
  await prepare(page, RECORDING.repeat(200));
  await page.selectOption('#baudrate', '115200');
  await page.click('#openRecordingBtn');
  await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Disconnect');
  assert.equal(await stepTo(page, 0), 0);
  assert.equal(await stepTo(page, 1000), 11520);
  assert.equal(await stepTo(page, 2000), 23040);
});

test('a cancelled dialog changes nothing; a failure shows "Error: " and the message; a disconnect stops the player', async (t) => {
  const { page } = await openProgram();
  const greeting = await consoleText(page);
  await t.test('cancelled', async () => {
    await page.evaluate(() => { window.__recording.open = { opened: false }; });
    await page.click('#openRecordingBtn');
    await page.waitForFunction(() => window.__recording.calls.length === 1);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await consoleText(page), greeting);
    assert.equal(await page.evaluate(() => port), null);
    assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('alert: ')), []);
  });
  await t.test('the program cannot read the file', async () => {
    await page.evaluate(() => {
      const error = new Error('Access is denied. (os error 5) (C:\\secret.nmea)');
      error.name = 'OperationError';
      window.__recording.openFailure = error;
    });
    await page.click('#openRecordingBtn');
    await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
    assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('alert: ')),
      ['alert: Error: Access is denied. (os error 5) (C:\\secret.nmea)']);
    assert.equal(await consoleText(page), greeting);
    assert.equal(await hidden(page), false);
  });
  await t.test('Disconnect while playing', async () => {
    await page.evaluate(() => { window.__recording.openFailure = null; });
    await prepare(page, RECORDING.repeat(10));
    await page.click('#openRecordingBtn');
    await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Disconnect');
    assert.equal(await stepTo(page, 1000), 960);
    await disconnect(page);
    assert.ok((await consoleText(page)).endsWith('\n--- Disconnected ---\n'));
    // A pause still waiting ends without delivering anything more.
    await page.evaluate(() => { window.__now += 60_000; for (const r of window.__pauses.splice(0)) r(); });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.evaluate(() => receivedLog.size), 960);
  });
});
