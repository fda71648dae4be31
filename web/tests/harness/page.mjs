// Shared set-up for the page tests and the page benchmark: headless Chromium
// (the system's /usr/bin/chromium through playwright-core), the page files of
// src/ plus the built gpsvm.js and font files served under a loopback page
// origin by request interception, every other request aborted, and a scriptable stand-in for
// navigator.serial installed before the page's own script runs.

import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installFakeSerial } from './fake-serial.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, '..', '..');
// VELMORA_PAGE_DIR serves another copy of the page (a benchmark's "before").
export const pageDir = process.env.VELMORA_PAGE_DIR ?? path.resolve(webDir, '..', 'src');
export const resultsDir = path.join(webDir, 'test-results');

// *.localhost is a secure context, as the host's own page origin is.
export const PAGE_ORIGIN = 'http://velmora.localhost';

// The console's text before any connection, as the page shows it.
export const GREETING = "Awaiting connection... Click 'Connect Receiver'.\n"
  + 'If connected but empty: Ensure no other GPS software is open!\n'
  + 'If you see strange symbols: Try a different Baud Rate.';

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.webp': 'image/webp',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

let gpsvmText;
async function gpsvm() {
  if (gpsvmText === undefined) {
    const built = process.env.VELMORA_GPSVM_JS;
    if (built) {
      if (!existsSync(built)) throw new Error(`VELMORA_GPSVM_JS names ${built}, which does not exist: build the target velmora_gpsvm first`);
      gpsvmText = await readFile(built);
    } else {
      // Outside ctest: compile it here from the same sources.
      const { compileGpsvm } = await import('../../build-gpsvm.mjs');
      gpsvmText = Buffer.from(await compileGpsvm());
    }
  }
  return gpsvmText;
}

// The page files made at build time (the bundled font): the build's own
// when run by ctest, else made once here into test-results/.
let generatedDir;
function generatedPageDir() {
  generatedDir ??= (async () => {
    const built = process.env.VELMORA_GENERATED_PAGE_DIR;
    if (built) return built;
    const { buildFonts } = await import('../../build-fonts.mjs');
    const made = path.join(resultsDir, 'generated-page');
    await buildFonts(made);
    return made;
  })();
  return generatedDir;
}

export async function pageFile(name) {
  if (name === 'gpsvm.js') return gpsvm();
  if (name.startsWith('fonts/')) return readFile(path.join(await generatedPageDir(), name));
  return readFile(path.join(pageDir, name));
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

let openContext = null;

// Opens the page in a fresh context, closing the one opened before (tests of
// a file run one after another, so one page at a time is alive).
//   serial: false removes navigator.serial (a web view without the API)
//   viewport: { width, height }, 1400 by 900 (the window's size) unless given
// Returns { context, page, requests, pageErrors }; `requests` lists every URL
// the page asked for, `pageErrors` every uncaught exception.
export async function openPage(browser, { serial = true, viewport = { width: 1400, height: 900 } } = {}) {
  if (openContext) await openContext.close().catch(() => {});
  const context = await browser.newContext({ viewport });
  openContext = context;
  const requests = [];
  const pageErrors = [];
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    requests.push(url.href);
    if (url.origin !== PAGE_ORIGIN) return route.abort('blockedbyclient');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const ext = path.extname(name);
    try {
      const body = await pageFile(name);
      return route.fulfill({ status: 200, contentType: CONTENT_TYPES[ext] ?? 'application/octet-stream', body });
    } catch {
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    }
  });
  await context.addInitScript(installFakeSerial, { serial });
  await context.addInitScript(installDrawnWait);
  const page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error));
  page.on('dialog', (dialog) => dialog.dismiss().catch(() => {}));
  await page.goto(`${PAGE_ORIGIN}/`);
  return { context, page, requests, pageErrors };
}

// window.__drawn() resolves in the frame that writes the last of the parts
// marked so far: the page asks for a frame once its marks have gone quiet
// for a moment, and draws the parts of one region per frame, so that may
// take a few frames. Parts hidden from view are not waited for. A scheduler
// that never draws fails the wait with what it holds, after DRAWN_FRAMES_MAX
// frames, instead of holding the test forever.
function installDrawnWait() {
  const DRAWN_FRAMES_MAX = 600;
  window.__drawn = async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    await frame();
    // frameRequested: the page's scheduler has a frame to come, now or once
    // its marks have gone quiet (page-shared.js)
    for (let frames = 1; frameRequested; frames++) {
      if (frames > DRAWN_FRAMES_MAX) {
        const marked = [...frameParts.keys()].map((part) => part.region ?? '(no region)');
        throw new Error(`nothing drawn in ${DRAWN_FRAMES_MAX} frames: marked ${JSON.stringify(marked)}, `
          + `frame asked ${frameAsked}, scheduler clock ${frameClock()} ms, first mark ${firstMarkAt} ms, last mark ${lastMarkAt} ms`);
      }
      await frame();
    }
  };
}

// Resolves once the page has drawn everything marked so far and the frame
// after that.
export function nextFrame(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    await new Promise((done) => requestAnimationFrame(done));
  });
}

// The log of the stand-in: port calls, developer-console lines and alerts in
// the order in which they happened, each as one text.
export function serialLog(page) {
  return page.evaluate(() => window.__fakeSerial.log.slice());
}

export function clearLog(page) {
  return page.evaluate(() => { window.__fakeSerial.log.length = 0; });
}

// The page writes what arrived at its next frame: the readers below read
// the page once that frame has been drawn.

export function consoleText(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    return document.getElementById('console').textContent;
  });
}

// Next requestPort() answer: { reject: { name, message } } or port options
// (see fake-serial.mjs).
export function planPort(page, plan = {}) {
  return page.evaluate((p) => window.__fakeSerial.plan.push(p), plan);
}

// Clicks Connect and waits until the controls show the connected state.
export async function connect(page, { baud, plan } = {}) {
  if (baud !== undefined) await page.selectOption('#baudrate', String(baud));
  await planPort(page, plan ?? {});
  await page.click('#connectBtn');
  await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Disconnect'
    && typeof readLoop === 'function' && reader !== null);
}

export async function disconnect(page) {
  await page.click('#connectBtn');
  await page.waitForFunction(() => document.getElementById('connectBtn').textContent === 'Connect Receiver' && port === null);
}

// Sends chunks (texts, encoded as UTF-8, or arrays of byte values) from the
// current port, each as its own read.
export function send(page, ...chunks) {
  return page.evaluate((list) => { for (const c of list) window.__fakeSerial.port.push(c); }, chunks);
}

export function metrics(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    return Object.fromEntries(
    ['fix', 'sats', 'lat', 'lon', 'speed', 'hdop', 'time', 'date']
      .map((k) => [k, document.getElementById(`ui-${k}`).textContent]));
  });
}

// The chart as data: { empty: the empty-state text shows, bars: [{ id, label, text, height, colour }] }
export function chart(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    const area = document.getElementById('signalBars');
    return {
      empty: area.textContent.includes('No signal data'),
      childCount: area.childNodes.length,
      bars: [...area.children].filter((w) => w.classList.contains('bar-wrapper')).map((w) => ({
        id: w.id,
        label: w.querySelector('.sat-id').textContent,
        text: w.querySelector('.bar-value').textContent,   // the number, drawn over the bar, not in it
        height: w.querySelector('.bar').style.height,
        colour: w.querySelector('.bar').style.backgroundColor,
      })),
    };
  });
}

// "$" + body + "*" + its checksum + CR LF: one sentence as a receiver sends it.
export function nmea(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}\r\n`;
}

// Hands the page's clock to the test: from here on pageClock() returns
// window.__now, set here and by setClock.
export function setClock(page, ms) {
  return page.evaluate((t) => { window.__now = t; window.pageClock = () => window.__now; }, ms);
}
