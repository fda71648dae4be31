// The frame scheduler: what is marked is drawn once nothing more has been
// marked for a short quiet time (or the first mark has waited the longest),
// so the reads of one burst share their frames; parts of the page that sit
// apart (console, chart, metrics, link health) are written in frames of
// their own, the console first unless another has waited two frames;
// nothing marked is left undrawn, and what is out of view waits for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, send, consoleText, metrics, chart, nmea } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const GSV = '$GPGSV,1,1,02,02,41,083,46,05,17,308,29*7B';
const RMC = '$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E';

// Runs marks(part) in the page with parts that record in which of the
// scheduler's frames (its count, framesDrawn) they are written, and returns
// the frames drawn, each as the names of the parts it wrote.
function drawnFrames(page, marks) {
  return page.evaluate(async (code) => {
    const written = [];
    const parts = new Map();
    const part = (name, options = {}) => {
      if (!parts.has(name)) {
        parts.set(name, {
          ...options,
          write() {
            written.push([name, framesDrawn]);
            if (this.again > 0 && this.again--) markForFrame(this);
          },
        });
      }
      return parts.get(name);
    };
    new Function('part', code)(part);
    await window.__drawn();
    const byFrame = new Map();
    for (const [name, frame] of written) byFrame.set(frame, [...(byFrame.get(frame) ?? []), name]);
    return [...byFrame.values()];
  }, marks);
}

test('parts of one region share a frame; an urgent region goes first, then the longest waiting; parts with no region join', async () => {
  const { page } = await openPage(browser);
  assert.deepEqual(await drawnFrames(page, `
    for (const [name, region] of [['c', 'c'], ['a1', 'a'], ['free'], ['b', 'b'], ['a2', 'a'], ['c', 'c']]) {
      markForFrame(part(name, { region }));
    }
    markForFrame(part('u', { region: 'u', urgent: true }));`),
  [['free', 'u'], ['c'], ['a1', 'a2'], ['b']]);
  // An urgent part marked on every frame lets another region wait two frames, no more.
  assert.deepEqual(await drawnFrames(page, `
    markForFrame(part('x', { region: 'x' }));
    markForFrame(part('u', { region: 'u', urgent: true, again: 2 }));`),
  [['u'], ['u'], ['x'], ['u']]);
});

// Hands the scheduler's clock to the test once everything marked so far is
// drawn (in the same task, so no change can start waiting on the page's own
// time): frameClock() returns window.__frameNow, which starts at the page's
// time, returned, and moves only when the test sets it. The page's own clock
// is given back (releaseFrameClock) before the test waits for a frame, so
// nothing marked meanwhile, by the test or by the page's own timers, can wait
// on a clock that stands still.
const holdFrameClock = (page) => page.evaluate(async () => {
  await window.__drawn();
  window.__pageFrameClock ??= frameClock;
  window.__frameNow = Math.ceil(performance.now());
  window.frameClock = () => window.__frameNow;
  return window.__frameNow;
});
const setFrameClock = (page, ms) => page.evaluate((t) => { window.__frameNow = t; }, ms);
const releaseFrameClock = (page) => page.evaluate(() => {
  if (window.__pageFrameClock) window.frameClock = window.__pageFrameClock;
});
// Lets the scheduler look at its clock again (its timer is due by then,
// however slow the page) and the page draw what it asked a frame for.
const pause = (page) => page.evaluate(async () => {
  await new Promise((done) => setTimeout(done, FRAME_GATHER_MS * 2));
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
});

test('marks are drawn together once nothing more is marked for the quiet time, or once the first has waited the longest', async () => {
  const { page } = await openPage(browser);
  const [quiet, longest] = await page.evaluate(() => [FRAME_QUIET_MS, FRAME_GATHER_MS]);
  assert.ok(quiet < longest && longest <= 40, `quiet ${quiet} ms, longest wait ${longest} ms`);
  await page.evaluate(async () => {
    await window.__drawn();
    window.__written = [];
    window.__part = (name) => ({ region: 'r', write() { window.__written.push([name, framesDrawn]); } });
  });
  const written = () => page.evaluate(() => window.__written.map(([name]) => name).join(' '));
  const frames = () => page.evaluate(() => new Set(window.__written.map(([, frame]) => frame)).size);
  // The times of the marks: quiet after the second; a line busy until the
  // first has waited the longest.
  const cases = [[0, longest - quiet - 1], [0, quiet - 1, longest - 1]];
  for (const marks of cases) {
    await page.evaluate(() => { window.__written.length = 0; });
    const base = await holdFrameClock(page);
    try {
      for (const [k, t] of marks.entries()) {
        await setFrameClock(page, base + t);
        await page.evaluate((name) => markForFrame(window.__part(name)), `p${k}`);
        await pause(page);
        assert.equal(await written(), '', `nothing drawn at ${t} ms: ${JSON.stringify(marks)}`);
      }
      const drawnAt = Math.min(marks.at(-1) + quiet, longest);
      await setFrameClock(page, base + drawnAt - 1);
      await pause(page);
      assert.equal(await written(), '', `nothing drawn at ${drawnAt - 1} ms: ${JSON.stringify(marks)}`);
      await setFrameClock(page, base + drawnAt);
      await pause(page);
      assert.equal(await written(), marks.map((_, k) => `p${k}`).join(' '), `drawn at ${drawnAt} ms: ${JSON.stringify(marks)}`);
      assert.equal(await frames(), 1, `in one frame: ${JSON.stringify(marks)}`);
    } finally {
      await releaseFrameClock(page);
    }
  }
  await page.evaluate(() => window.__drawn());
});

test('an epoch in three reads: its console lines, boxes and bars are written once each, in three frames, the console first', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await page.evaluate(async () => {
    await window.__drawn();
    window.__written = [];
    for (const [name, part] of [['console', consoleDrawing], ['metrics', metricsDrawing], ['chart', chartDrawing]]) {
      const write = part.write;
      part.write = function recorded() {
        window.__written.push([name, framesDrawn]);
        return write.call(this);
      };
    }
  });
  const reads = [`${GGA}\r\n`, `${RMC}\r\n`, `${GSV}\r\n`];
  const base = await holdFrameClock(page);
  try {
    // The reads come 10 ms apart on the scheduler's clock, however long the
    // page takes over each: none of it is drawn while they come.
    for (const [k, read] of reads.entries()) {
      await setFrameClock(page, base + k * 10);
      await send(page, read);
      await page.waitForFunction((line) => inputBuffer === '' && consolePieces.includes(line), read.trim());
      await pause(page);
    }
    assert.deepEqual(await page.evaluate(() => window.__written), [], 'nothing written while the reads come');
  } finally {
    await releaseFrameClock(page);
  }
  const written = await page.evaluate(async () => {
    await window.__drawn();
    return window.__written;
  });
  assert.deepEqual(written.map(([name]) => name), ['console', 'metrics', 'chart']);
  assert.equal(new Set(written.map(([, frame]) => frame)).size, 3, `three frames: ${JSON.stringify(written)}`);
  // All of it shows once drawn.
  assert.ok((await consoleText(page)).endsWith(`${GGA}\n${RMC}\n${GSV}\n`));
  const shown = await metrics(page);
  assert.deepEqual([shown.fix, shown.speed, shown.date], ['GPS SPS Fix (2D/3D)', '0.012', '2025-03-15']);
  assert.deepEqual((await chart(page)).bars.map((bar) => [bar.label, bar.text]), [['02', '46'], ['05', '29']]);
});

test('behind the Satellites view the console, metrics and bars are not written, and nothing waits for them; closed, they show the latest', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, `${GSV}\r\n`);
  await chart(page);
  const before = await page.evaluate(() => document.getElementById('console').textContent);
  await page.click('#satellitesBtn');
  const gsv = nmea('GPGSV,1,1,02,02,41,083,40,05,17,308,31');
  await send(page, `${GGA}\r\n${RMC}\r\n`, gsv);
  await page.waitForFunction(() => inputBuffer === '' && consolePieces.at(-2).startsWith('$GPGSV'));
  await page.evaluate(() => window.__drawn());
  assert.equal(await page.evaluate(() => document.getElementById('console').textContent), before, 'the hidden console is not written');
  assert.deepEqual((await chart(page)).bars.map((bar) => bar.text), ['46', '29'], 'the hidden bars are not written');
  assert.equal((await metrics(page)).time, '-', 'the hidden metrics are not written');
  await page.click('#satellitesBtn');
  assert.ok((await consoleText(page)).endsWith(`${GSV}\n${GGA}\n${RMC}\n${gsv.trim()}\n`));
  assert.equal((await metrics(page)).time, '09:27:51 UTC');
  assert.deepEqual((await chart(page)).bars.map((bar) => bar.text), ['40', '31']);
});
