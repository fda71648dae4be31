// The page's script read as code: its parts, who changes the connection
// state, and the decoder run in node with no page and no DOM at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { scriptParts, runParts, pageScriptFiles } from './harness/page-script.mjs';
import { pageDir } from './harness/page.mjs';

const STATE = ['port', 'reader', 'inputBuffer', 'keepReading', 'readableStreamClosed'];

test('every script file in the page folder is loaded by the page and read by these checks', () => {
  const files = readdirSync(pageDir).filter((name) => name.endsWith('.js')).sort();
  assert.deepEqual([...pageScriptFiles()].sort(), files, 'index.html loads each script file of src/ once');
  const read = new Set(scriptParts().map((p) => p.file));
  for (const name of files) assert.ok(read.has(name), `${name} is among the parts`);
});

test('only the connection part changes the connection state', () => {
  const parts = scriptParts();
  const connection = parts.filter((p) => p.heading.startsWith('Connection'));
  assert.equal(connection.length, 1, parts.map((p) => p.heading).join(' | '));
  // An assignment to one of the names itself (not to a property of that name).
  const write = new RegExp(`(?<![.\\w$])(${STATE.join('|')})\\s*(=(?!=)|\\+=|-=|\\+\\+|--)`, 'g');
  const declared = new RegExp(`^\\s*let (${STATE.join('|')})\\b`, 'gm');
  for (const part of parts) {
    const writes = [...part.code.matchAll(write)].map((m) => m[0].trim());
    const declarations = [...part.code.matchAll(declared)].map((m) => m[1]);
    if (part === connection[0]) {
      assert.deepEqual(declarations, STATE, 'the connection part declares the state');
      for (const name of STATE) assert.ok(writes.some((w) => w.startsWith(name)), `${name} is changed in the connection part`);
    } else {
      assert.deepEqual(writes, [], `part "${part.heading}" changes the connection state`);
      assert.deepEqual(declarations, [], `part "${part.heading}" declares connection state`);
    }
  }
});

test('decodeNMEA returns what a sentence says, with no DOM to write to', async (t) => {
  // Only the decoding part: no document, no chart, no boxes exist here.
  const { decodeNMEA } = runParts(['Decoding'], ['decodeNMEA']);
  const gga = { 'ui-time': '09:27:51 UTC', 'ui-lat': '5321.6802 N', 'ui-lon': '00630.3372 W', 'ui-sats': '8', 'ui-hdop': '1.03', 'ui-fix': 'GPS SPS Fix (2D/3D)' };
  const rows = [
    ['GGA with a fix, in the order the boxes are written', '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77', gga, null],
    ['a wrong checksum decodes the same', '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*00', gga, null],
    ['GGA without a fix sets no position', '$GNGGA,101502.40,,,,,0,00,99.99,,,,,,*7B',
      { 'ui-time': '10:15:02 UTC', 'ui-sats': '0', 'ui-hdop': '99.99', 'ui-fix': 'Invalid' }, null],
    ['short time and dead reckoning', '$GPGGA,1234,,,,,6,x', { 'ui-time': '-', 'ui-fix': 'Dead Reckoning' }, null],
    ['fix 9 and above is unknown', '$GPGGA,1234,,,,,9,x', { 'ui-time': '-', 'ui-fix': 'Unknown' }, null],
    ['RMC: speed and date only', '$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E',
      { 'ui-speed': '0.012', 'ui-date': '2025-03-15' }, null],
    ['date with the checksum attached is left out', '$GPRMC,,,,,,,1.5,,150325*6A', { 'ui-speed': '1.5' }, null],
    ['TXT says nothing', '$GPTXT,01,01,02,ANTSTATUS=OK*3B', {}, null],
    ['GSV without groups has no satellites', '$GPGSV,1,1,00*79', {}, null],
    ['GSV: untracked satellite left out', '$GPGSV,3,1,10,02,41,083,46,05,17,308,29,12,07,344,,14,22,228,19*75', {},
      { ids: ['02', '05', '14'], values: [46, 29, 19] }],
    ['GSV: signal-ID field not read, checksum cut', '$GAGSV,2,2,07,27,42,110,38,30,12,301,,33,64,045,47,7*4E', {},
      { ids: ['27', '33'], values: [38, 47] }],
    ['GSV: zero signals are handed over', '$GLGSV,1,1,02,65,33,041,00,66,12,099,00*62', {}, { ids: ['65', '66'], values: [0, 0] }],
  ];
  for (const [name, sentence, metrics, satellites] of rows) {
    await t.test(name, () => {
      // JSON keeps the key order, so the order of writes is compared too.
      const decoded = decodeNMEA(sentence);
      assert.equal(JSON.stringify(decoded.metrics), JSON.stringify(metrics), name);
      assert.equal(JSON.stringify(decoded.satellites), JSON.stringify(satellites), name);
    });
  }
});

test('NAV-PVT into the boxes\' texts, with no DOM to write to', () => {
  const { navPvtMetrics } = runParts(['Binary values'], ['navPvtMetrics']);
  const pvt = (change) => ({
    utc: { year: 2025, month: 3, day: 15, hour: 9, minute: 27, second: 51, nano: 0, dateValid: true, timeValid: true },
    fixType: 3, gnssFixOk: true, diffSoln: false, carrierSolution: 'none', satellitesUsed: 14,
    latitude: 53.3613367, longitude: -6.50562, groundSpeed: 1.5, ...change,
  });
  const rows = [
    ['3D fix, in the order GGA and RMC write', {}, {
      'ui-time': '09:27:51 UTC', 'ui-lat': '5321.68020 N', 'ui-lon': '00630.33720 W', 'ui-sats': '14',
      'ui-fix': 'GPS SPS Fix (2D/3D)', 'ui-speed': '2.916', 'ui-date': '2025-03-15' }],
    ['south and east; minutes rounding up to a whole degree', { latitude: -33.99999999, longitude: 151.2093 }, {
      'ui-lat': '3400.00000 S', 'ui-lon': '15112.55800 E' }],
    ['no gnssFixOK: no position, no speed', { gnssFixOk: false }, { 'ui-lat': undefined, 'ui-speed': undefined, 'ui-fix': 'Invalid' }],
    ['time and date not valid are not written', { utc: { dateValid: false, timeValid: false } }, { 'ui-time': undefined, 'ui-date': undefined }],
  ];
  for (const [name, change, expected] of rows) {
    const metrics = navPvtMetrics(pvt(change));
    for (const [id, text] of Object.entries(expected)) assert.equal(metrics[id], text, `${name}: ${id}`);
    if (name.startsWith('3D')) assert.deepEqual(Object.keys(metrics), Object.keys(expected), name);
  }
  const fixes = [
    [{ fixType: 5 }, 'Time Only'], [{ fixType: 5, gnssFixOk: false }, 'Time Only'], [{ fixType: 0 }, 'Invalid'],
    [{ fixType: 1 }, 'Dead Reckoning'], [{ carrierSolution: 'fixed', diffSoln: true }, 'RTK Fixed'],
    [{ carrierSolution: 'float' }, 'RTK Float'], [{ diffSoln: true }, 'DGPS Fix'], [{ fixType: 2 }, 'GPS SPS Fix (2D/3D)'],
    [{ fixType: 4 }, 'GPS SPS Fix (2D/3D)'],
  ];
  for (const [change, fix] of fixes) assert.equal(navPvtMetrics(pvt(change))['ui-fix'], fix, JSON.stringify(change));
});
