// The RTCM 3 decoders (src/rtcm-decode.js) in a bare context: payloads
// written here bit by bit, framed by the harness's builder; the base
// station's position worked back from a chosen latitude, longitude and
// height; MSM masks; malformed lengths; the message rate tracker.

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import * as frames from './harness/frames.mjs';

// The page's folder as the harness finds it, without loading the browser.
const pageDir = process.env.VELMORA_PAGE_DIR ?? fileURLToPath(new URL('../../src', import.meta.url));

// As the page loads them: the frame finder, the UBX decoder (whose
// receiverText this one uses), then this one.
function loadScripts(files, names) {
  const context = vm.createContext({ TextDecoder });
  for (const file of files) vm.runInContext(readFileSync(path.join(pageDir, file), 'utf8'), context, { filename: file });
  return vm.runInContext(`({ ${names.join(', ')} })`, context);
}

const { decodeRtcm, ecefToGeodetic, RtcmRates } = loadScripts(
  ['binary-frames.js', 'ubx-decode.js', 'rtcm-decode.js'], ['decodeRtcm', 'ecefToGeodetic', 'RtcmRates']);

const plain = (value) => JSON.parse(JSON.stringify(value));

// Fields written most significant bit first; negative values as two's
// complement of their width; the last byte padded with zeros.
function bitsOf(fields) {
  const out = [];
  for (const [width, value] of fields) {
    let v = value < 0 ? 2 ** width + value : value;
    for (let bit = width - 1; bit >= 0; bit--) {
      const one = Math.floor(v / 2 ** bit) % 2;
      out.push(one);
    }
  }
  const bytes = [];
  for (let i = 0; i < out.length; i += 8) {
    let byte = 0;
    for (let k = 0; k < 8; k++) byte = byte * 2 + (out[i + k] ?? 0);
    bytes.push(byte);
  }
  return bytes;
}

const frame = (payload) =>
  Uint8Array.from(frames.rtcm((payload[0] << 4) | (payload[1] >> 4), payload.length, { fill: (i) => payload[i] }));
const decode = (payload) => plain(decodeRtcm(frame(payload)));

// WGS 84, the forward way: latitude, longitude (degrees), height (m) to
// Earth-centred coordinates (m).
function geodeticToEcef(lat, lon, h) {
  const a = 6378137;
  const f = 1 / 298.257223563;
  const e2 = f * (2 - f);
  const phi = (lat * Math.PI) / 180;
  const lambda = (lon * Math.PI) / 180;
  const n = a / Math.sqrt(1 - e2 * Math.sin(phi) ** 2);
  return [
    (n + h) * Math.cos(phi) * Math.cos(lambda),
    (n + h) * Math.cos(phi) * Math.sin(lambda),
    (n * (1 - e2) + h) * Math.sin(phi),
  ];
}

// 1005 (or 1006 with an antenna height) at ECEF (m, to 0.1 mm).
function stationPayload(number, stationId, [x, y, z], antennaHeight = null) {
  const fields = [
    [12, number], [12, stationId], [6, 0], [1, 1], [1, 1], [1, 0], [1, 0],
    [38, Math.round(x * 1e4)], [1, 0], [1, 0], [38, Math.round(y * 1e4)], [2, 0], [38, Math.round(z * 1e4)],
  ];
  if (antennaHeight !== null) fields.push([16, Math.round(antennaHeight * 1e4)]);
  return bitsOf(fields);
}

test('1005 and 1006: the base station\'s ECEF point as latitude, longitude and ellipsoidal height', () => {
  const points = [
    [52.0, 4.3875, 40.0],
    [52.3712, 4.8952, 12.4],
    [-33.8688, 151.2093, 58.25],
    [-54.8019, -68.303, -21.5],
    [0.0001, -179.9999, 0],
    [89.9999, 45, 2950.1234],
    [-89.99999, -120, 8848.86],
    [37.0, -122.0, -85.0],
  ];
  for (const [lat, lon, h] of points) {
    const ecef = geodeticToEcef(lat, lon, h);
    const d = decode(stationPayload(1005, 2047, ecef));
    const at = `${lat} ${lon} ${h}`;
    assert.equal(d.kind, 'rtcm-station', at);
    assert.equal(d.number, 1005);
    assert.equal(d.stationId, 2047);
    assert.deepEqual(d.systems, ['GPS', 'GLONASS']);
    assert.ok(Math.abs(d.ecef.x - ecef[0]) <= 0.00005 && Math.abs(d.ecef.z - ecef[2]) <= 0.00005, at);
    assert.ok(Math.abs(d.latitude - lat) < 1e-9, `${at}: latitude ${d.latitude}`);
    // ECEF to 0.1 mm leaves the longitude that exact only away from the
    // poles: the same ground distance there.
    assert.ok(Math.abs(d.longitude - lon) < 1e-9 / Math.cos((lat * Math.PI) / 180), `${at}: longitude ${d.longitude}`);
    assert.ok(Math.abs(d.height - h) < 0.001, `${at}: height ${d.height}`);
    assert.equal(d.antennaHeight, null);
  }

  const d = decode(stationPayload(1006, 17, geodeticToEcef(48.1173, 11.5167, 545.4), 1.5432));
  assert.equal(d.number, 1006);
  assert.equal(d.stationId, 17);
  assert.equal(d.antennaHeight, 1.5432);
  assert.ok(Math.abs(d.latitude - 48.1173) < 1e-9 && Math.abs(d.longitude - 11.5167) < 1e-9);
  assert.ok(Math.abs(d.height - 545.4) < 0.001);

  // The conversion alone, from exact coordinates: 1e-9° and 1 mm
  // everywhere, in the air and under the ground.
  for (const [lat, lon, h] of [...points, [89.9999999, -10, 100], [-45, 0, -5000], [30, 60, 400000], [-0.5, 90, 20000000]]) {
    const g = ecefToGeodetic(...geodeticToEcef(lat, lon, h));
    assert.ok(Math.abs(g.latitude - lat) < 1e-9 && Math.abs(g.height - h) < 0.001, `${lat} ${lon} ${h}: ${g.latitude} ${g.height}`);
    assert.ok(Math.abs(g.longitude - lon) < 1e-9, `${lat} ${lon} ${h}: ${g.longitude}`);
  }
  // At the poles and on the equator.
  assert.deepEqual(plain(ecefToGeodetic(0, 0, 6356752.314245 + 10)).latitude, 90);
  assert.ok(Math.abs(ecefToGeodetic(0, 0, -6356752.314245 - 10).height - 10) < 1e-6);
  const equator = ecefToGeodetic(6378137 + 100, 0, 0);
  assert.deepEqual([equator.latitude, equator.longitude], [0, 0]);
  assert.ok(Math.abs(equator.height - 100) < 1e-6);
});

// Descriptor counter and characters.
const counted = (text) => [[8, text.length], ...[...text].map((c) => [8, c.charCodeAt(0)])];

test('1033: antenna and receiver descriptors as text', () => {
  const payload = (texts, setupId = 0) => bitsOf([
    [12, 1033], [12, 3], ...counted(texts[0]), [8, setupId], ...counted(texts[1]),
    ...counted(texts[2]), ...counted(texts[3]), ...counted(texts[4]),
  ]);
  assert.deepEqual(decode(payload(['TRM57971.00     NONE', '1440911917', 'TRIMBLE R10', '5.45', '5314K80553'], 1)), {
    kind: 'rtcm-descriptors',
    number: 1033,
    stationId: 3,
    antenna: 'TRM57971.00     NONE',
    antennaSetupId: 1,
    antennaSerial: '1440911917',
    receiver: 'TRIMBLE R10',
    firmware: '5.45',
    receiverSerial: '5314K80553',
  });
  // Counted strings: a NUL ends nothing, and like any byte that is not
  // printable ASCII it is replaced.
  const d = decode(payload(['', '', 'SEPT\u0001POLARX5\u00e9', '5.4\u00000', '']));
  assert.deepEqual([d.antenna, d.antennaSerial, d.receiver, d.firmware, d.receiverSerial],
    ['', '', 'SEPT\uFFFDPOLARX5\uFFFD', '5.4\uFFFD0', '']);

  // A counter that runs past the payload, and a byte more than the strings
  // take: malformed, nothing read.
  const whole = payload(['ANT', 'S1', 'RX', 'FW', 'S2']);
  const overrun = whole.slice();
  overrun[whole.length - 3] = 9;                // the last counter, 2 -> 9
  for (const bytes of [overrun, [...whole, 0], whole.slice(0, -1), bitsOf([[12, 1033], [12, 3]]).slice(0, 3)]) {
    const bad = decode(bytes);
    assert.deepEqual(Object.keys(bad), ['malformed', 'reason'], `${bytes.length} bytes`);
    assert.equal(bad.malformed, 'RTCM 1033');
  }
});

// An MSM header: number, station, epoch, flags, then the masks; satellites
// and signals numbered from 1, the cell mask as 0/1 per satellite and signal.
function msmPayload(number, satellites, signals, cellBits, { satelliteBits, cellDataBits }) {
  const satMask = Array.from({ length: 64 }, (_, n) => [1, satellites.includes(n + 1) ? 1 : 0]);
  const sigMask = Array.from({ length: 32 }, (_, n) => [1, signals.includes(n + 1) ? 1 : 0]);
  const cells = cellBits.reduce((sum, b) => sum + b, 0);
  return bitsOf([
    [12, number], [12, 1], [30, 345678], [1, 0], [3, 0], [7, 0], [2, 0], [2, 0], [1, 0], [3, 0],
    ...satMask, ...sigMask, ...cellBits.map((b) => [1, b]),
    ...Array.from({ length: satellites.length * satelliteBits + cells * cellDataBits }, () => [1, 1]),
  ]);
}

test('MSM: satellites and signals from the masks, the length checked against them', () => {
  // MSM7: 36 bits per satellite, 80 per cell.
  const msm7 = { satelliteBits: 36, cellDataBits: 80 };
  const gps = msmPayload(1077, [2, 5, 10, 13, 29], [2, 22], [1, 1, 1, 0, 1, 1, 1, 0, 1, 1], msm7);
  assert.equal(gps.length, Math.ceil((169 + 10 + 5 * 36 + 8 * 80) / 8));
  assert.deepEqual(decode(gps), {
    kind: 'rtcm-msm',
    number: 1077,
    msm: 7,
    system: 'GPS',
    stationId: 1,
    satellites: 5,
    signals: 2,
    cells: 8,
    satelliteNumbers: [2, 5, 10, 13, 29],
    signalIds: [2, 22],
  });
  const cases = [
    [1127, [1, 19, 63], [2, 8, 14], [1, 1, 1, 1, 0, 0, 1, 0, 1], msm7, 'BeiDou', [1, 19, 63], 6],
    [1107, [1, 4], [1], [1, 1], msm7, 'SBAS', [120, 123], 2],
    [1084, [3, 24], [2, 8], [1, 1, 0, 1], { satelliteBits: 18, cellDataBits: 48 }, 'GLONASS', [3, 24], 3],
    [1095, [36], [2, 8, 14, 16], [1, 1, 1, 1], { satelliteBits: 36, cellDataBits: 63 }, 'Galileo', [36], 4],
    [1111, [1, 7], [2], [1, 1], { satelliteBits: 10, cellDataBits: 15 }, 'QZSS', [1, 7], 2],
    [1136, [], [], [], { satelliteBits: 18, cellDataBits: 65 }, 'NavIC', [], 0],
  ];
  for (const [number, sats, sigs, cellBits, sizes, system, numbers, cells] of cases) {
    const d = decode(msmPayload(number, sats, sigs, cellBits, sizes));
    assert.deepEqual([d.kind, d.system, d.msm, d.satelliteNumbers, d.signals, d.cells],
      ['rtcm-msm', system, number % 10, numbers, sigs.length, cells], String(number));
  }

  // One byte short, one byte more, more than 64 cells, and a payload that
  // ends inside the masks: malformed.
  const many = Array.from({ length: 13 }, (_, n) => n + 1);
  for (const [name, bytes] of [
    ['one byte short', gps.slice(0, -1)],
    ['one byte more', [...gps, 0]],
    ['13 satellites by 5 signals', msmPayload(1077, many, [1, 2, 3, 4, 5], [], { satelliteBits: 0, cellDataBits: 0 })],
    ['inside the masks', gps.slice(0, 15)],
    ['inside the cell mask', msmPayload(1074, [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 7, 8], [], { satelliteBits: 0, cellDataBits: 0 }).slice(0, 22)],
  ]) {
    const bad = decode(bytes);
    assert.deepEqual(Object.keys(bad), ['malformed', 'reason'], name);
    assert.match(bad.malformed, /^RTCM 107[47]$/, name);
  }
});

test('1005 and 1006 of another length are malformed; what is not decoded here gives null', () => {
  const good = stationPayload(1005, 1, geodeticToEcef(10, 10, 10));
  for (const bytes of [good.slice(0, -1), [...good, 0], stationPayload(1006, 1, geodeticToEcef(1, 1, 1), 1).slice(0, 20)]) {
    const bad = decode(bytes);
    assert.deepEqual(Object.keys(bad), ['malformed', 'reason'], `${bytes.length} bytes`);
    assert.match(bad.reason, new RegExp(`^(19|21) bytes expected, ${bytes.length} received$`));
  }
  const notDecoded = [
    ['1230', Uint8Array.from(frames.rtcm(1230, 6))],
    ['1078 (no MSM)', Uint8Array.from(frames.rtcm(1078, 40))],
    ['1070', Uint8Array.from(frames.rtcm(1070, 40))],
    ['a keep-alive frame', Uint8Array.from(frames.rtcm(0, 0))],
    ['a UBX frame', Uint8Array.from(frames.ubx(0x01, 0x07, 92))],
    ['a frame cut short', Uint8Array.from(frames.rtcm(1005, 19)).subarray(0, 20)],
  ];
  for (const [name, bytes] of notDecoded) assert.equal(decodeRtcm(bytes), null, name);

  // Random payloads of every decoded number: a value or malformed, never
  // an exception.
  let seed = 5;
  const random = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed >>> 24; };
  for (const number of [1005, 1006, 1033, 1071, 1077, 1087, 1097, 1107, 1117, 1127, 1137]) {
    for (let length = 2; length <= 160; length++) {
      const payload = Array.from({ length }, random);
      payload[0] = number >> 4;
      payload[1] = ((number & 15) << 4) | (payload[1] & 15);
      const d = decodeRtcm(frame(payload));
      assert.ok(d !== null && (typeof d.kind === 'string' || typeof d.malformed === 'string'), `${number} of ${length}`);
    }
  }
});

test('rates: count, rate over the last 10 s and age of the last message, by type', () => {
  const rates = new RtcmRates();
  const rows = (now) => plain(rates.rows(now)).map((r) => [r.type, r.count, r.rate === null ? null : Math.round(r.rate * 1000) / 1000, r.ageMs]);
  // 1077 at 1 Hz for 20 s, 1005 every 5 s, 1033 once.
  for (let t = 0; t < 20000; t += 1000) {
    rates.note('RTCM 1077', 100000 + t);
    if (t % 5000 === 0) rates.note('RTCM 1005', 100000 + t + 10);
  }
  rates.note('RTCM 1033', 100500);
  assert.deepEqual(rows(119000), [
    ['RTCM 1005', 4, 0.2, 3990],          // at 110010 and 115010 within the last 10 s
    ['RTCM 1033', 1, null, 18500],
    ['RTCM 1077', 20, 1, 0],
  ]);
  assert.deepEqual(rows(119700), [
    ['RTCM 1005', 4, 0.2, 4690],
    ['RTCM 1033', 1, null, 19200],
    ['RTCM 1077', 20, 1, 700],
  ]);
  // Stopped: the rate is gone once fewer than two stay within 10 s; the
  // count and age remain.
  assert.deepEqual(rows(127999), [
    ['RTCM 1005', 4, null, 12989],
    ['RTCM 1033', 1, null, 27499],
    ['RTCM 1077', 20, 1, 8999],
  ]);
  assert.deepEqual(rows(129000), [
    ['RTCM 1005', 4, null, 13990],
    ['RTCM 1033', 1, null, 28500],
    ['RTCM 1077', 20, null, 10000],
  ]);
  // A burst of 50 in half a second; shorter types first.
  for (let k = 0; k < 50; k++) rates.note('RTCM 1230', 130000 + k * 10);
  rates.note('RTCM 3', 130100);
  assert.deepEqual(rows(130490), [
    ['RTCM 3', 1, null, 390],
    ['RTCM 1005', 4, null, 15480],
    ['RTCM 1033', 1, null, 29990],
    ['RTCM 1077', 20, null, 11490],
    ['RTCM 1230', 50, 100, 0],
  ]);
  rates.reset();
  assert.deepEqual(rows(130500), []);
});
