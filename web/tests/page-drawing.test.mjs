// The frame scheduler: parts of the page that sit apart (console, chart,
// metrics, link health) are written in frames of their own, the console
// first unless another has waited two frames, and nothing marked is left
// undrawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, send, consoleText, metrics, chart } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const GSV = '$GPGSV,1,1,02,02,41,083,46,05,17,308,29*7B';

// Runs marks(part) in the page with parts that record when they are written
// and returns the frames drawn, each as the names of the parts it wrote.
function framesDrawn(page, marks) {
  return page.evaluate(async (code) => {
    const written = [];
    const parts = new Map();
    const part = (name, options = {}) => {
      if (!parts.has(name)) {
        parts.set(name, {
          ...options,
          write() {
            written.push([name, document.timeline.currentTime]);
            if (this.again > 0 && this.again--) markForFrame(this);
          },
        });
      }
      return parts.get(name);
    };
    new Function('part', code)(part);
    await window.__drawn();
    const byFrame = new Map();
    for (const [name, time] of written) byFrame.set(time, [...(byFrame.get(time) ?? []), name]);
    return [...byFrame.values()];
  }, marks);
}

test('parts of one region share a frame; an urgent region goes first, then the longest waiting; parts with no region join', async () => {
  const { page } = await openPage(browser);
  assert.deepEqual(await framesDrawn(page, `
    for (const [name, region] of [['c', 'c'], ['a1', 'a'], ['free'], ['b', 'b'], ['a2', 'a'], ['c', 'c']]) {
      markForFrame(part(name, { region }));
    }
    markForFrame(part('u', { region: 'u', urgent: true }));`),
  [['free', 'u'], ['c'], ['a1', 'a2'], ['b']]);
  // An urgent part marked on every frame lets another region wait two frames, no more.
  assert.deepEqual(await framesDrawn(page, `
    markForFrame(part('x', { region: 'x' }));
    markForFrame(part('u', { region: 'u', urgent: true, again: 2 }));`),
  [['u'], ['u'], ['x'], ['u']]);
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
