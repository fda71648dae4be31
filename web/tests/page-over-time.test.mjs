// The Satellites view's panes over time, in the page: the signal history
// sampled once a second of the page clock (driven here second by second) and
// the position scatter with its CEP circles, read back from what is drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, nmea, setClock } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 7_000_000;   // a whole second of the page clock
const SECOND0 = T0 / 1000;

async function openView(page) {
  await page.click('#satellitesBtn');
  await page.waitForFunction(() => !document.getElementById('satellitesView').hidden);
}

// Moves the page clock to second k after T0 and waits for its sample.
async function tick(page, k) {
  await page.evaluate((t) => { window.__now = t; }, T0 + k * 1000);
  await page.waitForFunction((s) => signalHistory.latest()?.second === s, SECOND0 + k);
}

// Sends the sentences and waits until the sky holds the given C/N0 values
// (every signal's, in the table's order).
async function sendSky(page, sentences, cn0s) {
  await send(page, ...sentences);
  await page.waitForFunction((want) => JSON.stringify(satelliteModel.snapshot().satellites
    .flatMap((s) => s.signals.map((g) => g.cn0))) === want, JSON.stringify(cn0s));
}

// One GPS sky: L1 C/A of each number in l1, L5-I of each in l5 ({ number: cn0 }).
function sky(l1, l5) {
  const series = (values, signal) => {
    const groups = Object.entries(values).map(([n, cn0]) => `${n.padStart(2, '0')},40,100,${cn0}`);
    const total = Math.ceil(groups.length / 4);
    return Array.from({ length: total }, (_, m) =>
      nmea(['GPGSV', total, m + 1, groups.length, ...groups.slice(m * 4, m * 4 + 4), signal].join(',')));
  };
  return [...series(l1, '1'), ...series(l5, '7')];
}

// Every history path as its points ([x, y] in the plot's units) and the
// plot's frame from its grid: x of its right edge, y of 0 and 55 dB-Hz.
function history(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    const plot = document.getElementById('cn0-history');
    const points = (d) => [...d.matchAll(/[ML]\s*([-\d.]+)[ ,]([-\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
    const grid = [...plot.querySelectorAll('line.history-grid')];
    const ys = grid.map((l) => Number(l.getAttribute('y1')));
    return {
      paths: Object.fromEntries([...plot.querySelectorAll('path.history-line')].map((p) => [p.dataset.band, points(p.getAttribute('d'))])),
      breaks: Object.fromEntries([...plot.querySelectorAll('path.history-line')].map((p) => [p.dataset.band, (p.getAttribute('d').match(/M/g) ?? []).length])),
      usedScale: Number(plot.querySelector('path[data-band="used"]').dataset.scale),
      right: Math.max(...grid.map((l) => Number(l.getAttribute('x2')))),
      zero: Math.max(...ys),
      full: Math.min(...ys),
      now: document.getElementById('cn0-now').textContent,
    };
  });
}

test('the history: one line per band seen, each ending at its last value; a skipped second is a gap', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0 - 1000);
  await connect(page);
  await tick(page, -1);
  await openView(page);
  // [second, L1 by number, L5 by number]; the bands' means take the four
  // strongest signals. Second 3 is never sampled.
  const seconds = [
    [0, { 1: 30, 2: 31 }, {}],
    [1, { 1: 40, 2: 41, 3: 20 }, { 1: 25 }],
    [2, { 1: 45, 2: 40, 3: 35, 4: 30, 5: 20 }, { 1: 33, 2: 28 }],
    [4, { 1: 50, 2: 44, 3: 42, 4: 44, 5: 0 }, { 1: 12, 3: 30 }],
  ];
  const used = nmea(['GPGSA', 'A', '3', '01', '02', '03', ...Array(9).fill(''), '1.6', '0.9', '1.3'].join(','));
  for (const [k, l1, l5] of seconds) {
    const cn0s = Object.keys({ ...l1, ...l5 }).sort((a, b) => a - b)
      .flatMap((n) => [l1[n], l5[n]].filter((v) => v !== undefined));
    await sendSky(page, [...sky(l1, l5), ...(k === 1 ? [used] : [])], cn0s);
    await tick(page, k);
  }
  const drawn = await history(page);
  assert.deepEqual(Object.keys(drawn.paths).filter((band) => drawn.paths[band].length), ['L1', 'L5', 'used'], 'no L2 line');
  assert.deepEqual(drawn.breaks, { L1: 2, L2: 0, L5: 2, used: 2 }, 'a gap at second 3');
  // [band, its last value, the scale's top]
  const ends = [['L1', (50 + 44 + 44 + 42) / 4, 55], ['L5', (30 + 12) / 2, 55], ['used', 3, drawn.usedScale]];
  for (const [band, value, top] of ends) {
    const [x, y] = drawn.paths[band].at(-1);
    assert.ok(Math.abs(x - drawn.right) < 0.1, `${band}: the latest second at the right edge (${x})`);
    const want = drawn.zero + (drawn.full - drawn.zero) * value / top;
    assert.ok(Math.abs(y - want) <= 0.05, `${band}: ${value} drawn at y ${y}, not ${want}`);
  }
  assert.equal(drawn.paths.L1.length, 4, 'one point a second sampled');
  assert.equal(drawn.now, 'L1 45.0 · L5 21.0 dB-Hz · 3 used');
  assert.deepEqual(pageErrors, []);
});

test('signals of ID 0 ("all signals") are L1 in the history', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0 - 1000);
  await connect(page);
  await tick(page, -1);
  await openView(page);
  await sendSky(page, [nmea('GPGSV,1,1,03,01,40,100,41,02,40,100,36,03,40,100,30,0')], [41, 36, 30]);
  await tick(page, 0);
  const drawn = await history(page);
  assert.equal(drawn.now, 'L1 35.7 dB-Hz');
  assert.equal(drawn.paths.L1.length, 1);
  assert.deepEqual(pageErrors, []);
});

// A GGA body at east and north metres from 53°21.6802' N 6°30.3372' W.
function fixAt(east, north, altitude, quality = 1) {
  const lat = 53 + 21.6802 / 60;
  const metresPerDegree = 6371008.8 * Math.PI / 180;
  const latitude = lat + north / metresPerDegree;
  const longitude = 6 + 30.3372 / 60 - east / (metresPerDegree * Math.cos(lat * Math.PI / 180));
  const dm = (deg, width) => `${String(Math.floor(deg)).padStart(width, '0')}${((deg % 1) * 60).toFixed(7).padStart(10, '0')}`;
  return nmea(`GPGGA,092751.00,${dm(latitude, 2)},N,${dm(longitude, 3)},W,${quality},08,1.0,${altitude},M,55.2,M,,`);
}

// The scatter as drawn: its text, the circles' radii in metres by the drawn
// scale, and its points in metres.
function scatter(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    const points = document.querySelector('#position-scatter path.scatter-points');
    const scale = Number(points.dataset.pxPerMetre);
    const r = (id) => Number(document.getElementById(id).getAttribute('r'));
    return {
      text: document.getElementById('scatter-stats').textContent,
      cep50: r('scatter-cep50') / scale,
      cep95: r('scatter-cep95') / scale,
      points: [...points.getAttribute('d').matchAll(/M([-\d.]+) ([-\d.]+)/g)]
        .map((m) => [Number(m[1]) / scale, -Number(m[2]) / scale]),
    };
  });
}

test('the scatter: CEP circles at the figures of its text, quality 0 left out, Reset empties it', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0 - 1000);
  await connect(page);
  await tick(page, -1);
  await openView(page);
  // [east, north, altitude]: the mean is the centre; distances 0, 2, 2, 6, 6.
  const fixes = [[0, 0, 60], [2, 0, 62], [-2, 0, 58], [0, 6, 61], [0, -6, 59]];
  const sentences = fixes.map(([e, n, a]) => fixAt(e, n, a));
  await send(page, ...sentences.slice(0, 4), fixAt(500, 500, 90, 0), sentences[4]);
  await page.waitForFunction(() => positionScatter.stats().n === 5);
  await tick(page, 1);
  const drawn = await scatter(page);
  assert.equal(drawn.text, '5 fixes · CEP50 2.00 m · CEP95 6.00 m · altitude ± 1.41 m');
  const [, cep50, cep95] = drawn.text.match(/CEP50 ([\d.]+) m · CEP95 ([\d.]+) m/).map(Number);
  assert.ok(Math.abs(drawn.cep50 - cep50) <= 0.005 && Math.abs(drawn.cep95 - cep95) <= 0.005,
    `circles of ${drawn.cep50} and ${drawn.cep95} m`);
  assert.equal(drawn.points.length, fixes.length);
  drawn.points.forEach(([e, n], k) => {
    assert.ok(Math.hypot(e - fixes[k][0], n - fixes[k][1]) < 0.1, `fix ${k} drawn at ${e}, ${n} m`);
  });

  await page.click('#scatterResetBtn');
  await page.waitForFunction(() => document.getElementById('scatter-stats').textContent.startsWith('0 fixes'));
  const empty = await scatter(page);
  assert.deepEqual([empty.text, empty.cep50, empty.cep95, empty.points],
    ['0 fixes · CEP50 - m · CEP95 - m · altitude ± - m', 0, 0, []]);
  assert.deepEqual(pageErrors, []);
});

test('opened after a disconnect, the view shows the history and scatter of the last connection', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0 - 1000);
  await connect(page);
  await tick(page, -1);
  await sendSky(page, [...sky({ 1: 40 }, { 1: 30 }), fixAt(0, 0, 60), fixAt(0, 4, 60)], [40, 30]);
  await tick(page, 0);
  await disconnect(page);
  await openView(page);
  const drawn = await history(page);
  assert.equal(drawn.now, 'L1 40.0 · L5 30.0 dB-Hz');
  assert.deepEqual([drawn.paths.L1.length, drawn.paths.L5.length], [1, 1]);
  assert.equal((await scatter(page)).text, '2 fixes · CEP50 2.00 m · CEP95 2.00 m · altitude ± 0.00 m');
  assert.deepEqual(pageErrors, []);
});
