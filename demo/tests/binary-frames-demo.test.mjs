// The page's frame finder (src/binary-frames.js) on the simulated receiver's
// own output (--dump): every UBX and RTCM 3 frame it sends is recognised, its
// sentences come through as text, and at a wrong rate nothing is.
//
//   VELMORA_DEMO_RECEIVER=build/bin/velmora-demo-receiver node --test demo/tests/binary-frames-demo.test.mjs

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runPageFile } from '../../web/tests/harness/page-script.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const receiver = process.env.VELMORA_DEMO_RECEIVER || path.join(repo, 'build', 'bin', 'velmora-demo-receiver');
if (!existsSync(receiver)) {
  throw new Error(`${receiver} is missing: build velmora-demo-receiver or set VELMORA_DEMO_RECEIVER`);
}

const { createBinaryFrameFinder, binaryFrameText } = runPageFile('binary-frames.js',
  ['createBinaryFrameFinder', 'binaryFrameText'], { TextDecoder });

function dump(...args) {
  return new Uint8Array(execFileSync(receiver, ['--dump', '12', ...args], { maxBuffer: 1 << 24 }));
}

// Sentences and frames of the receiver's output, told apart by their
// structure alone (the checks are the finder's to judge).
function walk(bytes) {
  const names = { 0x0107: 'UBX NAV-PVT', 0x0135: 'UBX NAV-SAT' };
  const frames = [];
  let text = '';
  for (let at = 0; at < bytes.length;) {
    if (bytes[at] === 0xB5) {
      const length = bytes[at + 4] | (bytes[at + 5] << 8);
      frames.push(`[${names[(bytes[at + 2] << 8) | bytes[at + 3]]} · ${length + 8} bytes]`);
      at += length + 8;
    } else if (bytes[at] === 0xD3) {
      const length = ((bytes[at + 1] & 3) << 8) | bytes[at + 2];
      frames.push(`[RTCM 3 ${(bytes[at + 3] << 4) | (bytes[at + 4] >> 4)} · ${length + 6} bytes]`);
      at += length + 6;
    } else {
      let end = at;
      while (end < bytes.length && bytes[end] !== 0xB5 && bytes[end] !== 0xD3) end++;
      text += new TextDecoder().decode(bytes.subarray(at, end));
      at = end;
    }
  }
  return { frames, text };
}

// What the finder makes of `bytes` read in pieces of 1 to 300 bytes.
function find(bytes) {
  const frames = [];
  let text = '';
  const finder = createBinaryFrameFinder(() => 0, (item) => {
    if (typeof item === 'string') text += item;
    else frames.push(binaryFrameText(item));
  });
  let seed = bytes.length;
  for (let at = 0; at < bytes.length;) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    const n = 1 + (seed % 300);
    finder.push(bytes.subarray(at, at + n));
    at += n;
  }
  finder.flush();
  return { frames, text };
}

test('every frame the simulated receiver sends is recognised', () => {
  for (const args of [['--ubx', '--rtcm', '--baud', '115200'], ['--ubx', '--rtcm'], ['--ubx-only'],
    ['--rtcm', '--fault', 'no-newlines', '--baud', '38400']]) {
    const bytes = dump(...args);
    const expected = walk(bytes);
    assert.ok(expected.frames.length >= 12, args.join(' '));
    assert.deepEqual(find(bytes), expected, args.join(' '));
    if (args.includes('--ubx-only')) assert.equal(expected.text, '');
    else assert.match(expected.text, /^\$GNGGA,/);
  }
});

test('garbled as at a wrong rate, the same output holds no frame', () => {
  const found = find(dump('--ubx', '--rtcm', '--fault', 'garbage'));
  assert.deepEqual(found.frames, []);
  assert.ok(found.text.length > 1000);
});
