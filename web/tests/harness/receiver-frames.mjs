// Whole frames of what the Receiver pane reads, built field by field: UBX
// NAV-PVT, MON-VER, MON-RF and MON-HW, RTCM 3 1005 and MSM, each with its
// check (frames.mjs). Every builder returns a plain array of byte values.
import * as frames from './frames.mjs';

const encoder = new TextEncoder();

// A UBX frame whose payload of `length` bytes has `fields` written
// little-endian: [offset, type (u1 i1 u2 i2 u4 i4), value], or
// [offset, 'text', string, field length] (NUL-padded bytes of the string's
// character codes, so a test can put any byte there).
export function ubxFrame(cls, id, length, fields) {
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  for (const [at, type, value, size] of fields) {
    if (type === 'u1') view.setUint8(at, value);
    else if (type === 'i1') view.setInt8(at, value);
    else if (type === 'u2') view.setUint16(at, value, true);
    else if (type === 'i2') view.setInt16(at, value, true);
    else if (type === 'u4') view.setUint32(at, value, true);
    else if (type === 'i4') view.setInt32(at, value, true);
    else if (type === 'text') for (let k = 0; k < Math.min(size, value.length); k++) bytes[at + k] = value.charCodeAt(k) & 0xFF;
  }
  return frames.ubx(cls, id, length, { fill: (i) => bytes[i] });
}

// NAV-PVT: fixType 3 with gnssFixOK unless told otherwise; carrier 'float'
// or 'fixed', diff for a differential solution; degrees, metres, m/s.
export function navPvt({
  fixType = 3, fixOk = true, diff = false, carrier = 'none', lat = 52.371204, lon = 4.895217,
  heightMsl = 12.4, heightEllipsoid = 59.3, hAcc = 0.8, vAcc = 1.2, speed = 0, heading = 0,
} = {}) {
  const flags = (fixOk ? 1 : 0) | (diff ? 2 : 0) | ({ none: 0, float: 1, fixed: 2 }[carrier] << 6);
  return ubxFrame(0x01, 0x07, 92, [
    [20, 'u1', fixType], [21, 'u1', flags], [23, 'u1', 14],
    [24, 'i4', Math.round(lon * 1e7)], [28, 'i4', Math.round(lat * 1e7)],
    [32, 'i4', Math.round(heightEllipsoid * 1000)], [36, 'i4', Math.round(heightMsl * 1000)],
    [40, 'u4', Math.round(hAcc * 1000)], [44, 'u4', Math.round(vAcc * 1000)],
    [60, 'i4', Math.round(speed * 1000)], [64, 'i4', Math.round(heading * 1e5)],
  ]);
}

// MON-VER: software (30), hardware (10), then 30-byte extensions.
export function monVer(software, hardware, extensions) {
  const fields = [[0, 'text', software, 30], [30, 'text', hardware, 10]];
  extensions.forEach((text, k) => fields.push([40 + 30 * k, 'text', text, 30]));
  return ubxFrame(0x0A, 0x04, 40 + 30 * extensions.length, fields);
}

const ANTENNA = { INIT: 0, DONTKNOW: 1, OK: 2, SHORT: 3, OPEN: 4 };

// MON-RF with one block per { antenna, noise, agc, jamming }.
export function monRf(...blocks) {
  const fields = [[1, 'u1', blocks.length]];
  blocks.forEach((b, k) => {
    const at = 4 + 24 * k;
    fields.push([at, 'u1', k], [at + 2, 'u1', ANTENNA[b.antenna]], [at + 12, 'u2', b.noise], [at + 14, 'u2', b.agc], [at + 16, 'u1', b.jamming]);
  });
  return ubxFrame(0x0A, 0x38, 4 + 24 * blocks.length, fields);
}

export function monHw({ antenna, noise, agc, jamming }) {
  return ubxFrame(0x0A, 0x09, 60, [[16, 'u2', noise], [18, 'u2', agc], [20, 'u1', ANTENNA[antenna]], [45, 'u1', jamming]]);
}

// Fields written most significant bit first ([width, value]; negative
// values as two's complement), the last byte padded with zeros.
function bitsOf(fields) {
  const out = [];
  for (const [width, value] of fields) {
    const v = value < 0 ? 2 ** width + value : value;
    for (let bit = width - 1; bit >= 0; bit--) out.push(Math.floor(v / 2 ** bit) % 2);
  }
  const bytes = [];
  for (let i = 0; i < out.length; i += 8) {
    let byte = 0;
    for (let k = 0; k < 8; k++) byte = byte * 2 + (out[i + k] ?? 0);
    bytes.push(byte);
  }
  return bytes;
}

const rtcmFrame = (payload) => frames.rtcm((payload[0] << 4) | (payload[1] >> 4), payload.length, { fill: (i) => payload[i] });

// WGS 84: latitude, longitude (degrees), height above the ellipsoid (m) to
// Earth-centred coordinates (m).
export function geodeticToEcef(lat, lon, h) {
  const a = 6378137;
  const f = 1 / 298.257223563;
  const e2 = f * (2 - f);
  const phi = (lat * Math.PI) / 180;
  const lambda = (lon * Math.PI) / 180;
  const n = a / Math.sqrt(1 - e2 * Math.sin(phi) ** 2);
  return [(n + h) * Math.cos(phi) * Math.cos(lambda), (n + h) * Math.cos(phi) * Math.sin(lambda), (n * (1 - e2) + h) * Math.sin(phi)];
}

// 1005 from `stationId` at a latitude, longitude and ellipsoidal height.
export function rtcm1005(stationId, lat, lon, h) {
  const [x, y, z] = geodeticToEcef(lat, lon, h);
  return rtcmFrame(bitsOf([
    [12, 1005], [12, stationId], [6, 0], [1, 1], [1, 1], [1, 1], [1, 0],
    [38, Math.round(x * 1e4)], [1, 0], [1, 0], [38, Math.round(y * 1e4)], [2, 0], [38, Math.round(z * 1e4)],
  ]));
}

// An MSM (1071-1137) of `satellites` satellites on one signal, every cell
// present, its satellite and cell data zero.
export function msm(number, satellites) {
  const type = number % 10;
  const satelliteBits = [0, 10, 10, 10, 18, 36, 18, 36][type];
  const cellBits = [0, 15, 27, 42, 48, 63, 65, 80][type];
  const fields = [[12, number], [12, 0], [30, 0], [1, 0], [3, 0], [7, 0], [2, 0], [2, 0], [1, 0], [3, 0]];
  for (let n = 0; n < 64; n++) fields.push([1, n < satellites ? 1 : 0]);
  for (let n = 0; n < 32; n++) fields.push([1, n === 1 ? 1 : 0]);
  for (let n = 0; n < satellites; n++) fields.push([1, 1]);
  for (let n = 0; n < satellites * (satelliteBits + cellBits); n++) fields.push([1, 0]);
  return rtcmFrame(bitsOf(fields));
}

// A frame of another message, as the frame finder passes any valid one on.
export function rtcmOther(number, length = 8) {
  return frames.rtcm(number, length);
}

export const textBytes = (text) => [...encoder.encode(text)];
