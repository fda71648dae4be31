// The page's frame finder (src/binary-frames.js) on the simulated receiver's
// own output (--dump): every UBX and RTCM 3 frame it sends is recognised, its
// sentences come through as text, and at a wrong rate nothing is. The page's
// decoders (src/ubx-decode.js, src/rtcm-decode.js) read every frame, and what
// they read says what the sentences of the same second say.
//
//   VELMORA_DEMO_RECEIVER=build/bin/velmora-demo-receiver node --test demo/tests/binary-frames-demo.test.mjs

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import vm from 'node:vm';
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

// The finder and the decoders in one context, as the page loads them.
const decoders = (() => {
  const context = vm.createContext({ TextDecoder });
  for (const file of ['binary-frames.js', 'ubx-decode.js', 'rtcm-decode.js']) {
    vm.runInContext(readFileSync(path.join(repo, 'src', file), 'utf8'), context, { filename: file });
  }
  return vm.runInContext('({ createBinaryFrameFinder, decodeUbx, decodeRtcm, satelliteIdentity })', context);
})();

function dump(...args) {
  return new Uint8Array(execFileSync(receiver, ['--dump', '12', ...args], { maxBuffer: 1 << 24 }));
}

// Sentences and frames of the receiver's output, told apart by their
// structure alone (the checks are the finder's to judge).
function walk(bytes) {
  const names = {
    0x0107: 'UBX NAV-PVT', 0x0135: 'UBX NAV-SAT', 0x0143: 'UBX NAV-SIG', 0x0104: 'UBX NAV-DOP',
    0x0103: 'UBX NAV-STATUS', 0x0A38: 'UBX MON-RF', 0x0A04: 'UBX MON-VER',
  };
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

// The output as seconds: each a list of sentences and decoded frames, in
// order. A second begins where RTCM 3 frames or sentences follow the UBX
// frames that end the one before (or, without NMEA, at NAV-PVT).
function seconds(bytes) {
  const items = [];
  let text = '';
  const finder = decoders.createBinaryFrameFinder(() => 0, (item) => {
    if (typeof item === 'string') { text += item; return; }
    items.push(...lines());
    const decoded = item.protocol === 'UBX' ? decoders.decodeUbx(item.data) : decoders.decodeRtcm(item.data);
    items.push({ frame: item.name, decoded: JSON.parse(JSON.stringify(decoded)) });
  });
  function lines() {
    const out = text.split('\r\n').filter((line) => line !== '').map((line) => ({ sentence: line }));
    text = '';
    return out;
  }
  finder.push(bytes);
  finder.flush();
  items.push(...lines());
  const rank = (item) => (item.sentence || item.frame === 'UBX NAV-PVT' ? 1 : item.frame.startsWith('RTCM') ? 0 : 2);
  const out = [];
  let last = 3;
  for (const item of items) {
    if (rank(item) < last) out.push([]);
    out.at(-1).push(item);
    last = rank(item);
  }
  return out;
}

const fieldsOf = (sentence) => sentence.slice(1, sentence.indexOf('*')).split(',');

// What a second's sentences say: GGA's position, the first GSA's DOPs,
// every satellite (its first signal's C/N0) and every tracked signal.
function nmeaOf(second) {
  const said = { satellites: new Map(), signals: new Map(), used: new Set() };
  // A GSA's system ID names the talker its numbers are read under.
  const systemTalkers = { 1: 'GP', 2: 'GL', 3: 'GA', 4: 'GB' };
  const firstBand = { GPS: '1', GLONASS: '1', Galileo: '7', BeiDou: '1' };
  for (const { sentence } of second.filter((item) => item.sentence)) {
    const f = fieldsOf(sentence);
    const talker = f[0].slice(0, 2);
    if (f[0].endsWith('GGA')) {
      const degrees = (text, width) => Number(text.slice(0, width)) + Number(text.slice(width)) / 60;
      said.gga = { latitude: degrees(f[2], 2), longitude: degrees(f[4], 3), fix: Number(f[6]), used: Number(f[7]) };
    } else if (f[0].endsWith('GSA')) {
      said.dop ??= { pDop: Number(f[15]), hDop: Number(f[16]), vDop: Number(f[17]) };
      const numbering = (f[18] && systemTalkers[f[18]]) || talker;
      for (const n of f.slice(3, 15).filter(Boolean)) {
        const id = decoders.satelliteIdentity(numbering, Number(n));
        said.used.add(`${id.system} ${id.number}`);
      }
    } else if (f[0].endsWith('GSV')) {
      const signal = (f.length - 4) % 4 === 1 ? f.at(-1) : null;
      for (let i = 4; i + 3 < f.length; i += 4) {
        const id = decoders.satelliteIdentity(talker, Number(f[i]));
        const key = `${id.system} ${id.number}`;
        const cn0 = f[i + 3] === '' ? 0 : Number(f[i + 3]);
        if (!said.satellites.has(key)) said.satellites.set(key, [cn0, Number(f[i + 1]), Number(f[i + 2])]);
        if (cn0 > 0) said.signals.set(`${key} ${signal ?? firstBand[id.system]}`, cn0);
      }
    }
  }
  return said;
}

test('the page\'s decoders read every frame of the simulated receiver as its sentences say', () => {
  for (const args of [['--ubx', '--rtcm', '--baud', '115200'], ['--multiband', '--ubx', '--rtcm', '--baud', '115200']]) {
    const all = seconds(dump('--seed', '4', ...args));
    assert.equal(all.length, 12, args.join(' '));
    const startups = [];
    let stations = 0;
    all.forEach((second, t) => {
      const at = `${args.join(' ')}, second ${t}`;
      const frames = second.filter((item) => item.frame);
      for (const { frame, decoded } of frames) {
        assert.ok(decoded !== null && typeof decoded.kind === 'string', `${at}: ${frame} is decoded: ${JSON.stringify(decoded)}`);
      }
      const one = (kind) => {
        const found = frames.filter((item) => item.decoded.kind === kind);
        assert.equal(found.length, 1, `${at}: one ${kind}`);
        return found[0].decoded;
      };
      const said = nmeaOf(second);

      const pvt = one('nav-pvt');
      assert.ok(Math.abs(pvt.latitude - said.gga.latitude) < 1e-6 && Math.abs(pvt.longitude - said.gga.longitude) < 1e-6, at);
      assert.deepEqual([pvt.fixMode, pvt.gnssFixOk, pvt.satellitesUsed], [said.gga.fix ? '3D' : 'none', said.gga.fix > 0, said.gga.used], at);
      assert.equal(pvt.pDop, said.dop.pDop, at);
      assert.deepEqual(
        Object.fromEntries(['pDop', 'hDop', 'vDop'].map((k) => [k, one('nav-dop')[k]])), said.dop, at);
      const status = one('nav-status');
      assert.equal(status.ttffMs !== null, said.gga.fix > 0, at);
      startups.push(status.sinceStartupMs);

      // Every satellite in view once, where the GSV puts it, used as the GSA says.
      const sat = one('nav-sat');
      assert.deepEqual(
        new Map(sat.satellites.map((s) => [`${s.system} ${s.number}`, [s.cno, s.elevation, s.azimuth]])),
        said.satellites, at);
      for (const s of sat.satellites) assert.equal(s.used, said.used.has(`${s.system} ${s.number}`), `${at}: ${s.system} ${s.number}`);
      // Every tracked signal once, by its NMEA signal ID, E1 C and E1 B as
      // one; those in view but not tracked with no C/N0.
      const sig = one('nav-sig');
      const tracked = sig.signals.filter((g) => g.cno > 0);
      assert.deepEqual(new Map(tracked.map((g) => [`${g.system} ${g.number} ${g.signal}`, g.cno])), said.signals, at);
      assert.equal(tracked.length, said.signals.size, at);
      assert.ok(sig.signals.every((g) => g.cno > 0 || !g.used), at);

      // The MSM7 of each system: the satellites tracked and the signals they carry.
      const msm = frames.filter((item) => item.decoded.kind === 'rtcm-msm').map((item) => item.decoded);
      assert.deepEqual(msm.map((m) => m.number), [1077, 1087, 1097, 1127], at);
      for (const m of msm) {
        const tracked = [...said.signals.keys()].filter((key) => key.startsWith(m.system + ' '));
        const numbers = [...new Set(tracked.map((key) => Number(key.split(' ')[1])))].sort((a, b) => a - b);
        assert.deepEqual(m.satelliteNumbers, numbers, `${at}: ${m.number}`);
        assert.equal(m.cells, tracked.length, `${at}: ${m.number}`);
        assert.equal(m.signals, new Set(tracked.map((key) => key.split(' ')[2])).size, `${at}: ${m.number}`);
      }

      // Every fifth second the station, every fifth the RF, every 30 s the versions.
      const kinds = frames.map((item) => item.decoded.kind);
      const station = frames.find((item) => item.decoded.kind === 'rtcm-station');
      assert.equal(kinds.includes('rtcm-descriptors'), station !== undefined, at);
      if (station) {
        stations++;
        const d = station.decoded;
        assert.ok(Math.abs(d.latitude - 48.137154) < 1e-8 && Math.abs(d.longitude - 11.576124) < 1e-8, at);
        assert.ok(Math.abs(d.height - 566.4) < 0.001, at);
      }
      assert.equal(kinds.filter((k) => k === 'mon-rf').length, t % 5 === 0 ? 1 : 0, at);
      assert.equal(kinds.filter((k) => k === 'mon-ver').length, t % 30 === 0 ? 1 : 0, at);
    });
    // The time since start-up goes on by a second a second; the station
    // comes every fifth second.
    assert.deepEqual(startups.map((ms) => ms - startups[0]), all.map((_, t) => t * 1000));
    assert.ok(stations === 2 || stations === 3, `${stations} stations in 12 s`);
    const rf = all[0].find((item) => item.decoded?.kind === 'mon-rf').decoded;
    assert.equal(rf.blocks[0].antennaStatus, 'OK');
    const ver = all[0].find((item) => item.decoded?.kind === 'mon-ver').decoded;
    assert.deepEqual([ver.firmware, ver.protocol, ver.module, ver.gnss], ['SIM 1.00', '27.00', 'VELMORA-SIM', ['GPS', 'GLO', 'GAL', 'BDS', 'SBAS', 'QZSS']]);
    const descriptors = all.flat().find((item) => item.decoded?.kind === 'rtcm-descriptors').decoded;
    assert.deepEqual([descriptors.antenna, descriptors.receiver, descriptors.firmware], ['VELMORA SIM ANT  NONE', 'VELMORA SIM RX', '1.00']);
  }
});
