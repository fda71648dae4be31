// The Satellites view's model, run in a bare context (no DOM, no window):
// tables of sentences in, the snapshot and the summary texts out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runPageFile } from './harness/page-script.mjs';

const { createSatelliteModel, satelliteSummaryTexts } =
  runPageFile('satellites-model.js', ['createSatelliteModel', 'satelliteSummaryTexts']);

// "$" + body + "*" + the checksum.
function nmea(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
}

function modelAfter(bodies, now = 0) {
  const model = createSatelliteModel();
  for (const body of bodies) model.feed(nmea(body), now);
  return model;
}

// The snapshot as data of this realm (the model's arrays come from its own
// context, which strict deep equality tells apart).
const snap = (model) => JSON.parse(JSON.stringify(model.snapshot()));

// One "key signal cn0" text per table row, in the snapshot's order.
const signalRows = (snapshot) =>
  snapshot.satellites.flatMap((s) => s.signals.map((g) => `${s.key} ${g.signal} ${g.cn0}`));
const keys = (snapshot) => snapshot.satellites.map((s) => s.key);
const summary = (model) => ({ ...satelliteSummaryTexts(model.snapshot()) });

test('identity: system from talker or number, signal from the signal-ID field, sorted', () => {
  const model = modelAfter([
    'GPGSV,1,1,01,10,45,120,42,1',
    'GPGSV,1,1,01,10,45,120,36,7',
    'GAGSV,1,1,01,10,20,300,40,7',
    'GAGSV,1,1,01,10,20,300,37,1',
    'GNGSV,2,1,08,301,10,010,30,65,11,011,31,133,12,012,32,195,13,013,33',
    'GNGSV,2,2,08,401,14,014,34,99,15,015,35,07,16,016,36,33,17,017,37',
    'GPGSV,1,1,02,70,18,018,38,99,19,019,39',
    'GLGSV,1,1,02,66,20,020,40,66,20,020,41,3',
    'BDGSV,1,1,01,12,21,021,42,B',
    'GQGSV,1,1,01,02,22,022,43,5',
    'QZGSV,1,1,01,03,23,023,44,8',
    'GIGSV,1,1,01,04,24,024,45,F',
    'GBGSV,1,1,01,12,21,021,46,5',
  ]);
  assert.deepEqual(signalRows(snap(model)), [
    'GPS:7  36',                     // under GN, 1-32 is GPS; no signal ID: an empty name
    'GPS:10 L1 C/A 42',
    'GPS:10 L5-I 36',
    'GPS:99  39',                    // under GP, a number of no range stays GPS
    'GLONASS:1  31',                 // the system's own numbers: GN 65 is slot 1
    'GLONASS:2 L2 OF 41',            // the later of two groups for one signal wins
    'GLONASS:6  38',                 // under GP, 65-96 is GLONASS
    'Galileo:1  30',
    'Galileo:10 E1 40',
    'Galileo:10 E5a 37',
    'BeiDou:1  34',
    'BeiDou:12 B2I 42',
    'BeiDou:12 B2a 46',              // BD and GB are one system
    'QZSS:2 L2C 43',
    'QZSS:3  33',                    // GN 195 and QZ 03 are one satellite
    'QZSS:3 L5 44',
    'NavIC:4 signal F 45',
    'SBAS:120  37',                  // NMEA 33 is PRN 120
    'SBAS:133  32',
  ]);                                // GN 99 belongs to no system: left out
  const gps10 = snap(model).satellites[1];
  assert.deepEqual(gps10, {
    key: 'GPS:10', system: 'GPS', number: '10', elevation: 45, azimuth: 120, used: false, tracked: true, cn0: 42,
    signals: [{ signal: 'L1 C/A', id: '1', band: 'L1', cn0: 42 }, { signal: 'L5-I', id: '7', band: 'L5', cn0: 36 }],
  });
  assert.deepEqual(snap(model).satellites[0].signals, [{ signal: '', id: null, band: 'L1', cn0: 36 }]);
  assert.equal(snap(model).satellites.find((s) => s.key === 'NavIC:4').signals[0].band, null);
});

test('used sets from GSA, with and without the system field', () => {
  const sky = [
    'GPGSV,1,1,04,07,40,100,45,10,30,200,40,12,10,300,,133,25,210,38,1',
    'GAGSV,1,1,02,03,60,010,44,10,15,090,36,7',
    'GLGSV,1,1,01,65,35,270,39,1',
  ];
  const gsa = (numbers, system = '') =>
    `GNGSA,A,3,${[...numbers, ...Array(12 - numbers.length).fill('')].join(',')},1.5,0.9,1.2${system && ',' + system}`;
  const rows = [
    ['system field 3: Galileo', [gsa(['03', '10'], 3)], ['Galileo:3', 'Galileo:10'],
      '2 used of 6 tracked', 'GPS 0/2 · GLONASS 0/1 · Galileo 2/2 · SBAS 0/1'],
    ['GP talker: GPS and SBAS numbers, compared as numbers',
      ['GPGSA,A,3,7,10,133,,,,,,,,,,1.5,0.9,1.2'], ['GPS:7', 'GPS:10', 'SBAS:133'],
      '3 used of 6 tracked', 'GPS 2/2 · GLONASS 0/1 · Galileo 0/2 · SBAS 1/1'],
    ['GN talker without the field: each number by its range', [gsa(['07', '65'])], ['GPS:7', 'GLONASS:1'],
      '2 used of 6 tracked', 'GPS 1/2 · GLONASS 1/1 · Galileo 0/2 · SBAS 0/1'],
    ['a GSA replaces only its own system\'s set', [gsa(['07', '10'], 1), gsa(['03'], 3), gsa(['10'], 1)],
      ['GPS:10', 'Galileo:3'], '2 used of 6 tracked', 'GPS 1/2 · GLONASS 0/1 · Galileo 1/2 · SBAS 0/1'],
    ['system 1 covers SBAS: listed, then replaced', [gsa(['133', '07'], 1), gsa(['07'], 1)], ['GPS:7'],
      '1 used of 6 tracked', 'GPS 1/2 · GLONASS 0/1 · Galileo 0/2 · SBAS 0/1'],
    ['an unknown system field changes no set', [gsa(['03'], 3), gsa(['10'], 9)], ['Galileo:3'],
      '1 used of 6 tracked', 'GPS 0/2 · GLONASS 0/1 · Galileo 1/2 · SBAS 0/1'],
    ['untracked or absent satellites are not used', [gsa(['12', '15'], 1)], [],
      '0 used of 6 tracked', 'GPS 0/2 · GLONASS 0/1 · Galileo 0/2 · SBAS 0/1'],
    ['a used satellite losing its signal stops counting',
      [gsa(['07', '10'], 1), 'GPGSV,1,1,04,07,40,100,,10,30,200,40,12,10,300,,133,25,210,38,1'], ['GPS:10'],
      '1 used of 5 tracked', 'GPS 1/1 · GLONASS 0/1 · Galileo 0/2 · SBAS 0/1'],
  ];
  for (const [name, gsas, used, usedOfTracked, perSystem] of rows) {
    const model = modelAfter([...sky, ...gsas]);
    const snapshot = snap(model);
    assert.deepEqual(snapshot.satellites.filter((s) => s.used).map((s) => s.key), used, name);
    const texts = satelliteSummaryTexts(snapshot);
    assert.equal(texts.usedOfTracked, usedOfTracked, name);
    assert.equal(texts.perSystem, perSystem, name);
  }
});

test('fix mode and DOPs: "-" until known, then the latest valid GSA fields', () => {
  const model = createSatelliteModel();
  const rows = [
    ['nothing yet', null, ['-', '-', '-', '-']],
    ['no fix', 'GNGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99,1', ['No fix', '99.99', '99.99', '99.99']],
    ['2D', 'GPGSA,M,2,07,10,12,,,,,,,,,,3.2,2.1,2.4', ['2D', '3.2', '2.1', '2.4']],
    ['3D', 'GNGSA,A,3,07,10,12,15,,,,,,,,,1.8,1.0,1.5,1', ['3D', '1.8', '1.0', '1.5']],
    ['empty fields keep them', 'GNGSA,A,,07,,,,,,,,,,,,,,,1', ['3D', '1.8', '1.0', '1.5']],
    ['missing fields keep them', 'GNGSA,A,2,07', ['2D', '1.8', '1.0', '1.5']],
    ['nonsense keeps them', 'GNGSA,A,7,07,,,,,,,,,,,,x.y,-1,2.5e3,1', ['2D', '1.8', '1.0', '1.5']],
  ];
  for (const [name, body, expected] of rows) {
    if (body) model.feed(nmea(body), 0);
    const t = summary(model);
    assert.deepEqual([t.fixMode, t.dopP, t.dopH, t.dopV], expected, name);
  }
});

test('a completed cycle of a talker and signal ID removes what it did not list; a cut-off one removes nothing', () => {
  const model = createSatelliteModel();
  const rows = [
    ['two L1 messages and one L5', [
      'GPGSV,2,1,05,01,10,010,40,02,20,020,41,03,30,030,42,04,40,040,43,1',
      'GPGSV,2,2,05,05,50,050,44,1',
      'GPGSV,1,1,02,01,10,010,35,05,50,050,30,7',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:5 L1 C/A 44', 'GPS:5 L5-I 30']],
    ['message 1 of the next cycle removes nothing yet', [
      'GPGSV,2,1,05,01,10,010,40,02,20,020,41,03,30,030,42,06,60,060,45,1',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:5 L1 C/A 44', 'GPS:5 L5-I 30', 'GPS:6 L1 C/A 45']],
    ['its last message removes 05\'s L1 only', [
      'GPGSV,2,2,05,04,40,040,43,1',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:5 L5-I 30', 'GPS:6 L1 C/A 45']],
    ['a message missing: the cycle is cut off', [
      'GPGSV,3,1,09,01,10,010,40,02,20,020,41,03,30,030,42,04,40,040,43,1',
      'GPGSV,3,3,09,04,40,040,43,1',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:5 L5-I 30', 'GPS:6 L1 C/A 45']],
    ['a repeated message or a changed count cuts it off too', [
      'GPGSV,3,1,05,01,10,010,40,1', 'GPGSV,3,2,05,02,20,020,41,1', 'GPGSV,3,2,05,02,20,020,41,1',
      'GPGSV,3,3,05,03,30,030,42,1',
      'GPGSV,2,1,05,01,10,010,40,1', 'GPGSV,3,2,05,02,20,020,41,1', 'GPGSV,3,3,05,03,30,030,42,1',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:5 L5-I 30', 'GPS:6 L1 C/A 45']],
    ['the L5 cycle leaves L1 alone; a satellite goes with its last signal', [
      'GPGSV,1,1,01,01,10,010,36,7',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 36', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:6 L1 C/A 45']],
    ['another talker\'s cycle with the same numbers removes nothing of GP', [
      'GAGSV,1,1,01,01,70,070,39,7',
    ], ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 36', 'GPS:2 L1 C/A 41', 'GPS:3 L1 C/A 42', 'GPS:4 L1 C/A 43',
      'GPS:6 L1 C/A 45', 'Galileo:1 E1 39']],
    ['an empty cycle empties its talker and signal ID', [
      'GPGSV,1,1,00,1',
    ], ['GPS:1 L5-I 36', 'Galileo:1 E1 39']],
  ];
  for (const [name, bodies, expected] of rows) {
    for (const body of bodies) model.feed(nmea(body), 0);
    assert.deepEqual(signalRows(snap(model)), expected, name);
  }
});

test('a signal another talker\'s cycle takes over leaves its first cycle, which still removes what it did not list', () => {
  const model = modelAfter([
    'GPGSV,1,1,03,01,10,010,40,02,20,020,41,04,40,040,43,1',
    'GPGSV,2,1,03,01,10,010,40,02,20,020,41,1',
    'GNGSV,1,1,01,01,10,010,38,1',   // GN now feeds GPS 1's L1, in the middle of GP's cycle
    'GPGSV,2,2,03,02,20,020,41,1',   // GP's cycle ends without 04
  ]);
  assert.deepEqual(signalRows(snap(model)), ['GPS:1 L1 C/A 38', 'GPS:2 L1 C/A 41']);
  // The satellites one by one, as the Site Test reads them every second: the snapshot's.
  const seen = [];
  const used = model.forEachSatellite((sat, isUsed, tracked) =>
    seen.push(`${sat.system}:${sat.number} ${sat.elevation}/${sat.azimuth} ${isUsed} ${tracked} ` +
      sat.signals.map((g) => `${g.sigSlot}:${g.cn0}`).join(',')));
  assert.deepEqual(seen, ['0:1 10/10 false true 2:38', '0:2 20/20 false true 2:41']);
  assert.equal(used, 0);
});

test('feed says whether the view changed', () => {
  const model = createSatelliteModel();
  const rows = [
    ['new satellites', 'GPGSV,1,1,02,01,10,010,40,02,20,020,41,1', true],
    ['the same again', 'GPGSV,1,1,02,01,10,010,40,02,20,020,41,1', false],
    ['a C/N0 moves', 'GPGSV,1,1,02,01,10,010,41,02,20,020,41,1', true],
    ['an azimuth moves', 'GPGSV,1,1,02,01,10,011,41,02,20,020,41,1', true],
    ['a GGA', 'GNGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,', false],
    ['a GSA with news', 'GNGSA,A,3,01,,,,,,,,,,,,1.8,1.0,1.5,1', true],
    ['the same GSA', 'GNGSA,A,3,01,,,,,,,,,,,,1.8,1.0,1.5,1', false],
    ['another satellite used instead', 'GNGSA,A,3,02,,,,,,,,,,,,1.8,1.0,1.5,1', true],
    ['both used', 'GNGSA,A,3,02,01,,,,,,,,,,,1.8,1.0,1.5,1', true],
    ['the same set in another order', 'GNGSA,A,3,01,02,,,,,,,,,,,1.8,1.0,1.5,1', false],
    ['another DOP', 'GNGSA,A,3,01,02,,,,,,,,,,,1.8,1.1,1.5,1', true],
  ];
  for (const [name, body, changed] of rows) assert.equal(model.feed(nmea(body), 0), changed, name);
  const before = model.snapshot();
  assert.equal(model.snapshot(), before, 'nothing new: the same snapshot');
  model.feed(nmea('GPGSV,1,1,02,01,10,011,42,02,20,020,41,1'), 0);
  assert.notEqual(model.snapshot(), before);
  model.reset();
  assert.deepEqual(snap(model).satellites, []);
  assert.equal(summary(model).fixMode, '-');
});

test('10 s without a GSV of a talker and signal ID removes its signals', () => {
  const model = createSatelliteModel();
  model.feed(nmea('GPGSV,1,1,02,01,10,010,40,02,20,020,41,1'), 0);
  model.feed(nmea('GAGSV,1,1,01,03,30,030,42,7'), 4000);
  model.feed(nmea('GPGSV,1,1,01,01,10,010,35,7'), 6000);
  const rows = [
    [9999, false, ['GPS:1 L1 C/A 40', 'GPS:1 L5-I 35', 'GPS:2 L1 C/A 41', 'Galileo:3 E1 42']],
    [10000, true, ['GPS:1 L5-I 35', 'Galileo:3 E1 42']],
    [13999, false, ['GPS:1 L5-I 35', 'Galileo:3 E1 42']],
    [14000, true, ['GPS:1 L5-I 35']],
  ];
  for (const [now, changed, expected] of rows) {
    assert.equal(model.expire(now), changed, `at ${now} ms`);
    assert.deepEqual(signalRows(snap(model)), expected, `at ${now} ms`);
  }
  // A GSV or GSA at a later time runs the same rule.
  model.feed(nmea('GNGSA,A,3,,,,,,,,,,,,,1.8,1.0,1.5,1'), 16000);
  assert.deepEqual(signalRows(snap(model)), []);
});

test('band means over signals, and each second band against L1 over satellites having both', () => {
  const model = modelAfter([
    'GPGSV,1,1,03,01,10,010,40,02,20,020,30,03,30,030,50,1',
    'GPGSV,1,1,01,01,10,010,44,3',                       // a second L1 signal: the satellite's L1 is 42
    'GPGSV,1,1,02,01,10,010,35,02,20,020,27,7',
    'GPGSV,1,1,01,01,10,010,37,8',                       // its L5 is 36
    'GPGSV,1,1,01,04,40,040,45,F',                       // a signal of no band
    'GAGSV,1,1,01,05,50,050,38,7',
    'GAGSV,1,1,01,05,50,050,36,2',
    'GAGSV,1,1,01,05,50,050,,1',                         // not tracked: in no mean
    'GBGSV,1,1,02,11,60,060,00,12,61,061,00,1',          // C/N0 0: in no mean, no L1 for the difference,
                                                         // and 12 with nothing above 0 is not tracked
    'GBGSV,1,1,01,11,60,060,33,5',
  ]);
  const texts = summary(model);
  assert.equal(texts.perBand, 'L1 40.4 dB-Hz (5) · L2 36.0 dB-Hz (1) · L5 33.0 dB-Hz (4)');
  assert.equal(texts.bandDiffs, 'GPS L5 \u2212 L1 \u22124.5 dB (2) · Galileo E5b \u2212 E1 \u22122.0 dB (1)');
  assert.equal(texts.usedOfTracked, '0 used of 6 tracked');
  assert.deepEqual(snap(model).bands.map((b) => [b.band, b.count]), [['L1', 5], ['L2', 1], ['L5', 4]]);

  const single = summary(modelAfter(['GPGSV,1,1,01,01,10,010,40', 'GAGSV,1,1,01,05,50,050,36,1']));
  assert.equal(single.perBand, 'L1 40.0 dB-Hz (1) · L5 36.0 dB-Hz (1)');
  assert.equal(single.bandDiffs, '', 'no satellite with both bands');
  const none = summary(createSatelliteModel());
  assert.deepEqual([none.usedOfTracked, none.perSystem, none.perBand, none.bandDiffs], ['0 used of 0 tracked', '', '', '']);
});

test('signal ID 0 ("all signals") is an unnamed L1 signal, in the band means and the difference', () => {
  const model = modelAfter([
    'GPGSV,1,1,02,05,40,100,41,12,30,200,35,0',
    'GPGSV,1,1,01,05,40,100,36,8',
    'GAGSV,1,1,01,07,20,050,30,0',
    'GAGSV,1,1,01,07,20,050,37,1',
  ]);
  const snapshot = snap(model);
  assert.deepEqual(signalRows(snapshot), ['GPS:5  41', 'GPS:5 L5-Q 36', 'GPS:12  35', 'Galileo:7  30', 'Galileo:7 E5a 37']);
  assert.deepEqual(snapshot.satellites[0].signals[0], { signal: '', id: '0', band: 'L1', cn0: 41 });
  const texts = summary(model);
  assert.equal(texts.perBand, 'L1 35.3 dB-Hz (3) · L5 36.5 dB-Hz (2)');
  assert.equal(texts.bandDiffs, 'GPS L5 \u2212 L1 \u22125.0 dB (1) · Galileo E5a \u2212 E1 +7.0 dB (1)');
});

test('the band difference is each system\'s, by its own band names; a system with one band has none', () => {
  const model = modelAfter([
    'GPGSV,1,1,03,01,40,010,45,02,41,020,44,03,42,030,43,1',
    'GPGSV,1,1,03,01,40,010,38,02,41,020,38,03,42,030,37,7',   // -7, -6, -6
    'GAGSV,1,1,02,11,50,110,30,12,51,120,31,7',
    'GAGSV,1,1,02,11,50,110,37,12,51,120,37,1',                // E5a +7, +6
    'GAGSV,1,1,01,11,50,110,33,5',                             // E6 +3
    'GLGSV,1,1,01,70,60,200,39,1',                             // G1 only
    'GBGSV,1,1,01,21,30,300,40,1',
    'GBGSV,1,1,01,21,30,300,38,B',                             // B2I -2
    'GBGSV,1,1,01,21,30,300,43,5',                             // B2a +3
  ]);
  // Pooled by L1/L2/L5, GPS's -6.3 and Galileo's +6.5 would cancel out.
  assert.equal(summary(model).bandDiffs, [
    'GPS L5 \u2212 L1 \u22126.3 dB (3)', 'Galileo E6 \u2212 E1 +3.0 dB (1)', 'Galileo E5a \u2212 E1 +6.5 dB (2)',
    'BeiDou B2I \u2212 B1 \u22122.0 dB (1)', 'BeiDou B2a \u2212 B1 +3.0 dB (1)',
  ].join(' · '));
});

test('bad input never throws and never leaves a position off the sky', () => {
  const long = `GPGSV,1,1,99${',01,10,010,40'.repeat(300)}`;
  const rows = [
    ['unknown talker', nmea('GXGSV,1,1,01,02,40,100,40,1'), []],
    ['proprietary sentence', nmea('PUBX,03,02,02,40,100,40'), []],
    ['lower case', nmea('gpgsv,1,1,01,02,40,100,40,1'), []],
    ['signal ID not a hex digit', nmea('GPGSV,1,1,01,02,40,100,40,Z'), []],
    ['signal ID of two digits', nmea('GPGSV,1,1,01,02,40,100,40,12'), []],
    ['a group cut short', nmea('GPGSV,1,1,02,02,40,100,40,03,41,1'), []],
    ['a field too many', nmea('GPGSV,1,1,01,02,40,100,40,1,9'), []],
    ['fields missing', nmea('GPGSV,1'), []],
    ['no fields', nmea('GPGSA'), []],
    ['numbers that are no IDs', nmea('GPGSV,1,1,03,1234,40,100,40,AB,40,100,40,,40,100,40,1'), []],
    ['ranges', nmea('GPGSV,1,1,04,02,95,100,40,03,-5,360,41,04,90,359,42,05,x,1e2,43,1'),
      [['GPS:2', null, 100], ['GPS:3', null, null], ['GPS:4', 90, 359], ['GPS:5', null, null]]],
    ['non-numeric counts and C/N0', nmea('GPGSV,a,b,c,02,40,100,xx,1'), [['GPS:2', 40, 100]]],
    ['no checksum', '$GPGSV,1,1,01,02,40,100,40,1', [['GPS:2', 40, 100]]],
    ['a wrong checksum and trailing blanks', '$GPGSV,1,1,01,02,40,100,40,1*00  ', [['GPS:2', 40, 100]]],
    ['a GSA of nonsense', nmea('GNGSA,,x,ab,07x,-1,,,,,,,,,,p,q,r,s,t,u'), []],
    ['a line of a thousand fields', long, []],
    ['not a text', undefined, []],
    ['an empty text', '', []],
  ];
  for (const [name, sentence, expected] of rows) {
    const model = createSatelliteModel();
    assert.doesNotThrow(() => model.feed(sentence, 0), name);
    const snapshot = snap(model);
    assert.deepEqual(snapshot.satellites.map((s) => [s.key, s.elevation, s.azimuth]), expected, name);
    assert.doesNotThrow(() => satelliteSummaryTexts(snapshot), name);
  }
  const untracked = snap(modelAfter(['GPGSV,a,b,c,02,40,100,xx,1']));
  assert.deepEqual([untracked.tracked, untracked.satellites[0].signals[0].cn0], [0, null]);
});

test('thousands of distinct numbers: the first 300 satellites are held, no more', () => {
  const model = createSatelliteModel();
  for (const talker of ['GL', 'GA']) {
    for (let n = 0; n < 1000; n += 4) {
      const groups = [0, 1, 2, 3].map((k) => `${n + k},45,180,40`).join(',');
      model.feed(nmea(`${talker}GSV,9,2,99,${groups},1`), 0);   // message 2 of 9, never completing
    }
  }
  const held = keys(snap(model));
  assert.equal(held.length, 300);
  // GL 65-96 are slots 1-32 again, so the 300 are 0-64 and 97-331.
  assert.deepEqual([held[0], held[299]], ['GLONASS:0', 'GLONASS:331']);
  // Once the cut-off messages age out, new satellites come in again.
  model.feed(nmea('GAGSV,1,1,01,07,45,180,40,7'), 10000);
  assert.deepEqual(keys(snap(model)), ['Galileo:7']);
});

// ---- UBX: decoded NAV-SAT, NAV-SIG, NAV-PVT and NAV-DOP values ----
const SYSTEM_OF = ['GPS', 'SBAS', 'Galileo', 'BeiDou', null, 'QZSS', 'GLONASS', 'NavIC'];
const navSat = (...entries) => ({
  kind: 'nav-sat', iTOW: 0,
  satellites: entries.map(([gnssId, svId, cno, elevation, azimuth, used]) => ({
    system: SYSTEM_OF[gnssId], number: gnssId === 6 && svId === 255 ? null : svId, gnssId, svId, cno,
    elevation, azimuth, quality: cno > 0 ? 7 : 1, used,
  })),
});
const navSig = (...entries) => ({
  kind: 'nav-sig', iTOW: 0,
  signals: entries.map(([gnssId, svId, signal, cno, used]) => ({
    system: SYSTEM_OF[gnssId], number: gnssId === 6 && svId === 255 ? null : svId, signal, gnssId, svId, sigId: 0,
    cno, quality: 7, used,
  })),
});
const navPvt = (fixType, gnssFixOk = true) => ({ kind: 'nav-pvt', fixType, gnssFixOk });
const navDop = (pDop, hDop, vDop) => ({ kind: 'nav-dop', iTOW: 0, pDop, hDop, vDop });
const usedKeys = (snapshot) => snapshot.satellites.filter((s) => s.used).map((s) => s.key);

test('NAV-SAT: positions and used for what it lists, one signal of unknown kind where no other feeds one', () => {
  const model = createSatelliteModel();
  model.feedUbx(navSat(
    [0, 7, 45, 40, 100, true],
    [6, 2, 39, null, null, false],                     // position not known yet (elevation -91): listed, no place
    [6, 255, 30, null, null, false],                   // slot not known yet: tracked, no row
    [1, 133, 0, 25, 210, false],                       // in view, not tracked
  ), 0);
  const snapshot = snap(model);
  assert.deepEqual(signalRows(snapshot), ['GPS:7  45', 'GLONASS:2  39', 'SBAS:133  null']);
  assert.deepEqual(snapshot.satellites.map((s) => [s.key, s.elevation, s.azimuth, s.signals[0].band]),
    [['GPS:7', 40, 100, 'L1'], ['GLONASS:2', null, null, 'L1'], ['SBAS:133', 25, 210, 'L1']]);
  assert.deepEqual(usedKeys(snapshot), ['GPS:7']);
  assert.deepEqual([summary(model).usedOfTracked, summary(model).perSystem, summary(model).usedSource],
    ['1 used of 3 tracked', 'GPS 1/1 · GLONASS 0/2 · SBAS 0/0', 'UBX']);

  // NAV-SIG replaces the satellites' signals it lists; NAV-SAT then leaves them.
  model.feedUbx(navSig([0, 7, '1', 44, true], [0, 7, '7', 38, true]), 100);
  model.feedUbx(navSat([0, 7, 44, 41, 101, true], [6, 2, 39, 5, 80, false]), 200);
  assert.deepEqual(signalRows(snap(model)), ['GPS:7 L1 C/A 44', 'GPS:7 L5-I 38', 'GLONASS:2  39']);
  assert.deepEqual(snap(model).satellites[0].elevation, 41);
  // The slot not known any longer, and SBAS 133 no longer listed: gone.
  assert.equal(summary(model).usedOfTracked, '1 used of 2 tracked');
});

test('NAV-SIG: a whole list; a satellite it lists takes its signals from it alone, one it no longer lists leaves', () => {
  const model = modelAfter(['GPGSV,1,1,02,07,40,100,45,10,30,200,41,1', 'GPGSV,1,1,01,07,40,100,39,8']);
  model.feedUbx(navSig([0, 7, '1', 44, false], [0, 7, '7', 38, false], [2, 3, '7', 40, true]), 0);
  assert.deepEqual(signalRows(snap(model)),
    ['GPS:7 L1 C/A 44', 'GPS:7 L5-I 38', 'GPS:10 L1 C/A 41', 'Galileo:3 E1 40'], 'GSV L5-Q of GPS 7 replaced');
  model.feedUbx(navSig([0, 7, '1', 43, false]), 1000);
  assert.deepEqual(signalRows(snap(model)), ['GPS:7 L1 C/A 43', 'GPS:10 L1 C/A 41']);
  // A GSV without signal IDs moves a satellite NAV-SIG feeds, and adds no row to it.
  model.feed(nmea('GPGSV,1,1,01,07,41,101,44'), 1000);
  assert.deepEqual(signalRows(snap(model)), ['GPS:7 L1 C/A 43', 'GPS:10 L1 C/A 41']);
  assert.deepEqual([snap(model).satellites[0].elevation, snap(model).satellites[0].azimuth], [41, 101]);
  // 10 s without a GSV, then without a NAV-SIG: the signals each fed leave.
  model.expire(10_999);
  assert.deepEqual(signalRows(snap(model)), ['GPS:7 L1 C/A 43']);
  model.expire(11_000);
  assert.deepEqual(signalRows(snap(model)), []);
});

test('used: GSA, NAV-SAT svUsed or NAV-SIG prUsed, whichever came last for the satellite', () => {
  const model = modelAfter(['GPGSV,1,1,02,07,40,100,45,10,30,200,41,1']);
  const rows = [
    ['GSA', () => model.feed(nmea('GNGSA,A,3,07,10,,,,,,,,,,,1.8,1.0,1.5,1'), 0), ['GPS:7', 'GPS:10'], 'GSA'],
    ['NAV-SAT', () => model.feedUbx(navSat([0, 7, 45, 40, 100, false]), 0), ['GPS:10'], 'UBX'],
    ['NAV-SIG', () => model.feedUbx(navSig([0, 7, '1', 45, true], [0, 10, '1', 41, false]), 0), ['GPS:7'], 'UBX'],
    ['GSA again', () => model.feed(nmea('GNGSA,A,3,10,,,,,,,,,,,,1.8,1.0,1.5,1'), 0), ['GPS:10'], 'GSA'],
  ];
  for (const [name, feed, used, source] of rows) {
    feed();
    assert.deepEqual([usedKeys(snap(model)), summary(model).usedSource], [used, source], name);
  }
});

test('fix mode and DOPs: NAV-PVT and NAV-DOP over GSA while they came in the last 2 s', () => {
  const model = createSatelliteModel();
  const gsa = nmea('GNGSA,A,3,07,,,,,,,,,,,,1.8,1.0,1.5,1');
  const rows = [
    ['GSA', () => model.feed(gsa, 0), ['3D', '1.8', '1.0', '1.5', 'GSA', 'GSA']],
    ['NAV-PVT 2D', () => model.feedUbx(navPvt(2), 100), ['2D', '1.8', '1.0', '1.5', 'UBX', 'GSA']],
    ['NAV-DOP', () => model.feedUbx(navDop(2.345, 0.9, 1.5), 100), ['2D', '2.35', '0.90', '1.50', 'UBX', 'UBX']],
    ['GSA within 2 s changes nothing', () => model.feed(gsa, 2100), ['2D', '2.35', '0.90', '1.50', 'UBX', 'UBX']],
    ['GSA after 2 s', () => model.feed(gsa, 2101), ['3D', '1.8', '1.0', '1.5', 'GSA', 'GSA']],
    ['time only', () => model.feedUbx(navPvt(5, false), 3000), ['Time only', '1.8', '1.0', '1.5', 'UBX', 'GSA']],
    ['no gnssFixOK', () => model.feedUbx(navPvt(3, false), 3000), ['No fix', '1.8', '1.0', '1.5', 'UBX', 'GSA']],
    ['dead reckoning', () => model.feedUbx(navPvt(1), 3000), ['Dead reckoning', '1.8', '1.0', '1.5', 'UBX', 'GSA']],
  ];
  for (const [name, feed, expected] of rows) {
    feed();
    const t = summary(model);
    assert.deepEqual([t.fixMode, t.dopP, t.dopH, t.dopV, t.modeSource, t.dopSource], expected, name);
  }
  assert.equal(model.feedUbx({ malformed: 'NAV-SAT', reason: 'x' }, 0), false);
  assert.equal(model.feedUbx(null, 0), false);
});
