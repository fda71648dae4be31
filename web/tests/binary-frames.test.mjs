// The frame finder (src/binary-frames.js) in a bare context: UBX and RTCM 3
// frames with a valid check come out as frame records, every other byte as
// the text a TextDecoderStream would make of it, however the bytes are split
// into reads.

import test from 'node:test';
import assert from 'node:assert/strict';
import { runPageFile } from './harness/page-script.mjs';
import * as frames from './harness/frames.mjs';

const {
  createBinaryFrameFinder, frameAwareTextStream, binaryFrameText, BINARY_FRAME_WAIT_MS,
} = runPageFile('binary-frames.js',
  ['createBinaryFrameFinder', 'frameAwareTextStream', 'binaryFrameText', 'BINARY_FRAME_WAIT_MS'],
  { TextDecoder, TransformStream, setTimeout, clearTimeout });

const enc = new TextEncoder();
const bytesOf = (...parts) => {
  const arrays = parts.map((p) => (typeof p === 'string' ? enc.encode(p) : Uint8Array.from(p)));
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) { out.set(a, at); at += a.length; }
  return out;
};
const textOf = (bytes) => new TextDecoder().decode(bytes);

// Frames with their checks computed bit by bit (harness/frames.mjs), as
// byte arrays.
const ubx = (...args) => Uint8Array.from(frames.ubx(...args));
const rtcm = (...args) => Uint8Array.from(frames.rtcm(...args));

// Runs the finder over `chunks` (the clock standing still) and returns what
// came out: texts, neighbours joined, and frames as their console text.
function find(chunks, { flush = true } = {}) {
  const out = [];
  const finder = createBinaryFrameFinder(() => 0, (item) => {
    if (typeof item !== 'string') out.push({ frame: binaryFrameText(item) });
    else if (typeof out.at(-1) === 'string') out[out.length - 1] += item;
    else out.push(item);
  });
  for (const chunk of chunks) finder.push(chunk);
  if (flush) finder.flush();
  return out.map((x) => (typeof x === 'string' ? x : x.frame));
}

const navPvt = ubx(0x01, 0x07, 92);
const rtcm1077 = rtcm(1077, 225);
const rtcm1005 = rtcm(1005, 19);

test('frames with a good check are recognised, anything else stays text as received', () => {
  const notFrames = [
    ['bad CK_A', ubx(0x01, 0x07, 92, { badCheck: true })],
    ['bad CK_B', ubx(0x01, 0x35, 20, { badB: true })],
    ['length field 65535', ubx(0x02, 0x15, 40, { lengthField: 65535 })],
    ['payload past the maximum', ubx(0x02, 0x15, 8193)],
    ['RTCM 3 with a bad CRC', rtcm(1077, 100, { bad: true })],
    ['RTCM 3 with reserved bits set', rtcm(1005, 19, { reserved: 1 })],
  ];
  for (const [name, frame] of notFrames) {
    // Text at once, without waiting for the flush at close.
    const bytes = bytesOf('x', frame, '$GPTXT*00\r\n');
    assert.deepEqual(find([bytes], { flush: false }), [textOf(bytes)], name);
  }
  const recognised = [
    ['NAV-PVT', navPvt, '[UBX NAV-PVT · 100 bytes]'],
    ['a class and id without a name', ubx(0x01, 0x99, 3), '[UBX 0x01 0x99 · 11 bytes]'],
    ['hex digits in capitals', ubx(0x0A, 0xFE, 1), '[UBX 0x0A 0xFE · 9 bytes]'],
    ['zero-length UBX (a poll)', ubx(0x0A, 0x04, 0), '[UBX MON-VER · 8 bytes]'],
    ['NAV-SAT', ubx(0x01, 0x35, 8 + 12 * 30), '[UBX NAV-SAT · 376 bytes]'],
    ['the longest UBX payload', ubx(0x02, 0x15, 8192), '[UBX RXM-RAWX · 8200 bytes]'],
    ['SEC-UNIQID', ubx(0x27, 0x03, 9), '[UBX SEC-UNIQID · 17 bytes]'],
    ['RTCM 3 1077', rtcm1077, '[RTCM 3 1077 · 231 bytes]'],
    ['RTCM 3 1005', rtcm1005, '[RTCM 3 1005 · 25 bytes]'],
    ['RTCM 3 4095, the longest payload', rtcm(4095, 1023), '[RTCM 3 4095 · 1029 bytes]'],
    ['zero-length RTCM 3 (keep-alive)', rtcm(0, 0), '[RTCM 3 · 6 bytes]'],
  ];
  for (const [name, frame, shown] of recognised) {
    assert.deepEqual(find([frame]), [shown], name);
    assert.deepEqual(find([bytesOf('ab\r\n', frame, '$GNGGA*00\r\n')]), ['ab\r\n', shown, '$GNGGA*00\r\n'], name);
  }
  // The keep-alive frame as receivers and casters send it.
  assert.deepEqual([...rtcm(0, 0)], [0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B]);

  // The records the console, the link health, the sentence mix and the
  // decoders read: the frame's bytes are a copy of exactly the frame.
  const records = [];
  const finder = createBinaryFrameFinder(() => 0, (item) => { if (typeof item !== 'string') records.push(item); });
  const stream = bytesOf('$GP*00\r\n', navPvt, ubx(0x01, 0x99, 3), 'x', rtcm1077, rtcm(0, 0));
  finder.push(stream);
  stream.fill(0);
  assert.deepEqual(records.map((item) => JSON.parse(JSON.stringify({ ...item, data: [...item.data] }))), [
    { protocol: 'UBX', name: 'UBX NAV-PVT', type: 'UBX NAV-PVT', bytes: 100, data: [...navPvt] },
    { protocol: 'UBX', name: 'UBX 0x01 0x99', type: 'UBX 0x01 0x99', bytes: 11, data: [...ubx(0x01, 0x99, 3)] },
    { protocol: 'RTCM 3', name: 'RTCM 3 1077', type: 'RTCM 1077', bytes: 231, data: [...rtcm1077] },
    { protocol: 'RTCM 3', name: 'RTCM 3', type: 'RTCM 3', bytes: 6, data: [...rtcm(0, 0)] },
  ]);
});

test('UBX messages named by class and id', () => {
  // "NAME class id", the ids in hex as receivers' manuals list them.
  const named = `NAV-POSECEF 01 01, NAV-HPPOSECEF 01 13, NAV-ODO 01 09, NAV-VELECEF 01 11, NAV-TIMEGPS 01 20,
    NAV-TIMEBDS 01 24, NAV-TIMEGAL 01 25, NAV-SBAS 01 32, NAV-ORB 01 34, NAV-COV 01 36, NAV-SVIN 01 3B,
    NAV-EELL 01 3D, NAV-EOE 01 61, RXM-MEASX 02 14, RXM-RTCM 02 32, MON-IO 0A 02, MON-RXBUF 0A 07,
    MON-TXBUF 0A 08, MON-HW2 0A 0B, MON-COMMS 0A 36, MON-SPAN 0A 31, MON-SYS 0A 39, ESF-MEAS 10 02,
    ESF-RAW 10 03, HNR-PVT 28 00, HNR-ATT 28 01, HNR-INS 28 02, SEC-SIG 27 09,
    NAV-POSLLH 01 02, NAV-SIG 01 43, RXM-SFRBX 02 13, MON-RF 0A 38, ESF-INS 10 15, CFG-VALGET 06 8B`
    .split(',').map((entry) => entry.trim().split(' '));
  for (const [name, messageClass, id] of named) {
    const frame = ubx(parseInt(messageClass, 16), parseInt(id, 16), 4);
    assert.deepEqual(find([frame]), [`[UBX ${name} · 12 bytes]`], name);
  }
  // Neighbours of named ids stay numbers.
  assert.deepEqual(find([ubx(0x01, 0x62, 4), ubx(0x28, 0x03, 4)]), ['[UBX 0x01 0x62 · 12 bytes]', '[UBX 0x28 0x03 · 12 bytes]']);
});

test('frames back to back, inside a line, and a sentence right after a frame', () => {
  const cases = [
    ['back to back', [navPvt, rtcm1005, rtcm1077, navPvt],
      ['[UBX NAV-PVT · 100 bytes]', '[RTCM 3 1005 · 25 bytes]', '[RTCM 3 1077 · 231 bytes]', '[UBX NAV-PVT · 100 bytes]']],
    ['inside a line', ['$GPGGA,1234', navPvt, '56.00,N*7A\r\n'],
      ['$GPGGA,1234', '[UBX NAV-PVT · 100 bytes]', '56.00,N*7A\r\n']],
    ['sentence directly after', [rtcm1077, '$GNRMC,1*00\r\n'], ['[RTCM 3 1077 · 231 bytes]', '$GNRMC,1*00\r\n']],
    // A character cut by a frame is broken, as any cut sequence is.
    ['UTF-8 character cut', ['é', [0xC3], navPvt, [0xA9], 'é'],
      ['é\uFFFD', '[UBX NAV-PVT · 100 bytes]', '\uFFFDé']],
    // A frame that begins inside a possible frame which then fails its check.
    ['frame inside a failed one', [[0xB5, 0x62, 0x01, 0x07, 0x05, 0x00], rtcm(0, 0), 'xyz'],
      [textOf(Uint8Array.from([0xB5, 0x62, 1, 7, 5, 0])), '[RTCM 3 · 6 bytes]', 'xyz']],
    ['stray starts', ['µb Ӓ', [0xD3], 'q', [0xB5]], ['µb Ӓ\uFFFDq\uFFFD']],
  ];
  for (const [name, parts, expected] of cases) assert.deepEqual(find([bytesOf(...parts)]), expected, name);
});

test('a frame cut at every byte position across two reads is found', () => {
  for (const frame of [navPvt, rtcm1077, ubx(0x05, 0x01, 0), rtcm(0, 0)]) {
    const bytes = bytesOf('$GPGSV,1*00\r\n', frame, 'Ωx\r\n');
    const whole = find([bytes]);
    assert.equal(whole.length, 3);
    for (let cut = 1; cut < bytes.length; cut++) {
      assert.deepEqual(find([bytes.subarray(0, cut), bytes.subarray(cut)]), whole, `cut at ${cut}`);
    }
  }
});

test('any split of a mixed stream into reads gives the same text and frames', () => {
  let seed = 7;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const pieces = [navPvt, rtcm1005, rtcm1077, ubx(0x01, 0x35, 200), ubx(0x01, 0x07, 92, { badB: true }),
    rtcm(1077, 30, { bad: true }), '$GNGGA,1,2,3*00\r\n', 'Grüße 温度\r\n', [0xB5, 0x62], [0xD3, 0x01], [0xE2, 0x82]];
  const parts = [];
  for (let i = 0; i < 150; i++) parts.push(pieces[random(pieces.length)]);
  const stream = bytesOf(...parts);
  const whole = find([stream]);
  assert.ok(whole.filter((x) => x.startsWith('[')).length > 30);
  for (let round = 0; round < 30; round++) {
    const chunks = [];
    for (let at = 0; at < stream.length;) {
      const n = 1 + random(round % 2 ? 8 : 600);
      chunks.push(stream.subarray(at, at + n));
      at += n;
    }
    assert.deepEqual(find(chunks), whole, `round ${round}`);
  }
});

test('a possible frame that does not complete goes back to being text after a second', () => {
  let now = 0;
  const out = [];
  const finder = createBinaryFrameFinder(() => now, (item) => out.push(typeof item === 'string' ? item : binaryFrameText(item)));
  // At a wrong rate: a stray UBX start whose length never arrives in full.
  finder.push(bytesOf('\xff garbage ', [0xB5, 0x62, 0x01, 0x07, 0xFF, 0x00], 'abc'));
  assert.deepEqual(out, ['\xff garbage '], 'the text before it at once');
  assert.equal(finder.deadline(), BINARY_FRAME_WAIT_MS);
  now = 600;
  finder.push(bytesOf('de', [0xD3, 0x00]));   // another possible frame, 0.6 s later
  now = BINARY_FRAME_WAIT_MS - 1;
  finder.expire();
  assert.equal(out.length, 1);
  now = BINARY_FRAME_WAIT_MS;
  finder.expire();
  assert.deepEqual(out.slice(1), [textOf(Uint8Array.from([0xB5, 0x62, 1, 7, 0xFF, 0])) + 'abcde'],
    'the first gives up, the one that came later still waits');
  assert.equal(finder.deadline(), 600 + BINARY_FRAME_WAIT_MS);
  now = 1200;
  finder.push(rtcm(0, 0).subarray(2));
  assert.deepEqual(out.slice(2), ['[RTCM 3 · 6 bytes]']);
  assert.equal(finder.deadline(), null);
  // At the end of the stream nothing waits.
  finder.push(Uint8Array.from([0x4E, 0xB5, 0x62, 0x01]));
  finder.flush();
  assert.equal(out.slice(3).join(''), textOf(Uint8Array.from([0x4E, 0xB5, 0x62, 0x01])));
});

// The stream as the page uses it, read to the end (or as far as written).
async function collect(stream, chunks, { close = true } = {}) {
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  const out = [];
  const reading = (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      out.push(value);
    }
  })();
  for (const chunk of chunks) await writer.write(chunk);
  if (close) {
    await writer.close();
    await reading;
  } else {
    await new Promise((resolve) => setImmediate(resolve));
  }
  return out;
}

test('without frames the stream gives what a TextDecoderStream gives', async () => {
  const plain = bytesOf('$GPGGA,1*00\r\nÅngström ✓ 𝄞\r\n', [0xFF, 0xC3], 'x');
  const chunks = [];
  for (let at = 0; at < plain.length; at += 3) chunks.push(plain.subarray(at, at + 3));
  const expected = await collect(new TextDecoderStream(), chunks);
  assert.deepEqual(await collect(frameAwareTextStream(() => 0), chunks), expected, 'the same strings');
  // Bytes that can start a frame but do not (µ is C2 B5, Ӓ is D3 92).
  const lookalike = bytesOf('1µbµ', [0xD3], 'ӒӒ\r\n', [0xD3, 0x00, 0x05, 0x41]);
  for (let size = 1; size <= 4; size++) {
    const split = [];
    for (let at = 0; at < lookalike.length; at += size) split.push(lookalike.subarray(at, at + size));
    assert.equal((await collect(frameAwareTextStream(() => 0), split)).join(''),
      (await collect(new TextDecoderStream(), split)).join(''), `reads of ${size}`);
  }
});

test('the stream keeps each chunk, finds frames, and gives a stalled frame back on its timer', async () => {
  let now = 0;
  const timers = [];
  const { frameAwareTextStream: timedStream } = runPageFile('binary-frames.js', ['frameAwareTextStream'], {
    TextDecoder,
    TransformStream,
    setTimeout: (fn, ms) => timers.push({ fn, ms }) - 1,
    clearTimeout: (id) => { timers[id] = null; },
  });
  const kept = [];
  const stream = timedStream(() => now, (bytes) => kept.push([...bytes]));
  const chunks = [bytesOf('$GNGGA*00\r\n', navPvt.subarray(0, 10)), navPvt.buffer.slice(20), bytesOf([0xB5, 0x62, 1])];
  const out = await collect(stream, chunks, { close: false });
  assert.deepEqual(kept, [[...chunks[0]], [...navPvt.subarray(20)], [0xB5, 0x62, 1]]);
  assert.deepEqual(out, ['$GNGGA*00\r\n']);
  // The NAV-PVT lost 10 bytes on the way: text once its second has passed.
  assert.deepEqual(timers.filter(Boolean).map((t) => t.ms), [BINARY_FRAME_WAIT_MS]);
  now = 1500;
  timers.shift().fn();
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(out.slice(1).join(''), textOf(bytesOf(navPvt.subarray(0, 10), navPvt.subarray(20), [0xB5, 0x62, 1])));
});

test('closing the stream gives a possible frame back as text at once', async () => {
  // A cut RTCM 3 frame, then a whole one inside the length the first announced.
  const out = await collect(frameAwareTextStream(() => 0), [bytesOf('ok ', rtcm1077.subarray(0, 50)), rtcm1005]);
  assert.equal(out[0], 'ok ');
  const frame = out.pop();
  assert.equal(binaryFrameText(frame), '[RTCM 3 1005 · 25 bytes]');
  assert.equal(out.slice(1).join(''), textOf(rtcm1077.subarray(0, 50)));
});
