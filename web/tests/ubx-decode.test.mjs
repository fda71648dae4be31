// The UBX decoders (src/ubx-decode.js) in a bare context: payloads built
// here field by field with worked values, framed by the harness's builder,
// and the values that come back; malformed payloads are reported and never
// half-read; satellite identity and signal tables.

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import * as frames from './harness/frames.mjs';

// The page's folder as the harness finds it, without loading the browser.
const pageDir = process.env.VELMORA_PAGE_DIR ?? fileURLToPath(new URL('../../src', import.meta.url));

// The decoder runs after the frame finder, whose message names it uses, as
// the page loads them.
function loadScripts(files, names) {
  const context = vm.createContext({ TextDecoder });
  for (const file of files) vm.runInContext(readFileSync(path.join(pageDir, file), 'utf8'), context, { filename: file });
  return vm.runInContext(`({ ${names.join(', ')} })`, context);
}

const {
  decodeUbx, satelliteIdentity, ubxSignalToNmea, extendedNmeaNumber, ubxSystemName,
} = loadScripts(['binary-frames.js', 'ubx-decode.js'],
  ['decodeUbx', 'satelliteIdentity', 'ubxSignalToNmea', 'extendedNmeaNumber', 'ubxSystemName']);

// Values of the decoder's realm as data of this one (strict deep equality
// tells the realms' objects apart).
const plain = (value) => JSON.parse(JSON.stringify(value));

// A payload of `length` zero bytes with fields written little-endian:
// [offset, type, value] with type u1, i1, u2, i2, u4, i4.
function payload(length, fields) {
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  const put = {
    u1: (at, v) => view.setUint8(at, v), i1: (at, v) => view.setInt8(at, v),
    u2: (at, v) => view.setUint16(at, v, true), i2: (at, v) => view.setInt16(at, v, true),
    u4: (at, v) => view.setUint32(at, v, true), i4: (at, v) => view.setInt32(at, v, true),
  };
  for (const [at, type, value] of fields) put[type](at, value);
  return bytes;
}

const concat = (...arrays) => {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) { out.set(a, at); at += a.length; }
  return out;
};

// A whole frame around a payload; lengthField, when given, stands in for
// the payload's true length (the frame finder never passes such a frame,
// the decoder must still not read past it).
const frame = (cls, id, bytes) => Uint8Array.from(frames.ubx(cls, id, bytes.length, { fill: (i) => bytes[i] }));
const decode = (cls, id, bytes) => plain(decodeUbx(frame(cls, id, bytes)));

test('NAV-PVT: time, fix, position, accuracy and motion with their units', () => {
  const pvt = (flags, fixType, lat, lon) => payload(92, [
    [0, 'u4', 88094746], [4, 'u2', 2026], [6, 'u1', 12], [7, 'u1', 18], [8, 'u1', 14], [9, 'u1', 5],
    [10, 'u1', 30], [11, 'u1', 0x07], [16, 'i4', -12345], [20, 'u1', fixType], [21, 'u1', flags],
    [23, 'u1', 14], [24, 'i4', lon], [28, 'i4', lat], [32, 'i4', 59500], [36, 'i4', 12400],
    [40, 'u4', 812], [44, 'u4', 1530], [60, 'i4', 1234], [64, 'i4', 12345678], [76, 'u2', 140],
  ]);
  assert.deepEqual(decode(0x01, 0x07, pvt(0x01 | (2 << 6), 3, 523712000, 48952000)), {
    kind: 'nav-pvt',
    iTOW: 88094746,
    utc: {
      year: 2026, month: 12, day: 18, hour: 14, minute: 5, second: 30, nano: -12345,
      dateValid: true, timeValid: true, fullyResolved: true,
    },
    fixType: 3,
    fixMode: '3D',
    gnssFixOk: true,
    diffSoln: false,
    carrierSolution: 'fixed',
    satellitesUsed: 14,
    longitude: 4.8952,
    latitude: 52.3712,
    heightEllipsoid: 59.5,
    heightMsl: 12.4,
    horizontalAccuracy: 0.812,
    verticalAccuracy: 1.53,
    groundSpeed: 1.234,
    headingOfMotion: 123.45678,
    pDop: 1.4,
  });
  // Fix types, the flags' bits and the signs of the southern and western
  // hemispheres.
  const cases = [
    [0x02 | (1 << 6), 4, -335000000, -586000000, ['GNSS + dead reckoning', false, true, 'float', -33.5, -58.6]],
    [0x00, 0, 0, -1, ['none', false, false, 'none', 0, -1e-7]],
    [0x01, 5, 899999999, 1799999999, ['time only', true, false, 'none', 89.9999999, 179.9999999]],
    [0xC0, 9, 1, 0, ['unknown', false, false, 'unknown', 1e-7, 0]],
  ];
  for (const [flags, fixType, lat, lon, expected] of cases) {
    const d = decode(0x01, 0x07, pvt(flags, fixType, lat, lon));
    assert.deepEqual([d.fixMode, d.gnssFixOk, d.diffSoln, d.carrierSolution, d.latitude, d.longitude], expected,
      `flags ${flags} fixType ${fixType}`);
  }
});

// One NAV-SAT block: gnssId, svId, cno, elev, azim, flags.
const satBlock = (gnssId, svId, cno, elev, azim, flags) =>
  payload(12, [[0, 'u1', gnssId], [1, 'u1', svId], [2, 'u1', cno], [3, 'i1', elev], [4, 'i2', azim], [8, 'u4', flags]]);
const navSat = (blocks, count = blocks.length) =>
  concat(payload(8, [[0, 'u4', 1000], [4, 'u1', 1], [5, 'u1', count]]), ...blocks);

test('NAV-SAT: every satellite by system and number, unknown positions and slots kept as unknown', () => {
  const d = decode(0x01, 0x35, navSat([
    satBlock(0, 10, 42, 45, 120, 0x0F),      // GPS 10, used, quality 7
    satBlock(6, 7, 35, -5, 359, 0x04),       // GLONASS 7 just below the horizon
    satBlock(2, 36, 38, 90, 0, 0x1C),        // Galileo 36 at the zenith, health bits beside the used bit
    satBlock(3, 63, 30, 12, 200, 0x0B),      // BeiDou 63
    satBlock(6, 255, 28, -91, 0, 0x01),      // GLONASS, slot not known yet
    satBlock(5, 3, 0, 91, 400, 0x00),        // QZSS 3, position not known
    satBlock(1, 131, 33, 30, 210, 0x07),     // SBAS 131
    satBlock(4, 1, 20, 10, 10, 0x00),        // IMES: no system
  ]));
  assert.equal(d.kind, 'nav-sat');
  assert.equal(d.iTOW, 1000);
  assert.deepEqual(d.satellites.map((s) => [s.system, s.number, s.cno, s.elevation, s.azimuth, s.quality, s.used]), [
    ['GPS', 10, 42, 45, 120, 7, true],
    ['GLONASS', 7, 35, -5, 359, 4, false],
    ['Galileo', 36, 38, 90, 0, 4, true],
    ['BeiDou', 63, 30, 12, 200, 3, true],
    ['GLONASS', null, 28, null, null, 1, false],
    ['QZSS', 3, 0, null, null, 0, false],
    ['SBAS', 131, 33, 30, 210, 7, false],
    [null, 1, 20, 10, 10, 0, false],
  ]);
  assert.deepEqual([d.satellites[4].gnssId, d.satellites[4].svId], [6, 255]);
  assert.deepEqual(decode(0x01, 0x35, navSat([])), { kind: 'nav-sat', iTOW: 1000, satellites: [] });
});

// One NAV-SIG block: gnssId, svId, sigId, cno, qualityInd, sigFlags.
const sigBlock = (gnssId, svId, sigId, cno, quality, flags) =>
  payload(16, [[0, 'u1', gnssId], [1, 'u1', svId], [2, 'u1', sigId], [6, 'u1', cno], [7, 'u1', quality], [10, 'u2', flags]]);
const navSig = (blocks, count = blocks.length) =>
  concat(payload(8, [[0, 'u4', 2000], [4, 'u1', 0], [5, 'u1', count]]), ...blocks);

test('NAV-SIG: signals of four systems on two bands as NMEA signal IDs, one row per NMEA signal', () => {
  const d = decode(0x01, 0x43, navSig([
    sigBlock(0, 10, 0, 42, 7, 0x08),        // GPS L1 C/A, used
    sigBlock(0, 10, 6, 36, 5, 0x00),        // GPS L5 I
    sigBlock(6, 7, 0, 35, 7, 0x08),         // GLONASS L1 OF
    sigBlock(6, 7, 2, 31, 4, 0x00),         // GLONASS L2 OF
    sigBlock(2, 5, 0, 38, 7, 0x08),         // Galileo E1 C, used ...
    sigBlock(2, 5, 1, 43, 6, 0x00),         // ... and E1 B, stronger: one row
    sigBlock(2, 5, 3, 37, 7, 0x00),         // Galileo E5a I
    sigBlock(3, 12, 0, 40, 7, 0x08),        // BeiDou B1I D1
    sigBlock(3, 12, 7, 39, 7, 0x08),        // BeiDou B2a pilot ...
    sigBlock(3, 12, 8, 33, 5, 0x00),        // ... and data, weaker: one row
    sigBlock(6, 255, 0, 25, 4, 0x00),       // GLONASS slot not known yet
    sigBlock(0, 10, 9, 20, 4, 0x00),        // a GPS sigId without an NMEA ID
  ]));
  assert.equal(d.kind, 'nav-sig');
  assert.deepEqual(d.signals.map((s) => [s.system, s.number, s.signal, s.sigId, s.cno, s.quality, s.used]), [
    ['GPS', 10, '1', 0, 42, 7, true],
    ['GPS', 10, '7', 6, 36, 5, false],
    ['GLONASS', 7, '1', 0, 35, 7, true],
    ['GLONASS', 7, '3', 2, 31, 4, false],
    ['Galileo', 5, '7', 1, 43, 6, true],
    ['Galileo', 5, '1', 3, 37, 7, false],
    ['BeiDou', 12, '1', 0, 40, 7, true],
    ['BeiDou', 12, '5', 7, 39, 7, true],
    ['GLONASS', null, '1', 0, 25, 4, false],
    ['GPS', 10, null, 9, 20, 4, false],
  ]);
  assert.deepEqual(decode(0x01, 0x43, navSig([])), { kind: 'nav-sig', iTOW: 2000, signals: [] });
});

test('NAV-DOP, NAV-STATUS, MON-RF, MON-HW, ACK-ACK and ACK-NAK', () => {
  const rfBlock = (blockId, antStatus, noise, agc, jam) =>
    payload(24, [[0, 'u1', blockId], [2, 'u1', antStatus], [12, 'u2', noise], [14, 'u2', agc], [16, 'u1', jam]]);
  const cases = [
    ['NAV-DOP', 0x01, 0x04, payload(18, [[0, 'u4', 5], [4, 'u2', 170], [6, 'u2', 140], [8, 'u2', 90], [10, 'u2', 110], [12, 'u2', 90]]),
      { kind: 'nav-dop', iTOW: 5, pDop: 1.4, vDop: 1.1, hDop: 0.9 }],
    ['NAV-STATUS', 0x01, 0x03, payload(16, [[0, 'u4', 6], [8, 'u4', 31788], [12, 'u4', 75280]]),
      { kind: 'nav-status', iTOW: 6, ttffMs: 31788, sinceStartupMs: 75280 }],
    ['NAV-STATUS before the first fix', 0x01, 0x03, payload(16, [[12, 'u4', 4200]]),
      { kind: 'nav-status', iTOW: 0, ttffMs: null, sinceStartupMs: 4200 }],
    ['MON-RF with an open antenna', 0x0A, 0x38,
      concat(payload(4, [[0, 'u1', 0], [1, 'u1', 2]]), rfBlock(0, 4, 82, 3994, 12), rfBlock(1, 2, 95, 8191, 255)),
      {
        kind: 'mon-rf',
        blocks: [
          { block: 0, antennaStatus: 'OPEN', noisePerMs: 82, agcCount: 3994, jamming: 12 },
          { block: 1, antennaStatus: 'OK', noisePerMs: 95, agcCount: 8191, jamming: 255 },
        ],
      }],
    ['MON-RF, antenna states', 0x0A, 0x38,
      concat(payload(4, [[1, 'u1', 5]]), ...[0, 1, 3, 7, 2].map((s) => rfBlock(0, s, 0, 0, 0))),
      (d) => assert.deepEqual(d.blocks.map((b) => b.antennaStatus), ['INIT', 'DONTKNOW', 'SHORT', 'unknown', 'OK'])],
    ['MON-RF without blocks', 0x0A, 0x38, payload(4, []), { kind: 'mon-rf', blocks: [] }],
    ['MON-HW', 0x0A, 0x09, payload(60, [[16, 'u2', 113], [18, 'u2', 2543], [20, 'u1', 3], [45, 'u1', 37]]),
      { kind: 'mon-hw', blocks: [{ block: 0, antennaStatus: 'SHORT', noisePerMs: 113, agcCount: 2543, jamming: 37 }] }],
    ['ACK-ACK', 0x05, 0x01, Uint8Array.of(0x06, 0x01),
      { kind: 'ack-ack', messageClass: 6, messageId: 1, name: 'CFG-MSG' }],
    ['ACK-NAK', 0x05, 0x00, Uint8Array.of(0x06, 0x8A),
      { kind: 'ack-nak', messageClass: 6, messageId: 0x8A, name: 'CFG-VALSET' }],
    ['ACK-NAK of a message without a name', 0x05, 0x00, Uint8Array.of(0x06, 0xEE),
      { kind: 'ack-nak', messageClass: 6, messageId: 0xEE, name: '0x06 0xEE' }],
  ];
  for (const [name, cls, id, bytes, expected] of cases) {
    const d = decode(cls, id, bytes);
    if (typeof expected === 'function') expected(d);
    else assert.deepEqual(d, expected, name);
  }
});

// A MON-VER payload: software, hardware, extensions, each zero-padded (a
// text of the field's whole length has no NUL).
function monVer(software, hardware, extensions) {
  const field = (text, length) => {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  };
  return concat(field(software, 30), field(hardware, 10), ...extensions.map((e) => field(e, 30)));
}

test('MON-VER: versions, module and GNSS from the new and the older extension styles', () => {
  const cases = [
    ['new style',
      monVer('ROM CORE 3.01 (107888)', '00080000',
        ['FWVER=SPG 3.01', 'PROTVER=18.00', 'MOD=NEO-M8N-0', 'GPS;GLO;GAL;BDS', 'SBAS;IMES;QZSS']),
      ['ROM CORE 3.01 (107888)', '00080000', 'SPG 3.01', '18.00', 'NEO-M8N-0', ['GPS', 'GLO', 'GAL', 'BDS', 'SBAS', 'IMES', 'QZSS']]],
    ['older style',
      monVer('2.01 (75331)', '00080000', ['PROTVER 15.00', 'MOD LEA-M8F-0', 'GPS;SBAS;GLO;QZSS']),
      ['2.01 (75331)', '00080000', null, '15.00', 'LEA-M8F-0', ['GPS', 'SBAS', 'GLO', 'QZSS']]],
    ['no extensions', monVer('7.03 (45969)', '00040007', []), ['7.03 (45969)', '00040007', null, null, null, []]],
    // Fields filled to the end have no closing NUL; bytes that are not
    // printable are replaced; text after a NUL is not read.
    ['strings without a closing NUL',
      monVer('X'.repeat(30), '0123456789', ['MOD=ZED\x07F9P\x00junk', 'PROTVER=' + '2'.repeat(22), 'GPS;GLO;UNKNOWN']),
      ['X'.repeat(30), '0123456789', null, '2'.repeat(22), 'ZED\uFFFDF9P', []]],
  ];
  for (const [name, bytes, [software, hardware, firmware, protocol, module, gnss]] of cases) {
    const d = decode(0x0A, 0x04, bytes);
    assert.deepEqual([d.kind, d.software, d.hardware, d.firmware, d.protocol, d.module, d.gnss],
      ['mon-ver', software, hardware, firmware, protocol, module, gnss], name);
    assert.equal(d.extensions.length, (bytes.length - 40) / 30, name);
  }
  const high = monVer('A', 'B', ['FWVER=HPG 1.32']);
  high[1] = 0xE9;                           // a Latin-1 byte is no printable ASCII
  assert.equal(decode(0x0A, 0x04, high).software, 'A\uFFFD');
});

test('malformed payloads are reported by name and never half-read or thrown', () => {
  const sat = satBlock(0, 1, 40, 10, 10, 8);
  const sig = sigBlock(0, 1, 0, 40, 7, 8);
  const cases = [
    ['NAV-PVT', 0x01, 0x07, new Uint8Array(91)],
    ['NAV-PVT', 0x01, 0x07, new Uint8Array(93)],
    ['NAV-SAT', 0x01, 0x35, navSat([sat, sat], 3)],           // the count overruns the length
    ['NAV-SAT', 0x01, 0x35, navSat([sat, sat], 1)],           // bytes past the count
    ['NAV-SAT', 0x01, 0x35, navSat([sat, sat]).subarray(0, 31)],   // one byte short
    ['NAV-SAT', 0x01, 0x35, new Uint8Array(5)],
    ['NAV-SIG', 0x01, 0x43, navSig([sig], 255)],
    ['NAV-SIG', 0x01, 0x43, navSig([sig]).subarray(0, 23)],
    ['NAV-DOP', 0x01, 0x04, new Uint8Array(17)],
    ['NAV-STATUS', 0x01, 0x03, new Uint8Array(15)],
    ['MON-VER', 0x0A, 0x04, monVer('a', 'b', ['c']).subarray(0, 69)],
    ['MON-VER', 0x0A, 0x04, new Uint8Array(39)],
    ['MON-RF', 0x0A, 0x38, concat(payload(4, [[1, 'u1', 2]]), new Uint8Array(24))],
    ['MON-RF', 0x0A, 0x38, new Uint8Array(3)],
    ['MON-HW', 0x0A, 0x09, new Uint8Array(59)],
    ['ACK-ACK', 0x05, 0x01, new Uint8Array(1)],
    ['ACK-NAK', 0x05, 0x00, new Uint8Array(3)],
  ];
  for (const [name, cls, id, bytes] of cases) {
    const d = decode(cls, id, bytes);
    assert.deepEqual(Object.keys(d), ['malformed', 'reason'], `${name} of ${bytes.length} bytes`);
    assert.equal(d.malformed, name);
    assert.match(d.reason, new RegExp(`${bytes.length} received$`), name);
  }
  assert.equal(decode(0x01, 0x35, navSat([sat, sat], 3)).reason,
    '8 + 12 × 3 = 44 bytes expected for 3 satellites, 32 received');

  // Any payload of any length, decoded or not: a value, malformed or null,
  // never an exception.
  let seed = 11;
  const random = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed >>> 24; };
  for (const [cls, id] of [[1, 7], [1, 0x35], [1, 0x43], [1, 4], [1, 3], [0x0A, 4], [0x0A, 0x38], [0x0A, 9], [5, 0], [5, 1]]) {
    for (let length = 0; length <= 130; length++) {
      const bytes = Uint8Array.from({ length }, random);
      const d = decodeUbx(frame(cls, id, bytes));
      assert.ok(d !== null && (typeof d.kind === 'string' || typeof d.malformed === 'string'), `${cls} ${id} of ${length}`);
    }
  }
});

test('what is not a decoded UBX message gives null', () => {
  const cases = [
    ['a message not decoded here', frame(0x01, 0x22, new Uint8Array(20))],
    ['an RTCM 3 frame', Uint8Array.from(frames.rtcm(1005, 19))],
    ['a frame cut short', frame(0x01, 0x04, new Uint8Array(18)).subarray(0, 20)],
    ['bytes past the frame', concat(frame(0x05, 0x01, Uint8Array.of(6, 1)), Uint8Array.of(0))],
    ['nothing', new Uint8Array(0)],
  ];
  for (const [name, bytes] of cases) assert.equal(decodeUbx(bytes), null, name);
  assert.equal(decodeUbx(null), null);
  // A plain array of byte values decodes as a Uint8Array does.
  assert.equal(decodeUbx(frames.ubx(0x05, 0x01, 2, { fill: (i) => [6, 1][i] })).name, 'CFG-MSG');
});

test('satellite identity: NMEA numbers by talker to the system\'s own numbers', () => {
  const cases = [
    ['GL', 65, 'GLONASS', 1], ['GL', 96, 'GLONASS', 32], ['GL', 5, 'GLONASS', 5], ['GL', 97, 'GLONASS', 97],
    ['GA', 301, 'Galileo', 1], ['GA', 336, 'Galileo', 36], ['GA', 12, 'Galileo', 12],
    ['GB', 401, 'BeiDou', 1], ['BD', 463, 'BeiDou', 63], ['GB', 30, 'BeiDou', 30], ['BD', 464, 'BeiDou', 464],
    ['GQ', 193, 'QZSS', 1], ['QZ', 202, 'QZSS', 10], ['GQ', 2, 'QZSS', 2],
    ['GI', 14, 'NavIC', 14],
    ['GP', 1, 'GPS', 1], ['GP', 32, 'GPS', 32], ['GP', 33, 'SBAS', 120], ['GP', 64, 'SBAS', 151],
    ['GP', 65, 'GLONASS', 1], ['GP', 96, 'GLONASS', 32], ['GP', 133, 'SBAS', 133], ['GP', 99, 'GPS', 99],
    ['GN', 7, 'GPS', 7], ['GN', 46, 'SBAS', 133], ['GN', 158, 'SBAS', 158], ['GN', 193, 'QZSS', 1],
    ['GN', 302, 'Galileo', 2], ['GN', 463, 'BeiDou', 63], ['GN', 80, 'GLONASS', 16],
  ];
  for (const [talker, n, system, number] of cases) {
    assert.deepEqual(plain(satelliteIdentity(talker, n)), { system, number }, `${talker} ${n}`);
  }
  for (const [talker, n] of [['GN', 99], ['GN', 0], ['GN', 337], ['GN', 464], ['XX', 5]]) {
    assert.equal(satelliteIdentity(talker, n), null, `${talker} ${n}`);
  }
});

test('UBX systems and signals to NMEA signal IDs, and the chart\'s extended numbering', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 6, 7, 8].map((g) => ubxSystemName(g)),
    ['GPS', 'SBAS', 'Galileo', 'BeiDou', null, 'QZSS', 'GLONASS', 'NavIC', null]);
  // gnssId: [sigId, NMEA signal ID] for every signal named, then some that are not.
  const signals = {
    0: [[0, '1'], [3, '6'], [4, '5'], [6, '7'], [7, '8'], [1, null], [5, null]],
    1: [[0, '1'], [1, null]],
    2: [[0, '7'], [1, '7'], [3, '1'], [4, '1'], [5, '2'], [6, '2'], [2, null], [8, null]],
    3: [[0, '1'], [1, '1'], [2, 'B'], [3, 'B'], [5, '3'], [6, '3'], [7, '5'], [8, '5'], [4, null]],
    4: [[0, null]],
    5: [[0, '1'], [1, '4'], [4, '5'], [5, '6'], [8, '7'], [9, '8'], [12, null]],
    6: [[0, '1'], [2, '3'], [1, null]],
    7: [[0, '1'], [1, null]],
    9: [[0, null]],
  };
  for (const [gnssId, pairs] of Object.entries(signals)) {
    for (const [sigId, nmea] of pairs) assert.equal(ubxSignalToNmea(Number(gnssId), sigId), nmea, `${gnssId} ${sigId}`);
  }

  const numbers = [
    ['GPS', 1, 1], ['GPS', 32, 32], ['GPS', 33, null], ['SBAS', 120, 33], ['SBAS', 151, 64], ['SBAS', 152, 152],
    ['SBAS', 158, 158], ['SBAS', 119, null], ['GLONASS', 1, 65], ['GLONASS', 32, 96], ['GLONASS', null, null],
    ['QZSS', 1, 193], ['QZSS', 10, 202], ['Galileo', 1, 301], ['Galileo', 36, 336], ['Galileo', 37, null],
    ['BeiDou', 1, 401], ['BeiDou', 63, 463], ['BeiDou', 0, null], ['NavIC', 3, null],
  ];
  for (const [system, n, bar] of numbers) assert.equal(extendedNmeaNumber(system, n), bar, `${system} ${n}`);
  // Every bar number read back under GN is the satellite it was made from.
  const ranges = { GPS: [1, 32], SBAS: [120, 158], GLONASS: [1, 32], QZSS: [1, 10], Galileo: [1, 36], BeiDou: [1, 63] };
  for (const [system, [from, to]] of Object.entries(ranges)) {
    for (let n = from; n <= to; n++) {
      assert.deepEqual(plain(satelliteIdentity('GN', extendedNmeaNumber(system, n))), { system, number: n });
    }
  }
});
