// The Site Test's scripts in a bare context (no DOM, no window), with the
// Satellites view's model they read GSV and GSA sentences through, and small
// builders of the sentences its tests feed.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { pageDir } from './page.mjs';

// The simulated receiver: VELMORA_DEMO_RECEIVER, else the one built into build/.
export const demoReceiver = process.env.VELMORA_DEMO_RECEIVER
  ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'build', 'bin', 'velmora-demo-receiver');

// `seconds` of the simulated receiver's output at once (a line fast enough
// for every sentence of every epoch), as bytes.
export function dumpReceiver(seconds, args = []) {
  return execFileSync(demoReceiver, ['--dump', String(seconds), '--baud', '115200', ...args], { maxBuffer: 1 << 28 });
}

const FILES = ['binary-frames.js', 'ubx-decode.js', 'satellites-model.js', 'site-test-model.js', 'site-report-files.js'];
const NAMES = ['binaryFrameLength', 'decodeUbx', 'createSiteTest', 'siteTestDistanceText', 'siteReportFileName', 'siteReportFiles', 'siteReportHtml',
  'siteReportJson', 'siteEpochsCsv', 'siteSignalsCsv', 'siteTrackGpx'];

export function loadSiteTest() {
  const context = vm.createContext({});
  for (const file of FILES) {
    vm.runInContext(readFileSync(path.join(pageDir, file), 'utf8'), context, { filename: file });
  }
  return vm.runInContext(`({ ${NAMES.join(', ')} })`, context);
}

// "$" + body + "*" + the checksum.
export function nmea(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
}

// Seconds of the day as "hhmmss".
export function hms(seconds) {
  const s = ((seconds % 86400) + 86400) % 86400;
  const two = (v) => String(v).padStart(2, '0');
  return two(Math.floor(s / 3600)) + two(Math.floor((s % 3600) / 60)) + two(s % 60);
}

// Degrees as NMEA "ddmm.mmmmmmm" (digits 2) or "dddmm.mmmmmmm" (digits 3) and its hemisphere.
export function nmeaAngle(degrees, digits, positive, negative) {
  const a = Math.abs(degrees);
  const whole = Math.floor(a);
  const minutes = ((a - whole) * 60).toFixed(7).padStart(10, '0');
  return `${String(whole).padStart(digits, '0')}${minutes},${degrees < 0 ? negative : positive}`;
}

export function gga(seconds, { quality = 1, lat = 48.1, lon = 11.5, alt = 500, used = 8, hdop = '0.9', talker = 'GN', fraction = '00' } = {}) {
  return nmea(`${talker}GGA,${hms(seconds)}.${fraction},${nmeaAngle(lat, 2, 'N', 'S')},${nmeaAngle(lon, 3, 'E', 'W')},` +
    `${quality},${String(used).padStart(2, '0')},${hdop},${alt.toFixed(3)},M,47.0,M,,`);
}

export function rmc(seconds, date = '181226', status = 'A') {
  return nmea(`GNRMC,${hms(seconds)}.00,${status},4806.0000,N,01130.0000,E,0.01,,${date},,,${status === 'A' ? 'A' : 'N'}`);
}
