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
