// The signal history and position scatter models (src/over-time-model.js),
// run in a bare context: no window, no document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const modelPath = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'src', 'over-time-model.js');
const code = readFileSync(modelPath, 'utf8');
const { createSignalHistory, createPositionScatter, scatterStatsText } = vm.runInContext(
  `${code}\n({ createSignalHistory, createPositionScatter, scatterStatsText })`, vm.createContext({}));

// Objects made in the other context, as plain data of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

// One minute of arc on the model's sphere: 6371008.8 m × π / 10800 = 1853.2513 m.
const ARC_MINUTE_M = (6371008.8 * Math.PI) / 10800;

function withChecksum(body) {
  let sum = 0;
  for (const ch of body) sum ^= ch.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
}
const gga = (lat, ns, lon, ew, quality = '1', altitude = '61.7') =>
  withChecksum(`GPGGA,092751.00,${lat},${ns},${lon},${ew},${quality},08,1.03,${altitude},M,55.2,M,,`);

// "ddmm.mmmmmmmm" (digits 2) or "dddmm.mmmmmmmm" (digits 3) for a positive angle in degrees.
function ddmm(degrees, digits) {
  const whole = Math.floor(degrees);
  return `${String(whole).padStart(digits, '0')}${((degrees - whole) * 60).toFixed(8).padStart(11, '0')}`;
}

// ---- Signal history ----

test('each band is the mean of its four strongest C/N0 values; none is a gap', () => {
  const rows = [
    ['four of five, strongest first whatever the order',
      [45, 20, 40, 30, 38].map((cn0) => ({ band: 'L1', cn0 })),
      // (45 + 40 + 38 + 30) / 4 = 153 / 4
      { L1: 38.25 }],
    ['fewer than four: their mean; null and 0 are no value',
      [{ band: 'L5', cn0: 36 }, { band: 'L5', cn0: null }, { band: 'L5', cn0: 30 }, { band: 'L5', cn0: 0 }],
      // (36 + 30) / 2
      { L5: 33 }],
    ['bands apart, a band without values absent, unknown bands and junk ignored',
      [{ band: 'L1', cn0: 41 }, { band: 'L2', cn0: null }, { band: 'L5', cn0: 35 }, { band: 'L1', cn0: 44 },
        { band: 'E6', cn0: 50 }, { band: 'L5', cn0: 'x' }, null, { band: 'L1', cn0: NaN }],
      // L1 (41 + 44) / 2, L5 35 alone
      { L1: 42.5, L5: 35 }],
    ['no signals at all', [], {}],
    ['not a list', 'garbage', {}],
  ];
  for (const [name, signals, expected] of rows) {
    const history = createSignalHistory();
    assert.equal(history.sample(7, signals, 9), true, name);
    assert.deepEqual(plain(history.latest()), { second: 7, bands: expected, used: 9 }, name);
  }
});

test('a second that was not sampled is a gap, and a band without values that second breaks its line', () => {
  const history = createSignalHistory();
  history.sample(10, [{ band: 'L1', cn0: 40 }], 8);
  history.sample(11, [{ band: 'L1', cn0: 41 }, { band: 'L5', cn0: 30 }], 9);
  history.sample(12, [], null);
  history.sample(14, [{ band: 'L1', cn0: 43 }], 10);
  assert.deepEqual(plain(history.series()), {
    seconds: [10, 11, 12, 13, 14],
    bands: { L1: [40, 41, null, null, 43], L5: [null, 30, null, null, null] },
    used: [8, 9, null, null, 10],
  });
});

test('the history keeps the last 900 seconds, forgets them on reset, and restarts when the clock goes back', () => {
  const history = createSignalHistory();
  for (let second = 0; second < 1000; second += 1) history.sample(second, [{ band: 'L2', cn0: second }], second % 13);
  let series = history.series();
  assert.equal(series.seconds.length, 900);
  assert.equal(series.seconds[0], 100);
  assert.equal(series.seconds[899], 999);
  // second 0 has no C/N0 (0 is no value); every kept second holds its own value
  assert.ok(series.bands.L2.every((value, k) => value === series.seconds[k]));
  assert.ok(series.used.every((value, k) => value === series.seconds[k] % 13));

  // a jump past the whole window leaves only the new second
  history.sample(5000, [{ band: 'L1', cn0: 40 }], 7);
  series = history.series();
  assert.equal(series.seconds.length, 900);
  assert.deepEqual(Object.keys(series.bands), ['L1']);
  assert.equal(series.bands.L1.filter((value) => value !== null).length, 1);
  assert.equal(series.used.filter((value) => value !== null).length, 1);

  history.sample(4000, [{ band: 'L5', cn0: 30 }], 5);
  assert.deepEqual(plain(history.series()), { seconds: [4000], bands: { L5: [30] }, used: [5] });

  history.reset();
  assert.deepEqual(plain(history.series()), { seconds: [], bands: {}, used: [] });
  assert.equal(history.latest(), null);
  assert.equal(history.nowText(), '-');
});

test('the current values as text', () => {
  const L1 = [44, 42, 41, 38.2].map((cn0) => ({ band: 'L1', cn0 })); // 165.2 / 4 = 41.3
  const L5 = [{ band: 'L5', cn0: 36 }];
  const rows = [
    ['bands in L1, L2, L5 order, then the used count', [...L5, ...L1], 14, 'L1 41.3 · L5 36.0 dB-Hz · 14 used'],
    ['used count unknown', [{ band: 'L2', cn0: 30.04 }], null, 'L2 30.0 dB-Hz'],
    ['no band with a value', [{ band: 'L1', cn0: null }], 0, '0 used'],
    ['nothing known', [], null, '-'],
  ];
  for (const [name, signals, used, expected] of rows) {
    const history = createSignalHistory();
    assert.equal(history.nowText(), '-', `${name}: before the first sample`);
    history.sample(1, [...L1, ...L5], 3);
    history.sample(2, signals, used);
    assert.equal(history.nowText(), expected, name);
  }
});

// ---- Position scatter ----

test('CEP50, CEP95 and the altitude spread of five fixes worked out by hand', () => {
  // Offsets in metres east and north of 60° N 10° E; they sum to (0, 0), so
  // the mean is that point. Distances from it: 5, 1, 2, 10, √52 = 7.2111.
  // Sorted 1, 2, 5, 7.2111, 10. CEP50: ⌈0.5 × 5⌉ = 3rd = 5 m; CEP95:
  // ⌈0.95 × 5⌉ = 5th = 10 m. Altitudes 10..18 by 2: mean 14, squared
  // deviations 16 + 4 + 0 + 4 + 16 = 40, 40 / 5 = 8, √8 = 2.8284 m.
  const offsets = [[3, 4], [-1, 0], [0, -2], [-6, -8], [4, 6]];
  const altitudes = ['10.0', '12.0', '14.0', '16.0', '18.0'];
  const scatter = createPositionScatter();
  offsets.forEach(([east, north], k) => {
    // a metre north is 1 / 1853.2513 minutes of latitude; a metre east at
    // 60° is twice that in longitude (cos 60° = 0.5)
    const lat = ddmm(60 + north / ARC_MINUTE_M / 60, 2);
    const lon = ddmm(10 + (2 * east) / ARC_MINUTE_M / 60, 3);
    assert.equal(scatter.feedGGA(gga(lat, 'N', lon, 'E', '1', altitudes[k])), true, lat);
  });
  const stats = scatter.stats();
  assert.equal(stats.n, 5);
  stats.points.forEach(({ east, north }, k) => {
    assert.ok(Math.abs(east - offsets[k][0]) < 1e-3 && Math.abs(north - offsets[k][1]) < 1e-3,
      `point ${k}: ${east}, ${north}`);
  });
  assert.ok(Math.abs(stats.cep50 - 5) < 1e-3, `cep50 ${stats.cep50}`);
  assert.ok(Math.abs(stats.cep95 - 10) < 1e-3, `cep95 ${stats.cep95}`);
  assert.ok(Math.abs(stats.altitudeSd - Math.SQRT2 * 2) < 1e-9, `altitude ${stats.altitudeSd}`);
  assert.equal(scatterStatsText(stats), '5 fixes · CEP50 5.00 m · CEP95 10.0 m · altitude ± 2.83 m');
});

test('distances hold at a pole, across ±180° and over thousands of km', () => {
  const rows = [
    // 0.054' from the pole on opposite meridians: the mean is the pole, each
    // fix 0.054 × 1853.2513 = 100.0756 m from it.
    ['round the north pole', [gga('8959.9460', 'N', '00100.0000', 'E'), gga('8959.9460', 'N', '17900.0000', 'W')],
      100.0756, '2 fixes · CEP50 100.1 m · CEP95 100.1 m · altitude ± 0.00 m'],
    // three fixes at exactly 90° whatever their longitude are one place
    ['at the pole', [gga('9000.0000', 'S', '00100.0000', 'E'), gga('9000.0000', 'S', '09000.0000', 'W'),
      gga('9000.0000', 'S', '18000.0000', 'E')],
    0, '3 fixes · CEP50 0.00 m · CEP95 0.00 m · altitude ± 0.00 m'],
    // 0.02' of longitude apart at 60°: 0.01' of arc = 18.5325 m, so 9.2663 m each side of the mean
    ['across ±180°', [gga('6000.0000', 'N', '17959.9900', 'E'), gga('6000.0000', 'N', '17959.9900', 'W')],
      9.2663, '2 fixes · CEP50 9.27 m · CEP95 9.27 m · altitude ± 0.00 m'],
    // 10° N and 50° N on one meridian: the mean is 30° N, each 20° of arc
    // = 1200' × 1853.2513 = 2,223,901.6 m away
    ['a jump of 4,400 km', [gga('1000.0000', 'N', '01000.0000', 'E', '1', '0'), gga('5000.0000', 'N', '01000.0000', 'E', '1', '30000')],
      2223901.6, '2 fixes · CEP50 2224 km · CEP95 2224 km · altitude ± 15 km'],
  ];
  for (const [name, sentences, distance, text] of rows) {
    const scatter = createPositionScatter();
    for (const sentence of sentences) assert.equal(scatter.feedGGA(sentence), true, `${name}: ${sentence}`);
    const stats = scatter.stats();
    assert.ok(Math.abs(stats.cep95 - distance) < 1e-3 + distance * 1e-7, `${name}: cep95 ${stats.cep95}`);
    assert.ok(stats.points.every((p) => Math.abs(Math.hypot(p.east, p.north) - distance) < 1e-3 + distance * 1e-7),
      `${name}: ${JSON.stringify(stats.points)}`);
    assert.equal(scatterStatsText(stats), text, name);
  }
});

test('only fix quality 1 to 5 with a well-formed, non-zero position is a point', () => {
  const good = ['5321.6802', 'N', '00630.3372', 'W'];
  const rows = [
    ['quality 1', gga(...good, '1'), true],
    ['quality 05, no checksum, 5 decimals', '$GNGGA,092751.00,5321.68021,N,00630.33721,W,05,08,1.03,61.7,M,55.2,M,,', true],
    ['no decimals, no altitude', gga('5321', 'S', '00630', 'E', '4', ''), true],
    ['90° and 180°', gga('9000.0000', 'N', '18000.0000', 'W'), true],
    ['quality 0', gga(...good, '0'), false],
    ['quality 6', gga(...good, '6'), false],
    ['quality empty', gga(...good, ''), false],
    ['quality X', gga(...good, 'X'), false],
    ['no fix, empty position', '$GNGGA,101502.40,,,,,0,00,99.99,,,,,,*7B', false],
    ['zero latitude', gga('0000.0000', 'N', '00630.3372', 'W'), false],
    ['zero longitude', gga('5321.6802', 'N', '00000.0000', 'E'), false],
    ['60 minutes', gga('5360.0000', 'N', '00630.3372', 'W'), false],
    ['beyond 90°', gga('9000.0001', 'N', '00630.3372', 'W'), false],
    ['beyond 180°', gga('5321.6802', 'N', '18000.0060', 'E'), false],
    ['three-digit latitude', gga('532.6802', 'N', '00630.3372', 'W'), false],
    ['four-digit longitude', gga('5321.6802', 'N', '0630.3372', 'W'), false],
    ['letter in the latitude', gga('5321.68a2', 'N', '00630.3372', 'W'), false],
    ['signed latitude', gga('-5321.6802', 'N', '00630.3372', 'W'), false],
    ['lower-case hemisphere', gga('5321.6802', 'n', '00630.3372', 'W'), false],
    ['longitude hemisphere N', gga('5321.6802', 'N', '00630.3372', 'N'), false],
    ['no hemisphere', gga('5321.6802', '', '00630.3372', 'W'), false],
    ['not a GGA', '$GPRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E', false],
    ['cut short', '$GPGGA,092751.00,5321.6802,N', false],
    ['empty line', '', false],
    ['not text', null, false],
  ];
  for (const [name, sentence, added] of rows) {
    const scatter = createPositionScatter();
    assert.equal(scatter.feedGGA(sentence), added, name);
    assert.equal(scatter.stats().n, added ? 1 : 0, name);
  }
});

test('NAV-PVT epochs are points like GGA epochs; an epoch sent both ways counts once', () => {
  const scatter = createPositionScatter();
  // hundredths: the UTC time's fraction; nano may be a little negative.
  const pvt = (second, nano, { fixType = 3, gnssFixOk = true, lat = 53.3613367 } = {}) => ({
    kind: 'nav-pvt', fixType, gnssFixOk, latitude: lat, longitude: -6.50562, heightMsl: 61.7,
    utc: { hour: 9, minute: 27, second, nano, timeValid: true },
  });
  const at = (time) => withChecksum(`GPGGA,${time},5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,`);
  const rows = [
    ['NAV-PVT 09:27:51.00', () => scatter.feedNavPvt(pvt(51, 0)), true],
    ['its GGA', () => scatter.feedGGA(at('092751.00')), false],
    ['GGA of the next epoch first', () => scatter.feedGGA(at('092751.10')), true],
    ['then its NAV-PVT, nano a hair below', () => scatter.feedNavPvt(pvt(51, 99_999_990)), false],
    ['a second GGA of one epoch counts as before', () => scatter.feedGGA(at('092751.10')), true],
    ['no gnssFixOK', () => scatter.feedNavPvt(pvt(52, 0, { gnssFixOk: false })), false],
    ['dead reckoning only', () => scatter.feedNavPvt(pvt(53, 0, { fixType: 1 })), false],
    ['time only', () => scatter.feedNavPvt(pvt(54, 0, { fixType: 5 })), false],
    ['no position yet', () => scatter.feedNavPvt({ ...pvt(55, 0), latitude: 0, longitude: 0 }), false],
  ];
  for (const [name, feed, added] of rows) assert.equal(feed(), added, name);
  assert.equal(scatter.stats().n, 3);
  // The ten epochs of a 10 Hz receiver, sent both ways, stay ten.
  scatter.reset();
  for (let k = 0; k < 10; k++) {
    scatter.feedNavPvt(pvt(56, k * 100_000_000));
    scatter.feedGGA(at(`092756.${k}0`));
  }
  assert.equal(scatter.stats().n, 10);
  assert.equal(plain(scatter.stats()).altitudeSd, 0);
});

test('the scatter keeps the last 3,600 fixes and starts afresh on reset', () => {
  const scatter = createPositionScatter();
  // 100 fixes 1,000 km away, then 3,600 at one place: once the first 100
  // have fallen out, every kept fix is at the mean
  for (let k = 0; k < 100; k += 1) scatter.feedGGA(gga('6300.0000', 'N', '01000.0000', 'E', '1', '5000'));
  for (let k = 0; k < 3600; k += 1) scatter.feedGGA(gga('5400.0000', 'N', '01000.0000', 'E', '2', '100'));
  const stats = scatter.stats();
  assert.equal(stats.n, 3600);
  assert.equal(stats.points.length, 3600);
  assert.ok(stats.cep95 < 1e-3, `cep95 ${stats.cep95}`);
  assert.equal(stats.altitudeSd, 0);

  scatter.reset();
  assert.deepEqual(plain(scatter.stats()), { n: 0, points: [], cep50: null, cep95: null, altitudeSd: null });
  assert.equal(scatterStatsText(scatter.stats()), '0 fixes · CEP50 - m · CEP95 - m · altitude ± - m');
  assert.equal(scatter.feedGGA(gga('5400.0000', 'N', '01000.0000', 'E', '1', '')), true);
  assert.equal(scatterStatsText(scatter.stats()), '1 fixes · CEP50 0.00 m · CEP95 0.00 m · altitude ± - m');
});

test('figures in the text change precision at 10 m and become kilometres at 10 km', () => {
  const rows = [
    [0, '0.00 m'],
    [9.994, '9.99 m'],
    [9.996, '10.0 m'],
    [10, '10.0 m'],
    [123.45, '123.5 m'],
    [9999.94, '9999.9 m'],
    [9999.96, '10 km'],
    [10000, '10 km'],
    [12499, '12 km'],
    [12500, '13 km'],
    [20015086, '20015 km'],
  ];
  for (const [metres, figure] of rows) {
    assert.equal(scatterStatsText({ n: 7, cep50: metres, cep95: metres, altitudeSd: metres }),
      `7 fixes · CEP50 ${figure} · CEP95 ${figure} · altitude ± ${figure}`, String(metres));
  }
});
