// The Satellites view in the page: opening and closing it in place of the
// card grid, the sky plot's markers where the sky puts them, the table and
// the fix summary, all read back from what is drawn after sentences went
// through the stand-in port, the read loop and the decoder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, nextFrame, nmea, setClock,
  consoleText, metrics, chart,
} from './harness/page.mjs';
import { openInProgram } from './harness/program.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The page's clock stands still, so nothing leaves the sky while a slow
// machine gets round to reading it.
const T0 = 5_000_000;

// A GSA body: mode 3, up to twelve used numbers, the DOPs, and a system ID when given.
const gsa = (talker, used, dops, system) =>
  [`${talker}GSA`, 'A', '3', ...Array.from({ length: 12 }, (_, k) => used[k] ?? ''), ...dops,
    ...(system === undefined ? [] : [system])].join(',');

async function openView(page) {
  await page.click('#satellitesBtn');
  await page.waitForFunction(() => !document.getElementById('satellitesView').hidden);
}

// What the view shows: markers, table rows and the summary.
function viewState(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    return {
      markers: [...document.querySelectorAll('#sky-plot g.sky-sat')].map((g) => `${g.dataset.sat} ${g.dataset.used}`),
      rows: [...document.querySelectorAll('#sat-table tbody tr')].map((r) => ({
        sat: r.dataset.sat, signal: r.dataset.signal, cells: [...r.cells].map((c) => c.textContent),
      })),
      summary: Object.fromEntries(['fix-mode', 'dop-p', 'dop-h', 'dop-v', 'sat-used', 'sat-systems', 'sat-bands', 'sat-band-diff']
        .map((id) => [id, document.getElementById(id).textContent])),
    };
  });
}

const EMPTY_SUMMARY = {
  'fix-mode': '-', 'dop-p': '-', 'dop-h': '-', 'dop-v': '-', 'sat-used': '0 used of 0 tracked',
  'sat-systems': '-', 'sat-bands': '-', 'sat-band-diff': '-',
};

test('the button beside the chart heading opens the view in place of the cards; it or Esc closes it, the page unchanged', async () => {
  const { page, pageErrors } = await openPage(browser);
  const layout = () => page.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
    const grid = document.querySelector('.grid-layout');
    return {
      controls: box(document.querySelector('.app-container').firstElementChild),
      cards: [...grid.children].map(box),
      console: box(document.getElementById('console')),
      chart: box(document.getElementById('signalChart')),
      metrics: box(grid.nextElementSibling),
      headings: [...grid.querySelectorAll('.card > h2')].map(box),
    };
  });
  const shown = () => page.evaluate(() => {
    const visible = (e) => e.getClientRects().length > 0;
    const button = document.getElementById('satellitesBtn');
    const view = document.getElementById('satellitesView');
    const grid = document.querySelector('.grid-layout');
    return {
      grid: visible(grid), metrics: visible(grid.nextElementSibling), view: visible(view),
      buttonInView: view.contains(button), buttonShown: visible(button),
      expanded: button.getAttribute('aria-expanded'),
    };
  });
  const CLOSED = { grid: true, metrics: true, view: false, buttonInView: false, buttonShown: true, expanded: 'false' };
  const OPEN = { grid: false, metrics: false, view: true, buttonInView: true, buttonShown: true, expanded: 'true' };

  const before = await layout();
  const placing = await page.evaluate(() => {
    const button = document.getElementById('satellitesBtn');
    const card = document.getElementById('signalChart').closest('.card');
    const heading = card.querySelector('h2');
    const words = document.createRange();
    words.selectNodeContents(heading);
    const text = words.getBoundingClientRect();
    const b = button.getBoundingClientRect();
    const h = heading.getBoundingClientRect();
    return {
      parentIsCard: button.parentElement === card,
      inHeading: heading.contains(button),
      headingText: heading.textContent,
      besideText: b.left >= text.right,
      onHeadingRow: b.top + b.height / 2 > h.top && b.top + b.height / 2 < h.bottom,
      insideCard: b.right <= card.getBoundingClientRect().right,
    };
  });
  assert.deepEqual(placing, {
    parentIsCard: true, inHeading: false, headingText: 'Satellite Signal Strength (C/No dB-Hz)',
    besideText: true, onHeadingRow: true, insideCard: true,
  });
  assert.equal(before.headings[1][3], before.headings[0][3], 'the chart heading as tall as the console heading beside it');
  assert.deepEqual(await shown(), CLOSED);

  // [how it is closed]
  for (const close of ['click', 'Escape']) {
    await page.click('#satellitesBtn');
    assert.deepEqual(await shown(), OPEN, `opened (to close by ${close})`);
    if (close === 'click') await page.click('#satellitesBtn');
    else await page.keyboard.press('Escape');
    assert.deepEqual(await shown(), CLOSED, `closed by ${close}`);
    await nextFrame(page);
    assert.deepEqual(await layout(), before, `every box as before, closed by ${close}`);
  }
  await page.keyboard.press('Escape');
  assert.deepEqual(await shown(), CLOSED, 'Esc with the view closed changes nothing');
  assert.deepEqual(pageErrors, []);
});

test('while the view is open, lines still reach the console, the chart and the metrics', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  const gga = nmea('GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,');
  const gsv = nmea('GPGSV,1,1,02,12,45,090,41,17,30,200,27');
  await send(page, gga, gsv);
  await page.waitForFunction(() => document.querySelectorAll('#sat-table tbody tr').length === 2);
  await page.click('#satellitesBtn');
  const text = await consoleText(page);
  assert.ok(text.includes(gga.trim()) && text.includes(gsv.trim()), text);
  const m = await metrics(page);
  assert.deepEqual([m.sats, m.lat, m.lon, m.hdop, m.time], ['8', '5321.6802 N', '00630.3372 W', '1.03', '09:27:51 UTC']);
  assert.deepEqual((await chart(page)).bars.map((b) => [b.label, b.text]), [['12', '41'], ['17', '27']]);
  assert.deepEqual(pageErrors, []);
});

// The page as a browser shows it, and inside the Windows program (the
// engine's own serial port; the page keeps the received bytes).
const PAGE_MODES = [
  ['in a browser', (b) => openPage(b)],
  ['in the Windows program', (b) => openInProgram(b, { hostSerial: false })],
];

for (const [mode, open] of PAGE_MODES) test(`bars added while the view is open are drawn whole once it closes, with no sentence after (${mode})`, async () => {
  const { page, pageErrors } = await open(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  // More satellites than the chart shows at once: its row scrolls sideways.
  const ids = Array.from({ length: 32 }, (_, k) => String(k < 30 ? k + 1 : 101 + k).padStart(2, '0'));
  const groups = ids.map((id, k) => `${id},${10 + k},${String(k * 11).padStart(3, '0')},${12 + k}`);
  await send(page, ...Array.from({ length: 8 }, (_, m) => nmea(`GPGSV,8,${m + 1},32,${groups.slice(m * 4, m * 4 + 4).join(',')}`)));
  // The chart, out of view, holds them to draw (chartBars: drawn, pendingBarValues: to draw).
  await page.waitForFunction(() => document.querySelectorAll('#sat-table tbody tr').length === 32
    && new Set([...chartBars.keys(), ...pendingBarValues.keys()]).size === 32);
  await nextFrame(page);
  await page.click('#satellitesBtn');
  await page.waitForFunction(() => document.getElementById('satellitesView').hidden);
  await nextFrame(page);
  await nextFrame(page);
  const chart = await page.evaluate(() => {
    const box = document.getElementById('signalChart').getBoundingClientRect();
    const scroll = document.getElementById('signalScroll');
    const row = document.getElementById('signalBars');
    return {
      range: scroll.scrollWidth - scroll.clientWidth,
      overflow: row.scrollWidth - row.clientWidth,
      labels: [...row.querySelectorAll('.bar-wrapper')].map((w) => {
        const label = w.querySelector('.sat-id');
        const l = label.getBoundingClientRect();
        const b = w.getBoundingClientRect();
        const whole = label.scrollWidth <= label.clientWidth && label.scrollHeight <= label.clientHeight
          && l.left >= b.left - 0.5 && l.right <= b.right + 0.5 && l.top >= b.top - 0.5 && l.bottom <= b.bottom + 0.5
          && l.bottom <= box.bottom && l.height > 10;
        return [label.textContent, whole || JSON.stringify({ label: l, wrapper: b, chart: box })];
      }),
    };
  });
  assert.deepEqual(chart.labels, ids.map((id) => [id, true]));
  // The chart's own scroll bar reaches the last bar.
  assert.ok(chart.overflow > 0 && Math.abs(chart.range - chart.overflow) <= 1, `scroll range ${chart.range}px for ${chart.overflow}px of bars out of view`);
  assert.deepEqual(pageErrors, []);
});

test('each marker stands at its elevation and azimuth, north up and clockwise', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  // [data-sat, elevation, azimuth, used]
  const placed = [
    ['GPS:7', 0, 0, 'true'],
    ['GPS:12', 45, 90, 'false'],
    ['GPS:15', 90, 180, 'false'],
    ['GPS:20', 30, 225, 'true'],
    ['Galileo:10', 15, 330, 'false'],
    ['SBAS:133', 60, 300, 'false'],
  ];
  await send(page,
    nmea('GPGSV,2,1,07,07,00,000,40,12,45,090,35,15,90,180,30,20,30,225,25'),
    // no elevation and azimuth, and an elevation above the zenith: no marker
    nmea('GPGSV,2,2,07,133,60,300,33,25,,,28,26,95,100,31'),
    nmea('GAGSV,1,1,01,10,15,330,38,7'),
    nmea(gsa('GP', ['07', '20'], ['1.5', '0.9', '1.2'])));
  await page.waitForFunction(() => document.querySelectorAll('#sat-table tbody tr').length === 8
    && document.querySelectorAll('#sky-plot g.sky-sat[data-used="true"]').length === 2);
  const drawn = await page.evaluate(async () => {
    await window.__drawn();
    const centre = (r) => [r.left + r.width / 2, r.top + r.height / 2];
    const horizon = document.getElementById('sky-horizon').getBoundingClientRect();
    const [cx, cy] = centre(horizon);
    return {
      radius: horizon.width / 2,
      roundHorizon: Math.abs(horizon.width - horizon.height) < 0.5,
      markers: [...document.querySelectorAll('#sky-plot g.sky-sat')].map((g) => {
        const [x, y] = centre(g.firstElementChild.getBoundingClientRect());
        return { sat: g.dataset.sat, used: g.dataset.used, dx: x - cx, dy: y - cy };
      }),
    };
  });
  assert.ok(drawn.roundHorizon && drawn.radius > 60, `a round horizon large enough to measure: ${JSON.stringify(drawn)}`);
  assert.deepEqual(drawn.markers.map((m) => m.sat).sort(), placed.map(([sat]) => sat).sort(), 'one marker per satellite with a place');
  for (const [sat, elevation, azimuth, used] of placed) {
    const marker = drawn.markers.find((m) => m.sat === sat);
    const distance = (90 - elevation) / 90 * drawn.radius;
    const a = azimuth * Math.PI / 180;
    assert.equal(marker.used, used, `${sat} used`);
    assert.ok(Math.abs(Math.hypot(marker.dx, marker.dy) - distance) <= 1, `${sat} distance ${Math.hypot(marker.dx, marker.dy)} of ${distance}`);
    assert.ok(Math.hypot(marker.dx - distance * Math.sin(a), marker.dy + distance * Math.cos(a)) <= 1,
      `${sat} at ${azimuth}°: drawn at (${marker.dx}, ${marker.dy})`);
  }
  assert.deepEqual(pageErrors, []);
});

test('two-band satellites in the table and the summary; kept after a disconnect, emptied by a new connect', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  assert.deepEqual(await viewState(page), { markers: [], rows: [], summary: EMPTY_SUMMARY }, 'nothing yet');
  await send(page,
    nmea('GPGSV,1,1,01,10,45,120,42,1'),
    nmea('GAGSV,1,1,01,10,30,200,35,1'),
    nmea('GPGSV,1,1,01,10,45,120,38,8'),
    nmea('GAGSV,1,1,01,10,30,200,40,7'),
    nmea(gsa('GN', ['10'], ['1.8', '1.0', '1.5'], '1')));
  await page.waitForFunction(() => document.getElementById('sat-used').textContent === '1 used of 2 tracked'
    && document.querySelectorAll('#sat-table tbody tr').length === 4);
  const filled = await viewState(page);
  assert.deepEqual(filled.rows, [
    { sat: 'GPS:10', signal: 'L1 C/A', cells: ['GPS', '10', 'L1 C/A', '42', '45', '120', 'Yes'] },
    { sat: 'GPS:10', signal: 'L5-Q', cells: ['', '', 'L5-Q', '38', '', '', ''] },
    { sat: 'Galileo:10', signal: 'E1', cells: ['Galileo', '10', 'E1', '40', '30', '200', ''] },
    { sat: 'Galileo:10', signal: 'E5a', cells: ['', '', 'E5a', '35', '', '', ''] },
  ]);
  assert.deepEqual(filled.markers, ['GPS:10 true', 'Galileo:10 false']);
  assert.deepEqual(filled.summary, {
    'fix-mode': '3D', 'dop-p': '1.8', 'dop-h': '1.0', 'dop-v': '1.5',
    'sat-used': '1 used of 2 tracked',
    'sat-systems': 'GPS 1/1 · Galileo 0/1',
    'sat-bands': 'L1 41.0 dB-Hz (2) · L5 36.5 dB-Hz (2)',
    'sat-band-diff': 'GPS L5 \u2212 L1 \u22124.0 dB (1) · Galileo E5a \u2212 E1 \u22125.0 dB (1)',
  });

  await disconnect(page);
  await setClock(page, T0 + 60_000);
  assert.deepEqual(await viewState(page), filled, 'kept after the disconnect, whatever the time');
  await page.click('#satellitesBtn');
  await openView(page);
  assert.deepEqual(await viewState(page), filled, 'kept when closed and opened again');
  await connect(page);
  assert.deepEqual(await viewState(page), { markers: [], rows: [], summary: EMPTY_SUMMARY }, 'a new connect starts empty');
  assert.deepEqual(pageErrors, []);
});

// A multi-band sky: twelve satellites in each of four systems, two signals each.
function fullSky() {
  const systems = [['GP', '1', '7', 1], ['GL', '1', '3', 65], ['GA', '7', '1', 1], ['GB', '1', '5', 1]];
  const out = [];
  systems.forEach(([talker, first, second, base], s) => {
    const numbers = Array.from({ length: 12 }, (_, k) => base + k);
    for (const [signal, drop] of [[first, 0], [second, 6]]) {
      for (let m = 0; m < 3; m++) {
        const groups = numbers.slice(m * 4, m * 4 + 4).map((n, k) =>
          [String(n).padStart(2, '0'), 10 + ((n * 7 + s * 13) % 80), String((n * 37 + s * 90) % 360).padStart(3, '0'), 30 + ((n + k) % 15) - drop].join(','));
        out.push(nmea([`${talker}GSV`, '3', String(m + 1), '12', ...groups, signal].join(',')));
      }
    }
    out.push(nmea(gsa('GN', numbers.slice(0, 8).map(String), ['1.2', '0.7', '1.0'], String(s + 1))));
  });
  out.push(nmea('GNGGA,092751.00,5321.6802,N,00630.3372,W,1,32,0.70,61.7,M,55.2,M,,'));
  return out;
}

test('a full sky at the window size fits without scrolling the page; the table scrolls in itself', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  await send(page, ...fullSky());
  await page.waitForFunction(() => document.querySelectorAll('#sat-table tbody tr').length === 96
    && document.getElementById('sat-used').textContent === '32 used of 48 tracked');
  await nextFrame(page);
  const fit = await page.evaluate(() => {
    const inside = (id, e = document.getElementById(id)) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight ? true : `${id}: ${JSON.stringify(r)}`;
    };
    const rows = document.querySelectorAll('#sat-table tbody tr');
    const scroll = document.querySelector('.sat-table-scroll');
    const seen = {
      pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
      sky: inside('sky-plot'),
      firstRows: [0, 1, 2].map((k) => inside(`row ${k}`, rows[k])),
      summary: inside('sat-summary'),
      history: inside('cn0-history'),
      scatter: inside('position-scatter'),
      tableInView: inside('scroll', scroll),
    };
    // Scrolled to its end, the table shows its last row inside its own box.
    const lastBefore = rows[rows.length - 1].getBoundingClientRect().bottom;
    scroll.scrollTop = scroll.scrollHeight;
    const box = scroll.getBoundingClientRect();
    const last = rows[rows.length - 1].getBoundingClientRect();
    return { ...seen, tableScrolls: lastBefore > box.bottom && last.top >= box.top && last.bottom <= box.bottom + 0.5 };
  });
  assert.deepEqual(fit, {
    pageScrolls: false, sky: true, firstRows: [true, true, true], summary: true, history: true, scatter: true,
    tableScrolls: true, tableInView: true,
  });
  assert.deepEqual(pageErrors, []);
});

// Sixty satellites bunched in the north-east quadrant: GPS, SBAS (NMEA 33-64
// under GP), GLONASS and Galileo, each with its own C/N0.
function crowdedQuadrant() {
  const groups = { GP: [], GL: [], GA: [] };
  for (let k = 0; k < 60; k++) {
    const [talker, number] = k < 20 ? ['GP', 1 + k] : k < 24 ? ['GP', 41 + k - 20] : k < 44 ? ['GL', 65 + k - 24] : ['GA', 1 + k - 44];
    const elevation = 5 + (k * 37) % 80;
    const azimuth = 3 + (k * 53) % 84;
    groups[talker].push([String(number).padStart(2, '0'), elevation, String(azimuth).padStart(3, '0'), 20 + (k * 17) % 30].join(','));
  }
  const out = [];
  for (const [talker, list] of Object.entries(groups)) {
    const messages = Math.ceil(list.length / 4);
    for (let m = 0; m < messages; m++) {
      out.push(nmea([`${talker}GSV`, messages, m + 1, list.length, ...list.slice(m * 4, m * 4 + 4)].join(',')));
    }
  }
  return out;
}

for (const [mode, open] of PAGE_MODES) test(`a crowded sky: no two labels overlap, each at least 10 px; SBAS hollow and labelled by its PRN (${mode})`, async () => {
  const { page, pageErrors } = await open(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  await send(page, ...crowdedQuadrant());
  // Every marker drawn and every label placed or left out.
  await page.waitForFunction(() => {
    const groups = document.querySelectorAll('#sky-plot g.sky-sat');
    return groups.length === 60 && skyLabels.timer === null && !frameRequested
      && [...groups].every((g) => skyLabels.places.has(g.dataset.sat));
  });
  const sky = await page.evaluate(() => {
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    return [...document.querySelectorAll('#sky-plot g.sky-sat')].map((g) => {
      const mark = g.firstElementChild;
      const label = document.querySelector(`#sky-plot .sky-labels text[data-sat="${g.dataset.sat}"]`);
      const shown = label.getClientRects().length > 0;
      return {
        sat: g.dataset.sat,
        shape: mark.localName,
        // in the marker's own units: its centre and a point of its edge
        centreFilled: mark.isPointInFill(new DOMPoint(0, 0)),
        edgeFilled: mark.isPointInFill(new DOMPoint(3.5, 0)),
        mark: box(mark),
        label: shown ? box(label) : null,
        text: label.textContent,
        px: parseFloat(getComputedStyle(label).fontSize) * label.getScreenCTM().a,
      };
    });
  });
  const overlap = (p, q) => p.left < q.right && q.left < p.right && p.top < q.bottom && q.top < p.bottom;
  const labelled = sky.filter((s) => s.label);
  assert.ok(labelled.length >= 30, `${labelled.length} of 60 labels shown`);
  for (const s of labelled) {
    assert.ok(s.px >= 10, `${s.sat}: label drawn at ${s.px} px`);
    for (const other of sky) {
      if (other === s) continue;
      assert.ok(!(other.label && overlap(s.label, other.label)), `labels of ${s.sat} and ${other.sat} overlap`);
    }
  }
  const sbas = sky.filter((s) => s.sat.startsWith('SBAS:'));
  const glonass = sky.filter((s) => s.sat.startsWith('GLONASS:'));
  assert.deepEqual(sbas.map((s) => [s.sat, s.text]), [['SBAS:128', '128'], ['SBAS:129', '129'], ['SBAS:130', '130'], ['SBAS:131', '131']]);
  assert.ok(sbas.every((s) => !s.centreFilled && s.edgeFilled), 'SBAS: a hollow square');
  assert.ok(glonass.length === 20 && glonass.every((s) => s.centreFilled && s.shape !== 'path'), 'GLONASS: a full square');
  assert.deepEqual(pageErrors, []);
});

test('five satellites at one place: the four strongest labels take the four sides, the weakest gives way', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await openView(page);
  await send(page,
    nmea('GPGSV,2,1,05,03,45,045,31,08,45,045,44,11,45,045,22,17,45,045,38'),
    nmea('GPGSV,2,2,05,22,45,045,27'));
  await page.waitForFunction(() => {
    const groups = document.querySelectorAll('#sky-plot g.sky-sat');
    return groups.length === 5 && skyLabels.timer === null && !frameRequested
      && [...groups].every((g) => skyLabels.places.has(g.dataset.sat));
  });
  const sides = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#sky-plot g.sky-sat')].map((g) => {
    const label = document.querySelector(`#sky-plot .sky-labels text[data-sat="${g.dataset.sat}"]`);
    if (label.getClientRects().length === 0) return [g.dataset.sat, 'none'];
    const l = label.getBoundingClientRect();
    const m = g.firstElementChild.getBoundingClientRect();
    const side = l.left >= m.right ? 'right' : l.right <= m.left ? 'left' : l.bottom <= m.top ? 'above' : l.top >= m.bottom ? 'below' : 'over';
    return [g.dataset.sat, side];
  })));
  assert.deepEqual(sides, { 'GPS:8': 'right', 'GPS:17': 'left', 'GPS:3': 'above', 'GPS:22': 'below', 'GPS:11': 'none' });
  assert.deepEqual(pageErrors, []);
});
