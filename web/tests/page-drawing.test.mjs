// The frame scheduler: parts of the page that sit apart (console, chart,
// metrics, link health) are written in frames of their own, the one that
// has waited longest first, and nothing marked is left undrawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, send, consoleText, metrics, chart } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const GSV = '$GPGSV,1,1,02,02,41,083,46,05,17,308,29*7B';

test('parts of one region share a frame, the longest waiting region first; parts with no region join it', async () => {
  const { page } = await openPage(browser);
  const frames = await page.evaluate(async () => {
    const written = [];
    const part = (name, region) => ({ region, write() { written.push([name, document.timeline.currentTime]); } });
    const [a1, a2, b, c, free] = [part('a1', 'a'), part('a2', 'a'), part('b', 'b'), part('c', 'c'), part('free')];
    markForFrame(c);
    markForFrame(a1);
    markForFrame(free);
    markForFrame(b);
    markForFrame(a2);
    markForFrame(c);                 // marked again: keeps its place
    await window.__drawn();
    // Frames in the order drawn, each as the names written in it.
    const byFrame = new Map();
    for (const [name, time] of written) byFrame.set(time, [...(byFrame.get(time) ?? []), name]);
    return [...byFrame.values()];
  });
  assert.deepEqual(frames, [['c', 'free'], ['a1', 'a2'], ['b']]);
});

test('a sentence\'s console line, boxes and bars are written in three frames, the console first', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await page.evaluate(async () => {
    await window.__drawn();
    window.__written = [];
    for (const [name, part] of [['console', consoleDrawing], ['metrics', metricsDrawing], ['chart', chartDrawing]]) {
      const write = part.write;
      part.write = function recorded() {
        window.__written.push([name, document.timeline.currentTime]);
        return write.call(this);
      };
    }
  });
  await send(page, `${GGA}\r\n${GSV}\r\n`);
  await page.waitForFunction(() => inputBuffer === '' && window.__written.length > 0);
  const written = await page.evaluate(async () => {
    await window.__drawn();
    return window.__written;
  });
  assert.deepEqual(written.map(([name]) => name), ['console', 'metrics', 'chart']);
  assert.equal(new Set(written.map(([, time]) => time)).size, 3, `three frames: ${JSON.stringify(written)}`);
  // All of it shows once drawn.
  assert.ok((await consoleText(page)).endsWith(`${GGA}\n${GSV}\n`));
  assert.equal((await metrics(page)).fix, 'GPS SPS Fix (2D/3D)');
  assert.deepEqual((await chart(page)).bars.map((bar) => [bar.label, bar.text]), [['02', '46'], ['05', '29']]);
});
