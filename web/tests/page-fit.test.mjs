// The page at the window sizes people use, from a small laptop's 1024x640 to
// a 2560x1440 desk screen: in the main view with everything at its fullest,
// with the Link Health card open, in the Satellites view with a
// 48-satellite two-band sky and with the Site Test's report in its place, no two boxes overlap, nothing spills out of its
// card or the window, no text is cut, and the plots grow with the room they
// have. Leaves a screenshot of each case in web/test-results/fit-*.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import {
  launchBrowser, openPage, connect, send, nextFrame, nmea, setClock, resultsDir,
} from './harness/page.mjs';
import { openInProgram } from './harness/program.mjs';
import { bytesOf } from './harness/frames.mjs';
import { navPvt, monVer, monRf, rtcm1005, msm } from './harness/receiver-frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); await mkdir(resultsDir, { recursive: true }); });
after(async () => { await browser?.close(); });

const SIZES = [[1024, 640], [1280, 720], [1366, 700], [1400, 900], [1920, 1080], [2560, 1440]];

// Fewest pixels across for the sky plot, and for each of the other plots
// and the summary, by window size.
const SKY_AT_LEAST = { '1024x640': 200, '1920x1080': 360, '2560x1440': 480 };
const PARTS_AT_LEAST = { '1024x640': 200 };

// The main view at its fullest: a console full of long lines, 40 bars and
// every metric at its widest.
async function fillMain(page) {
  await connect(page, { baud: 115200 });
  const lines = [];
  for (let k = 0; k < 60; k++) {
    lines.push(nmea(`GNGGA,2359${String(k % 60).padStart(2, '0')}.999,8959.9999999,N,17959.9999999,W,1,99,99.99,12345.6,M,-123.4,M,99.9,0123`));
  }
  lines.push(nmea('GNRMC,235959.999,A,8959.9999999,N,17959.9999999,W,999.999,359.9,311299,,,A'));
  await send(page, lines.join(''));
  await page.evaluate(() => renderSignalBars(Array.from({ length: 40 }, (_, i) => String(100 + i)),
    Array.from({ length: 40 }, (_, i) => 15 + i)));
  await page.waitForFunction(() => document.getElementById('ui-date').textContent === '2099-12-31'
    && document.querySelectorAll('.bar-wrapper').length === 40);
  await nextFrame(page);
}

// 12 satellites in each of four systems, each on two bands, eight used per
// system, and a few fixes for the scatter.
async function fillSky(page) {
  await setClock(page, 5_000_000);
  await connect(page, { baud: 115200 });
  const systems = [['GP', '1', '8', '1'], ['GL', '1', '3', '2'], ['GA', '7', '1', '3'], ['GB', '1', '5', '4']];
  const out = [];
  for (const [talker, low, high, system] of systems) {
    for (const signal of [low, high]) {
      for (let m = 0; m < 3; m++) {
        const groups = [];
        for (let k = 0; k < 4; k++) {
          const n = m * 4 + k + 1;
          groups.push(String(n).padStart(2, '0'), String((n * 7) % 90), String((n * 29 + Number(system) * 40) % 360).padStart(3, '0'), String(20 + ((n * 3 + Number(signal)) % 30)));
        }
        out.push(nmea([`${talker}GSV`, '3', String(m + 1), '12', ...groups, signal].join(',')));
      }
    }
    const used = Array.from({ length: 12 }, (_, k) => (k < 8 ? String(k + 1).padStart(2, '0') : ''));
    out.push(nmea([`GNGSA`, 'A', '3', ...used, '12.34', '10.12', '99.99', system].join(',')));
  }
  for (let k = 0; k < 5; k++) {
    out.push(nmea(`GNGGA,12000${k}.00,5321.68${k}2,N,00630.33${k}2,W,1,32,0.87,61.7,M,55.2,M,,`));
  }
  await send(page, out.join(''));
  // The Receiver pane with every line, its receiver strings at their longest.
  const rtcm = [rtcm1005(4095, -33.8512345, -151.2012345, -1234.5), msm(1077, 32), msm(1087, 24), msm(1097, 30), msm(1127, 40), msm(1117, 10)];
  await send(page, bytesOf(
    navPvt({ lat: -33.8512345, lon: -151.2012345, heightMsl: -1234.5, speed: 30, heading: 359.9, hAcc: 123.4, vAcc: 234.5, carrier: 'float' }),
    monVer('ROM CORE 3.01 (107888)', '00080000', ['FWVER=' + 'W'.repeat(24), 'PROTVER=27.12', 'MOD=' + 'M'.repeat(26)]),
    monRf({ antenna: 'SHORT', noise: 65535, agc: 8191, jamming: 255 }), nmea('GNTXT,01,01,02,ANTSTATUS=SHORT'), ...rtcm));
  await setClock(page, 5_001_000);
  await send(page, bytesOf(...rtcm));
  await page.click('#satellitesBtn');
  await page.waitForFunction(() => document.querySelectorAll('#sky-plot g.sky-sat').length === 48
    && document.querySelectorAll('#sat-table tbody tr').length === 96
    && document.getElementById('rtcm-messages').textContent.includes('1127 1/s'));
  await nextFrame(page);
}

// The Site Test's report after ten minutes of a two-band sky with a known
// position: every line, both figures, reasons at their longest. A second is
// whole only once the next begins (at 5 or 10 Hz more epochs of it may
// follow), so the test's 600th second ends with the first sentence of a
// 601st.
async function fillReport(page) {
  await connect(page, { baud: 115200 });
  await page.click('#satellitesBtn');
  await page.click('#siteTestBtn');
  await page.selectOption('#site-test-minutes', '10');
  await page.fill('#site-test-lat', '-33.8512345');
  await page.fill('#site-test-lon', '-151.2012345');
  await page.fill('#site-test-height', '-499.9');
  await page.click('#siteTestStartBtn');
  const out = [];
  const time = (t) => String(10 + Math.floor(t / 3600)).padStart(2, '0') + String(Math.floor(t / 60) % 60).padStart(2, '0') + String(t % 60).padStart(2, '0');
  const gga = (t) => nmea(`GNGGA,${time(t)}.00,3351.07${t % 10}4,S,15112.07${t % 7}4,W,${t % 50 ? 1 : 0},12,${(1 + (t % 9) / 3).toFixed(2)},-1234.5,M,22.0,M,,`);
  for (let t = 0; t < 600; t++) {
    out.push(gga(t));
    out.push(nmea(`GNRMC,${time(t)}.00,A,3351.0704,S,15112.0704,W,0.01,,181226,,,A`));
    for (const [signal, offset] of [['1', 0], ['8', -6]]) {
      for (let m = 0; m < 2; m++) {
        const groups = [];
        for (let k = 0; k < 4; k++) {
          const n = m * 4 + k + 1;
          const az = (n * 45 + t) % 360;
          groups.push(String(n).padStart(2, '0'), String(15 + ((n * 11 + t) % 70)), String(az).padStart(3, '0'), az < 120 ? '' : String(28 + n + offset));
        }
        out.push(nmea(['GPGSV', '2', String(m + 1), '08', ...groups, signal].join(',')));
      }
    }
    out.push(nmea('GNGSA,A,3,01,02,03,04,05,06,07,08,,,,,3.10,2.70,1.50,1'));
  }
  out.push(gga(600));
  await send(page, out.join(''));
  await page.waitForFunction(() => !document.getElementById('site-report').hidden
    && document.querySelectorAll('#report-skymap path.cell').length > 0, null, { timeout: 60000 });
  await nextFrame(page);
}

// Everything about the fit that can go wrong, as a list of faults (empty
// when it fits).
function faults(page) {
  return page.evaluate(() => {
    const found = [];
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const scrolls = (e) => /(auto|scroll)/.test(getComputedStyle(e).overflowY);
    // What of an element is seen: inside a box that scrolls, only the part
    // in its view.
    const box = (e) => {
      const r = e.getBoundingClientRect();
      let { left, top, right, bottom } = r;
      for (let a = e.parentElement; a; a = a.parentElement) {
        if (a === document.body || a === document.documentElement || !scrolls(a)) continue;
        const o = a.getBoundingClientRect();
        left = Math.max(left, o.left); top = Math.max(top, o.top);
        right = Math.min(right, o.right); bottom = Math.min(bottom, o.bottom);
      }
      return { left, top, right: Math.max(left, right), bottom: Math.max(top, bottom) };
    };
    const name = (e) => e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}${e.textContent.trim() ? ` "${e.textContent.trim().slice(0, 24)}"` : ''}`;
    const meet = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const within = (r, o) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
    // The boxes side by side: their shown children neither meet nor leave them.
    const apart = (parent) => {
      const kids = [...parent.children].filter((e) => shown(e) && getComputedStyle(e).position !== 'absolute' && !(e instanceof SVGElement));
      // A box that scrolls holds what its scrolling reaches.
      const p = parent.getBoundingClientRect();
      const outer = scrolls(parent) ? { left: p.left, top: p.top - parent.scrollTop, right: p.right, bottom: p.top - parent.scrollTop + parent.scrollHeight } : p;
      const whole = (e) => e.getBoundingClientRect();
      for (let i = 0; i < kids.length; i++) {
        if (!within(whole(kids[i]), outer)) found.push(`${name(kids[i])} leaves ${name(parent)}`);
        for (let j = i + 1; j < kids.length; j++) {
          if (meet(whole(kids[i]), whole(kids[j]))) found.push(`${name(kids[i])} meets ${name(kids[j])}`);
        }
      }
    };
    const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    const scroller = document.scrollingElement;
    if (scroller.scrollHeight > innerHeight || scroller.scrollWidth > innerWidth) found.push('the page scrolls');
    apart(document.body);
    const container = document.querySelector('.app-container');
    apart(container);
    for (const e of container.children) if (shown(e) && !within(box(e), view)) found.push(`${name(e)} out of the window`);
    const controlBar = container.firstElementChild;
    apart(controlBar);
    apart(document.getElementById('connectBtn').parentElement);
    // Cards anywhere on the page never meet one another.
    const seen = (e) => { const r = box(e); return shown(e) && r.right > r.left && r.bottom > r.top; };
    const cards = [controlBar, ...document.querySelectorAll('header, footer, .card, .sat-pane')].filter(seen);
    for (let i = 0; i < cards.length; i++) {
      if (!within(box(cards[i]), view)) found.push(`${name(cards[i])} out of the window`);
      for (let j = i + 1; j < cards.length; j++) {
        if (meet(box(cards[i]), box(cards[j]))) found.push(`${name(cards[i])} meets ${name(cards[j])}`);
      }
    }
    for (const card of document.querySelectorAll('.grid-layout, .card, .sat-pane, .metrics-grid, .health-card, .health-strip-holder')) {
      if (shown(card)) apart(card);
    }
    const satView = document.getElementById('satellitesView');
    if (shown(satView)) apart(satView);
    // Text is cut where its element is narrower (or, when it hides what
    // overflows, lower) than the text; boxes that scroll are meant to.
    for (const e of document.querySelectorAll('body *')) {
      if (!shown(e) || e instanceof SVGElement || !e.textContent.trim()) continue;
      const style = getComputedStyle(e);
      if (/(auto|scroll)/.test(style.overflowX + style.overflowY)) continue;
      if (e.closest('.health-strip-row') && e.classList.contains('health-figure')) continue;   // end in an ellipsis by design
      const hides = style.overflowX !== 'visible' || style.overflowY !== 'visible';
      if (e.scrollWidth > e.clientWidth + 1 && (hides || e.clientWidth > 0) && e.children.length === 0) found.push(`${name(e)} cut: ${e.scrollWidth} of ${e.clientWidth}px wide`);
      if (hides && e.scrollHeight > e.clientHeight + 1) found.push(`${name(e)} cut: ${e.scrollHeight} of ${e.clientHeight}px high`);
      if (style.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth) found.push(`${name(e)} ends in an ellipsis`);
    }
    const con = document.getElementById('console');
    if (shown(con)) {
      const s = getComputedStyle(con);
      const inside = con.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
      const line = parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.15;
      if (inside < 6 * line - 0.5) found.push(`the console shows ${(inside / line).toFixed(1)} lines`);
    }
    return found;
  });
}

// The sky plot as drawn (the square its view box fits in), and the other
// parts of the Satellites view, in pixels across.
function satelliteSizes(page) {
  return page.evaluate(() => {
    const drawn = (e) => { const r = e.getBoundingClientRect(); return Math.min(r.width, r.height); };
    const across = (e) => e.getBoundingClientRect().width;
    return {
      sky: drawn(document.getElementById('sky-plot')),
      summary: across(document.getElementById('sat-summary')),
      history: across(document.getElementById('cn0-history')),
      scatter: drawn(document.getElementById('position-scatter')),
    };
  });
}

// Each text shown in the Satellites view's plots that is drawn under 10 px
// or stretched (its plot scaled more one way than the other).
function smallLabels(page) {
  return page.evaluate(() => {
    const found = [];
    for (const text of document.querySelectorAll('#sky-plot text, #cn0-history text, #position-scatter text, #report-elevation text, #report-skymap text')) {
      const style = getComputedStyle(text);
      if (!text.textContent || style.visibility === 'hidden' || text.closest('[display="none"]')
        || text.getBoundingClientRect().width === 0) continue;
      // The scale along the text and across it, also where it is turned.
      const m = text.getScreenCTM();
      const across = parseFloat(style.fontSize) * Math.hypot(m.a, m.b);
      const up = parseFloat(style.fontSize) * Math.hypot(m.c, m.d);
      const where = `${text.closest('svg').id} "${text.textContent}"`;
      if (Math.min(across, up) < 9.95) found.push(`${where} ${Math.min(across, up).toFixed(1)}px`);
      if (Math.abs(across - up) > 0.01 * Math.max(across, up)) found.push(`${where} stretched`);
    }
    return found;
  });
}

// With the Site Test's report shown: each of the heading row's buttons that
// is not under its own centre (covered, cut or out of the window), and each
// end of the report that, scrolled into view, is not seen there; the buttons
// are looked at again at the report's end.
function reportOutOfReach(page) {
  return page.evaluate(() => {
    const found = [];
    const hits = (e) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return r.width > 0 && r.height > 0 && hit !== null && e.contains(hit);
    };
    const buttons = ['satellitesBtn', 'siteTestBtn', 'siteReportSaveBtn', 'siteReportCloseBtn'];
    for (const id of buttons) if (!hits(document.getElementById(id))) found.push(`#${id}`);
    for (const end of [document.getElementById('report-sky-note'), document.querySelector('.site-report-legend')]) {
      end.scrollIntoView({ block: 'end' });
      if (!hits(end)) found.push(`${end.id || end.className} at the end`);
      for (const id of buttons) if (!hits(document.getElementById(id))) found.push(`#${id} at the end`);
    }
    return found;
  });
}

// Once everything is drawn and every transition (a button's hover lift,
// its change of look on connect) has ended.
function settled(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    await new Promise((done) => requestAnimationFrame(done));
    await Promise.all(document.getAnimations()
      .filter((motion) => motion.effect && motion.effect.getComputedTiming().endTime !== Infinity)
      .map((motion) => motion.finished.catch(() => {})));
  });
}

const CASES = [
  ['main view', fillMain],
  ['Link Health card open', async (page) => { await fillMain(page); await page.click('#healthStripBtn'); await nextFrame(page); }],
  ['Satellites view', fillSky],
  ['Site Test report', fillReport],
];

for (const [program, open] of [['in a browser', (viewport) => openPage(browser, { viewport })],
  ['in the Windows program', (viewport) => openInProgram(browser, { hostSerial: false, viewport })]]) {
  test(`every part fits at every size, ${program}`, async (t) => {
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      for (const [name, reach] of CASES) {
        await t.test(`${size}, ${name}`, async () => {
          const { page, pageErrors } = await open({ width, height });
          await reach(page);
          await page.mouse.move(width / 2, 1);            // no button raised under the pointer
          await settled(page);
          if (program === 'in a browser') {
            await page.screenshot({ path: path.join(resultsDir, `fit-${name.split(' ')[0].toLowerCase()}-${size}.png`) });
          }
          assert.deepEqual(await faults(page), [], `${size}, ${name}`);
          if (name === 'Satellites view') {
            const sizes = await satelliteSizes(page);
            const sky = SKY_AT_LEAST[size] ?? 0;
            assert.ok(sizes.sky >= sky, `sky plot ${sizes.sky}px across, at least ${sky}px`);
            const least = PARTS_AT_LEAST[size] ?? 0;
            for (const part of ['summary', 'history', 'scatter']) {
              assert.ok(sizes[part] >= least, `${part} ${sizes[part]}px across, at least ${least}px`);
            }
            assert.deepEqual(await smallLabels(page), [], `${size}: labels at least 10 px, never stretched`);
          }
          if (name === 'Site Test report') {
            assert.deepEqual(await smallLabels(page), [], `${size}: the report's labels at least 10 px, never stretched`);
            assert.deepEqual(await reportOutOfReach(page), [], `${size}: the heading row's buttons and the report's end in reach`);
          }
          assert.deepEqual(pageErrors, []);
        });
      }
    }
  });
}
