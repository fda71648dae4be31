// The Site Test's model in a bare context, with small hand-worked streams:
// receiver seconds, C/N0 per band, grades and verdicts, blocked cells,
// position figures, UBX values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteTest, nmea, gga, rmc } from './harness/site-test.mjs';

const { createSiteTest } = loadSiteTest();
const plain = (value) => JSON.parse(JSON.stringify(value));
const T0 = 10 * 3600;   // 10:00:00

// A test fed `seconds` (an array of arrays of sentences), then stopped.
function run(seconds, { minutes = 0, start = {} } = {}) {
  const site = createSiteTest({ minutes });
  site.start(start);
  for (const sentences of seconds) for (const s of sentences) site.feedSentence(s);
  site.stop();
  return site;
}

test('receiver seconds: 10 Hz counted once (its last epoch stands), gaps without a fix, midnight, time going back', () => {
  // 10 Hz: nine epochs without a fix, the last of the second with one.
  const tenHz = [0, 1, 2].map((k) => Array.from({ length: 10 }, (_, e) =>
    gga(T0 + k, { fraction: `${e}0`, quality: e === 9 ? 1 : 0 })));
  let s = run(tenHz).summary();
  assert.equal(s.seconds, 3);
  assert.equal(s.fix3dSeconds, 3);

  // 10:00:00, then nothing until 10:00:03: two seconds without a fix.
  s = run([[gga(T0)], [gga(T0 + 3)]]).summary();
  assert.deepEqual([s.seconds, s.fixSeconds, s.texts['report-availability']],
    [4, 2, '3D fix 50.0 % · 2D 0.0 % · no fix 50.0 % of 4 s']);

  // GGA only across midnight: one day later, no gap.
  s = run([86398, 86399, 0, 1].map((t) => [gga(t)])).summary();
  assert.deepEqual([s.seconds, s.segments, s.startUtc, s.endUtc], [4, 1, '23:59:58Z', '00:00:01Z']);

  // With RMC's date: the date goes on at midnight, whichever comes first.
  s = run([[gga(86399), rmc(86399, '181226')], [gga(0), rmc(0, '191226')], [gga(1), rmc(1, '191226')]]).summary();
  assert.deepEqual([s.seconds, s.startUtc, s.endUtc], [3, '2026-12-18T23:59:59Z', '2026-12-19T00:00:01Z']);

  // A recording looped: time goes back, a new segment begins; never a negative duration.
  s = run([0, 1, 2, 3, 4, 2, 3, 4].map((k) => [gga(T0 + k)])).summary();
  assert.deepEqual([s.seconds, s.segments, s.fix3dSeconds], [8, 2, 8]);

  // The second already begun when the test starts belongs to before it.
  const site = createSiteTest({});
  site.feedSentence(gga(T0, { quality: 0 }));
  site.start({});
  for (const k of [1, 2]) site.feedSentence(gga(T0 + k));
  site.stop();
  assert.deepEqual([site.summary().seconds, site.summary().texts['report-ttff']], [2, 'Fix held from the start']);
});

test('a timed test ends by itself; progress reads elapsed, seconds with a fix and the 3D share', () => {
  const site = createSiteTest({ minutes: 1 });
  site.start({});
  for (let k = 0; k < 70; k++) {
    site.feedSentence(gga(T0 + k, { quality: k < 10 ? 0 : 1 }));
    if (k === 30) assert.equal(site.progress().text, '0:30 of 1:00 · 20 s with a fix · 3D fix 66.7 %');
  }
  assert.deepEqual(plain(site.progress()), {
    seconds: 60, durationSeconds: 60, fixSeconds: 50, fix3dPercent: (100 * 50) / 60, running: false, finished: true,
    text: '1:00 of 1:00 · 50 s with a fix · 3D fix 83.3 %',
  });
  const open = createSiteTest({ minutes: 0 });
  open.start({});
  for (let k = 0; k <= 3725; k++) open.feedSentence(gga(T0 + k));
  assert.equal(open.progress().text, '1:02:05 · 3,725 s with a fix · 3D fix 100.0 %');
});

test('time to first fix: from the start, from the cold start, held, never', () => {
  const cases = [
    [{}, [0, 0, 0, 1, 1], 'Time to first fix 3 s from the start of the test', 3],
    [{}, [1, 1, 0, 1], 'Fix held from the start', null],
    [{ cold: true }, [1, 1, 0, 0, 0, 1, 1], 'Time to first fix 5 s after the cold start', 5],
    [{ cold: true }, [0, 0, 1], 'Time to first fix 2 s after the cold start', 2],
    [{}, [0, 0, 0], 'No fix in 3 s', null],
  ];
  for (const [start, fixes, text, ttff] of cases) {
    const s = run(fixes.map((q, k) => [gga(T0 + k, { quality: q })]), { start }).summary();
    assert.deepEqual([s.texts['report-ttff'], s.ttffSeconds], [text, ttff], JSON.stringify(fixes));
  }
});

// One second of a sky: GSV per talker and signal ID, GSA per system.
function skySecond(t, sats, { gsa = true, mode = 3, pdop = '1.60', hdop = '0.90', vdop = '1.30' } = {}) {
  const out = [gga(t)];
  const groups = new Map();
  for (const s of sats) {
    const key = `${s.talker ?? 'GP'}:${s.sig ?? ''}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  for (const [key, list] of groups) {
    const [talker, sig] = key.split(':');
    for (let m = 0; m * 4 < list.length; m++) {
      const total = Math.ceil(list.length / 4);
      const body = list.slice(m * 4, m * 4 + 4).map((s) => `,${s.n},${s.el},${s.az},${s.cn0 ?? ''}`).join('');
      out.push(nmea(`${talker}GSV,${total},${m + 1},${list.length}${body}${sig === '' ? '' : ',' + sig}`));
    }
  }
  if (gsa) {
    const used = [...new Set(sats.filter((s) => s.used).map((s) => s.n))];
    out.push(nmea(`GPGSA,A,${mode},${[...used, ...Array(12).fill('')].slice(0, 12).join(',')},${pdop},${hdop},${vdop}`));
  }
  return out;
}

test('C/N0 per band: the four strongest used signals each second, the median over the test', () => {
  // GPS L1 (ID 1) and L5 (ID 7); satellite 9 is strong but not used.
  const second = (t, l1, l5) => skySecond(t, [
    ...l1.map((cn0, k) => ({ n: k + 1, el: 40, az: 100, cn0, sig: '1', used: true })),
    { n: 9, el: 40, az: 100, cn0: 55, sig: '1', used: false },
    ...l5.map((cn0, k) => ({ n: k + 1, el: 40, az: 100, cn0, sig: '7', used: true })),
  ]);
  const site = run([
    second(T0, [40, 41, 42, 43, 20], [30, 31]),      // L1 (40+41+42+43)/4 = 41.5, L5 30.5
    second(T0 + 1, [44, 44, 44, 44, 44], [36]),       // 44, 36
    second(T0 + 2, [30, 30, 30, 31, 10], [33, 33, 33]), // 30.25, 33
  ]);
  const s = site.summary();
  assert.deepEqual(plain(s.cn0), [
    { band: 'L1', median: 41.5, grade: 'Good' },
    { band: 'L5', median: 33, grade: 'Poor' },
  ]);
  assert.equal(s.texts['report-cn0'], 'L1 41.5 dB-Hz Good · L5 33.0 dB-Hz Poor');
  const bands = [];
  site.forEachEpoch((e) => bands.push([e.bands.L1, e.bands.L5]));
  assert.deepEqual(bands, [[41.5, 30.5], [44, 36], [30.25, 33]]);

  // A receiver that says nothing of what it uses: every tracked signal counts.
  const s2 = run([skySecond(T0, [40, 41, 42, 43, 55].map((cn0, k) => ({ n: k + 1, el: 40, az: 100, cn0, sig: '1' })), { gsa: false })]).summary();
  assert.equal(s2.cn0[0].median, (55 + 43 + 42 + 41) / 4);
});

test('grades at 34.9, 35, 40 and 45 and the verdict with every failed rule, its figure and its limit', () => {
  const cases = [
    ['34.9', 'Poor', 'Poor site', ['L1 C/N0 median 34.9 dB-Hz: below 35']],
    ['35', 'Marginal', 'Usable with limits', ['L1 C/N0 median 35.0 dB-Hz: below 40']],
    ['39.9', 'Marginal', 'Usable with limits', ['L1 C/N0 median 39.9 dB-Hz: below 40']],
    ['40', 'Good', 'Good site', []],
    ['45', 'Excellent', 'Good site', []],
  ];
  for (const [cn0, grade, verdict, reasons] of cases) {
    const stream = [0, 1, 2].map((k) => skySecond(T0 + k, [{ n: 1, el: 40, az: 100, cn0, used: true }]));
    const s = run(stream).summary();
    assert.deepEqual([s.cn0[0].grade, s.verdict, plain(s.reasons)], [grade, verdict, reasons], cn0);
  }
  // 3D fix and HDOP: 2D in 1 of 10 seconds (90.0 %: usable), HDOP 95 % 2.6 (poor).
  const stream = Array.from({ length: 10 }, (_, k) => skySecond(T0 + k, [{ n: 1, el: 40, az: 100, cn0: 45, used: true }],
    { mode: k === 0 ? 2 : 3, hdop: k === 9 ? '2.60' : '1.00' }));
  const s = run(stream).summary();
  assert.equal(s.texts['report-availability'], '3D fix 90.0 % · 2D 10.0 % · no fix 0.0 % of 10 s');
  assert.equal(s.texts['report-dop'], 'HDOP median 1.00 · 95 % 2.60 · PDOP median 1.60 · 95 % 1.60');
  assert.deepEqual([s.verdict, plain(s.reasons)], ['Poor site', ['3D fix 90.0 % of the time: below 99 %', 'HDOP 95 % 2.60: above 2.5']]);
});

test('blocked cells: in view at 15° or more, never with a C/N0; the share of the crossed sky and where most is', () => {
  const stream = [0, 1].map((k) => skySecond(T0 + k, [
    { n: 1, el: 35, az: 50, cn0: null },               // cell 45-60°, 30-40°: blocked (NE)
    { n: 2, el: 33, az: 59, cn0: null },               // the same cell
    { n: 3, el: 12, az: 200, cn0: null },              // below 15°: neither crossed nor blocked
    { n: 4, el: 55, az: 200, cn0: k === 0 ? null : 44, used: true },  // tracked once: not blocked
    { n: 5, el: 75, az: 300, cn0: 38, used: true },
  ]));
  const s = run(stream).summary();
  const cells = plain(s.sky.cells).map((c) => [c.azimuth, c.elevation, c.median, c.blocked]);
  assert.deepEqual(cells, [[45, 30, null, true], [195, 50, 44, false], [300, 70, 38, false]]);
  const area = (el) => (Math.sin(((el + 10) * Math.PI) / 180) - Math.sin((el * Math.PI) / 180)) / 24;
  const crossed = area(30) + area(50) + area(70);
  assert.ok(Math.abs(s.sky.blockedPercent - (100 * area(30)) / crossed) < 1e-9);
  assert.ok(Math.abs(s.sky.crossedPercent - (100 * crossed) / (1 - Math.sin(Math.PI / 12))) < 1e-9);
  assert.equal(s.texts['report-sky-coverage'],
    `Satellites crossed ${Math.round(s.sky.crossedPercent)} % of the sky above 15° · ` +
    `${Math.round(s.sky.blockedPercent)} % of that blocked, most in NE 30–40°`);
  assert.ok(s.reasons.includes(`Blocked ${Math.round(s.sky.blockedPercent)} % of the sky crossed: above 25 %`));
});

test('band difference: per satellite the median of its two bands, then the median over the system', () => {
  // Satellite: [L1, L5] per second.
  const sats = { 1: [[40, 34], [40, 34], [41, 36]], 2: [[45, 40], [45, 39], [45, 40]], 3: [[30, 38], [30, 38], [30, 39]] };
  const stream = [0, 1, 2].map((k) => skySecond(T0 + k, Object.entries(sats).flatMap(([n, list]) => [
    { n, el: 50, az: 10, cn0: list[k][0], sig: '1', used: true },
    { n, el: 50, az: 10, cn0: list[k][1], sig: '7', used: true },
  ])));
  const s = run(stream).summary();
  // Satellite medians -6, -5 and +8: the median over them, -5.
  assert.deepEqual(plain(s.bandDiffs), [{ system: 'GPS', band: 'L5', reference: 'L1', median: -5, satellites: 3 }]);
  assert.equal(s.texts['report-band-diff'], 'GPS L5 \u2212 L1 \u22125.0 dB (3)');
});

test('position: nearest-rank CEP50 and CEP95, 2DRMS, vertical percentiles; against a known position, the mean offset and bearing', () => {
  const R = 6371008.8;
  const lat0 = 48.1;
  const lon0 = 11.5;
  const dLat = (m) => ((m / R) * 180) / Math.PI;
  const dLon = (m) => dLat(m) / Math.cos((lat0 * Math.PI) / 180);
  // North and east offsets in pairs, so the mean is the centre: distances 1,1,2,2,...,5,5.
  const points = [[1, 0], [-1, 0], [0, 2], [0, -2], [3, 0], [-3, 0], [0, 4], [0, -4], [5, 0], [-5, 0]];
  const heights = [0.5, -0.5, 1, -1, 1.5, -1.5, 2, -2, 2.5, -2.5];
  const stream = points.map(([n, e], k) => [gga(T0 + k, { lat: lat0 + dLat(n), lon: lon0 + dLon(e), alt: 100 + heights[k] })]);
  // The known position 3 m south and 4 m west of the centre, 1 m lower.
  const known = { lat: lat0 - dLat(3), lon: lon0 - dLon(4), height: 99 };
  const s = run(stream, { start: { known } }).summary();
  const near = (a, b, tol = 0.002) => Math.abs(a - b) < tol;
  assert.ok(near(s.position.cep50, 3) && near(s.position.cep95, 5), JSON.stringify(s.position));
  assert.ok(near(s.position.drms2, 2 * Math.sqrt(11)));
  assert.ok(near(s.position.vertical50, 1.5) && near(s.position.vertical95, 2.5));
  assert.equal(s.texts['report-position'],
    'CEP50 3.0 m · CEP95 5.0 m · 2DRMS 6.6 m · vertical 50 % 1.5 m · 95 % 2.5 m (around the mean position)');
  // Against the known position: distances from it, heights against 99 m (0.5 m to 3.5 m off).
  assert.ok(near(s.positionKnown.offset, 5) && s.positionKnown.bearing === 53, JSON.stringify(s.positionKnown));
  assert.ok(near(s.positionKnown.vertical50, 1.5) && near(s.positionKnown.vertical95, 3.5));
  // Distances from it 3, 3.61, 4, 4.47, 4.47, 5.66, 6.71, 7.21, 8.54, 8.94; squares summing to 360.
  assert.equal(s.texts['report-position-known'],
    'CEP50 4.5 m · CEP95 8.9 m · 2DRMS 12.0 m · vertical 50 % 1.5 m · 95 % 3.5 m · mean 5.0 m towards 53° (against the known position)');
});

test('UBX: NAV-PVT gives the seconds and the fix, NAV-SAT the used count and the sky, NAV-SIG the signals, NAV-DOP the DOP', () => {
  const site = createSiteTest({});
  site.start({});
  const utc = (s) => ({ year: 2026, month: 12, day: 18, hour: 10, minute: 0, second: s, nano: 0, dateValid: true, timeValid: true, fullyResolved: true });
  for (let k = 0; k < 3; k++) {
    for (const tenth of [0, 1]) {   // two epochs a second
      site.feedUbx({ kind: 'nav-pvt', utc: utc(k), fixType: k === 0 && tenth === 0 ? 0 : 3, gnssFixOk: true, diffSoln: false,
        carrierSolution: 'none', satellitesUsed: 3, latitude: 48.1, longitude: 11.5, heightMsl: 500, pDop: 9.9 });
    }
    site.feedUbx({ kind: 'nav-sat', iTOW: 0, satellites: [
      { system: 'GPS', number: 5, cno: 45, elevation: 60, azimuth: 90, used: true },
      { system: 'GPS', number: 6, cno: 40, elevation: 20, azimuth: 270, used: true },
      { system: 'Galileo', number: 7, cno: 0, elevation: 30, azimuth: 10, used: false },
    ] });
    site.feedUbx({ kind: 'nav-sig', iTOW: 0, signals: [
      { system: 'GPS', number: 5, signal: '1', cno: 45, used: true },
      { system: 'GPS', number: 5, signal: '7', cno: 39, used: true },
      { system: 'GPS', number: 6, signal: '1', cno: 40, used: true },
      { system: 'GPS', number: 6, signal: '7', cno: 36, used: false },
    ] });
    site.feedUbx({ kind: 'nav-dop', iTOW: 0, pDop: 1.4, vDop: 1.1, hDop: 0.9 });
    site.feedUbx({ malformed: 'NAV-SAT', reason: 'short' });
  }
  site.stop();
  const s = site.summary();
  assert.deepEqual([s.seconds, s.fix3dSeconds, s.startUtc], [3, 3, '2026-12-18T10:00:00Z']);
  assert.equal(s.texts['report-used'], 'Satellites used: min 2 · median 2 · max 2');
  assert.equal(s.texts['report-dop'], 'HDOP median 0.90 · 95 % 0.90 · PDOP median 1.40 · 95 % 1.40');
  assert.equal(s.texts['report-cn0'], 'L1 42.5 dB-Hz Good · L5 39.0 dB-Hz Marginal');
  // Satellite 5 -6, satellite 6 -4 (its L5 tracked, not used): the lower of the two middle values.
  assert.equal(s.texts['report-band-diff'], 'GPS L5 \u2212 L1 \u22126.0 dB (2)');
  assert.deepEqual(plain(s.sky.cells.filter((c) => c.blocked).map((c) => [c.azimuth, c.elevation])), [[0, 30]]);
  const rows = [];
  site.forEachSignal((g) => rows.push(`${g.system} ${g.number} ${g.signal} ${g.band} ${g.cn0} ${g.used}`));
  assert.deepEqual(rows.slice(0, 5), ['GPS 5 L1 C/A L1 45 true', 'GPS 5 L5-I L5 39 true', 'GPS 6 L1 C/A L1 40 true',
    'GPS 6 L5-I L5 36 false', 'Galileo 7  L1 null false']);   // no signal of its own: an unnamed L1
});

test('bad input is ignored; memory stays bounded: 24 hours of epochs, 2 hours of signal rows', () => {
  const site = createSiteTest({});
  site.start({});
  const junk = ['', '$', 'garbage', '$GNGGA', '$GNGGA,99,,,', gga(T0).replace(/\*..$/, '*00'), '$GNRMC,1000,A',
    '$GPGSV,1,1,01,05,xx,yy,zz*00', null, 42, { kind: 'nav-pvt' }];
  for (const j of junk) {
    site.feedSentence(j);
    site.feedUbx(j);
  }
  assert.equal(site.summary().seconds, 0);

  // 2 hours and 10 seconds with one signal a second.
  const long = createSiteTest({});
  long.start({});
  const start = 3600;
  long.feedSentence(rmc(start, '181226'));
  for (let k = 0; k < 7210; k++) for (const s of skySecond(start + k, [{ n: 1, el: 40, az: 100, cn0: 40, used: true }])) long.feedSentence(s);
  long.feedSentence(gga(start + 7210));
  let s = long.summary();
  assert.equal(s.signalRowsKept, 7200);
  assert.equal(s.texts['report-signals-cut'], 'The signal table holds the last 2 hours, from 2026-12-18T01:00:10Z.');
  // Then nothing until a day and 20 s after the start: seconds without a fix, in the same ring.
  long.feedSentence(rmc(start + 86419, '191226'));
  long.stop();
  s = long.summary();
  assert.deepEqual([s.seconds, s.epochsKept, s.segments], [86420, 86400, 1]);
  let first = null;
  long.forEachEpoch((e) => { first ??= e.utc; });
  assert.equal(first, '2026-12-18T01:00:20Z');
});
