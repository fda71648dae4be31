// Page throughput benchmark, run on demand (not part of ctest):
//
//   node bench/page-bench.mjs [--mb 8] [--chunk 255] [--literal] [--without-health] [--keep-bytes] [--without-frames] [--mixed] [--profile] [--anchor]
//
// Streams several MB of realistic NMEA (GGA, RMC, GSA and GSV from GPS,
// GLONASS, Galileo and BeiDou, GPS and Galileo on two bands, one epoch per
// second, every signal's value new in each epoch) through the stand-in
// serial port as fast as the page reads it, in chunks of at most --chunk
// bytes (255: the largest read of a Web Serial port at its default buffer
// size). Prints lines/s, MB/s, the ratio to the 115200-baud line rate (11,520
// bytes/s) and the longest task, and checks that every "$" line was decoded
// and that the console holds the newest 49 lines. It also prints the page's
// CPU time (its main thread, and its whole renderer process) per line, which
// other work on the machine changes far less than the wall-clock figures.
// --literal puts back per-append writing and scrolling of the console for
// comparison. --without-health leaves out the link health's counting of
// every chunk and line (its entry points become empty functions), to measure
// what that costs. --keep-bytes runs the page as inside the Windows program
// (a command bridge, the engine's serial), where it keeps every received
// chunk for Save Log. --without-frames decodes the port's bytes with a
// plain TextDecoder instead of the binary frame finder, to measure what
// that costs the text path. --mixed adds UBX NAV-PVT, NAV-SAT and NAV-SIG
// frames of the same sky to every epoch (NAV-PVT after GGA and RMC, the
// others after the sentences, as a receiver sends both), which the page
// decodes into its model, metrics and scatter. --profile also prints the functions with the most
// self time in a CPU profile of the run (the engine's own work outside
// script shows as "(program)" and "(garbage collector)"). --anchor also
// feeds the same bytes to `gpsdecode` (gpsd-clients) just before the page,
// as a measure of what the machine gives a plain decoder at that moment.

import { loadavg, cpus } from 'node:os';
import { spawnSync } from 'node:child_process';
import { launchBrowser, openPage, connect } from '../tests/harness/page.mjs';
import { ubx } from '../tests/harness/frames.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at === -1 ? fallback : Number(args[at + 1]);
};
const targetMB = option('mb', 8);
const chunkSize = option('chunk', 255);
const literal = args.includes('--literal');
const withoutHealth = args.includes('--without-health');
const keepBytes = args.includes('--keep-bytes');
const profile = args.includes('--profile');
const withoutFrames = args.includes('--without-frames');
const mixed = args.includes('--mixed');
const anchor = args.includes('--anchor');
const LINE_RATE = 11520;

function checksum(body) {
  let x = 0;
  for (let i = 0; i < body.length; i++) x ^= body.charCodeAt(i);
  return x.toString(16).toUpperCase().padStart(2, '0');
}
const sentence = (body) => `$${body}*${checksum(body)}\r\n`;

// A deterministic pseudo-random sequence, so every run streams the same bytes.
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const pick = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const two = (n) => String(n).padStart(2, '0');

// Four systems, two of them on two bands (GPS L1 C/A and L5, Galileo E1 and
// E5a: their satellites share bars on the chart), every signal drawn anew
// each epoch.
const constellations = [
  { talker: 'GP', ids: [2, 5, 7, 9, 13, 14, 17, 19, 20, 28, 30], signalId: ',1' },
  { talker: 'GL', ids: [65, 66, 72, 73, 79, 80, 81], signalId: '' },
  { talker: 'GA', ids: [3, 5, 8, 13, 15, 21, 27, 33], signalId: ',7' },
  { talker: 'GB', ids: [6, 9, 16, 19, 20, 29, 36, 44], signalId: ',1' },
];
const secondBands = [
  { talker: 'GP', ids: [5, 9, 14, 20, 30], signalId: ',8' },
  { talker: 'GA', ids: [3, 8, 15, 27, 33], signalId: ',1' },
];

// UBX frames of the same sky (for --mixed): gnssId and the system's own
// number by talker, NMEA signal ID to UBX sigId.
const UBX_GNSS = { GP: 0, GL: 6, GA: 2, GB: 3 };
const UBX_SIG = { GP: { 1: 0, 8: 7 }, GL: { '': 0 }, GA: { 7: 0, 1: 3 }, GB: { 1: 0 } };
const own = (talker, id) => (talker === 'GL' ? id - 64 : id);
const le = (p, at, value, size) => { for (let k = 0; k < size; k++) p[at + k] = Math.floor(value / 256 ** k) % 256; };
const frameOf = (cls, id, p) => ubx(cls, id, p.length, { fill: (i) => p[i] });

function navPvt(t) {
  const p = new Array(92).fill(0);
  le(p, 4, 2025, 2); p[6] = 3; p[7] = 15; p[8] = Math.floor(t / 3600) % 24; p[9] = Math.floor(t / 60) % 60; p[10] = t % 60;
  p[11] = 0x07; p[20] = 3; p[21] = 0x01; p[23] = pick(8, 24);
  le(p, 24, 2 ** 32 - 65056200 + pick(0, 999), 4); le(p, 28, 533613367 + pick(0, 999), 4); le(p, 36, 61700, 4);
  le(p, 60, pick(0, 30), 4); le(p, 76, 152, 2);
  return frameOf(0x01, 0x07, p);
}

function navSat() {
  const sats = constellations.flatMap((c) => c.ids.map((id) => [UBX_GNSS[c.talker], own(c.talker, id)]));
  const p = new Array(8 + 12 * sats.length).fill(0);
  p[5] = sats.length;
  sats.forEach(([gnss, sv], k) => {
    const at = 8 + 12 * k;
    p[at] = gnss; p[at + 1] = sv; p[at + 2] = pick(12, 50); p[at + 3] = pick(5, 85); le(p, at + 4, pick(0, 359), 2);
    p[at + 8] = 7 | (rand() < 0.7 ? 8 : 0);
  });
  return frameOf(0x01, 0x35, p);
}

function navSig() {
  const signals = [...constellations, ...secondBands].flatMap((c) =>
    c.ids.map((id) => [UBX_GNSS[c.talker], own(c.talker, id), UBX_SIG[c.talker][c.signalId.slice(1)]]));
  const p = new Array(8 + 16 * signals.length).fill(0);
  p[5] = signals.length;
  signals.forEach(([gnss, sv, sigId], k) => {
    const at = 8 + 16 * k;
    p[at] = gnss; p[at + 1] = sv; p[at + 2] = sigId; p[at + 6] = pick(12, 50); p[at + 7] = 7; p[at + 10] = rand() < 0.7 ? 8 : 0;
  });
  return frameOf(0x01, 0x43, p);
}

// The stream as byte chunks and the console lines it makes.
const parts = [];
const consoleLinesOf = [];
const addText = (body) => {
  parts.push(Buffer.from(body, 'latin1'));
  for (const line of body.split('\r\n')) if (line !== '') consoleLinesOf.push(line);
};
const addFrame = (frame, name) => {
  parts.push(Buffer.from(frame));
  consoleLinesOf.push(`[UBX ${name} · ${frame.length} bytes]`);
};

function epoch(t) {
  const hh = two(Math.floor(t / 3600) % 24); const mm = two(Math.floor(t / 60) % 60); const ss = two(t % 60);
  const time = `${hh}${mm}${ss}.00`;
  const lat = `${5321 + rand() * 0.01}`.slice(0, 9);
  const lon = `00630.${String(pick(3000, 3999))}`;
  let out = '';
  out += sentence(`GNGGA,${time},${lat},N,${lon},W,1,${two(pick(8, 24))},${(0.6 + rand()).toFixed(2)},61.7,M,55.2,M,,`);
  out += sentence(`GNRMC,${time},A,${lat},N,${lon},W,${(rand() * 0.05).toFixed(3)},,150325,,,A`);
  if (mixed) {
    addText(out);
    addFrame(navPvt(t), 'NAV-PVT');
    out = '';
  }
  for (const c of constellations) {
    out += sentence(`GNGSA,A,3,${c.ids.slice(0, 12).map(two).join(',')}${',' .repeat(12 - Math.min(12, c.ids.length))},1.52,0.87,1.25,1`);
  }
  for (const c of [...constellations, ...secondBands]) {
    const total = Math.ceil(c.ids.length / 4);
    for (let m = 0; m < total; m++) {
      const group = c.ids.slice(m * 4, m * 4 + 4)
        .map((id) => `${two(id)},${two(pick(5, 85))},${String(pick(0, 359)).padStart(3, '0')},${rand() < 0.1 ? '' : two(pick(12, 50))}`);
      out += sentence(`${c.talker}GSV,${total},${m + 1},${two(c.ids.length)},${group.join(',')}${c.signalId}`);
    }
  }
  addText(out);
  if (mixed) {
    addFrame(navSat(), 'NAV-SAT');
    addFrame(navSig(), 'NAV-SIG');
  }
}

let streamed = 0;
for (let t = 0; streamed < targetMB * 1024 * 1024; t++) {
  const before = parts.length;
  epoch(t);
  for (let k = before; k < parts.length; k++) streamed += parts[k].length;
}
addText(sentence('GPTXT,01,01,02,END OF BENCH'));
const data = Buffer.concat(parts);
const lines = consoleLinesOf;

// gpsdecode over the same bytes: wall-clock and CPU seconds, or null
// when it cannot be run.
function runAnchor(bytes) {
  const run = spawnSync('/usr/bin/time', ['-f', '%e %U %S', 'gpsdecode'], { input: bytes, maxBuffer: 1 << 30 });
  if (run.status !== 0) return null;
  const [wall, user, system] = run.stderr.toString().trim().split('\n').pop().split(' ').map(Number);
  return Number.isFinite(wall) ? { wall, cpu: user + system } : null;
}
const anchorRun = anchor ? runAnchor(data) : null;
const dollarLines = lines.filter((l) => l.startsWith('$')).length;

const browser = await launchBrowser();
try {
  const { page, pageErrors } = await openPage(browser);
  if (keepBytes) {
    await page.context().addInitScript(() => {
      window.__velmora = { invoke: async () => ({}), listen: () => () => {} };
    });
    await page.reload();
  }
  if (withoutFrames) {
    await page.evaluate(() => {
      window.receivedBytesReader = (handle) => {
        const decoder = new TextDecoder();
        return {
          push(chunk) { const text = decoder.decode(chunk, { stream: true }); if (text) handle(text); },
          end() { const text = decoder.decode(); if (text) handle(text); },
        };
      };
    });
  }
  await connect(page);
  await page.evaluate(({ literalMode, noHealth }) => {
    window.__bench = { decoded: 0, longTasks: [], done: null };
    const decode = window.parseNMEA;
    // The page hands the decoder the time its chunk came, and so does this.
    window.parseNMEA = (line, ...rest) => {
      window.__bench.decoded += 1;
      decode(line, ...rest);
      if (line.startsWith('$GPTXT,01,01,02,END OF BENCH')) window.__bench.done = performance.now();
    };
    if (literalMode) {
      window.updateConsole = (t) => {
        const pieces = (consoleElem.textContent + t + '\n').split('\n');
        consoleElem.textContent = pieces.slice(Math.max(0, pieces.length - 50)).join('\n');
        consoleElem.scrollTop = consoleElem.scrollHeight;
      };
    }
    if (noHealth) {
      window.noteHealthChunk = () => {};
      window.noteHealthLine = () => {};
    }
  }, { literalMode: literal, noHealth: withoutHealth });

  const bytes = data.length;
  // Handing over the bytes is one long task of its own: do it first, and
  // watch for long tasks only from the start of the stream.
  await page.evaluate((base64) => { window.__bench.data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)); },
    data.toString('base64'));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpu = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
    .filter((m) => m.name === 'ThreadTime' || m.name === 'ProcessTime').map((m) => [m.name, m.value]));
  const cpuBefore = await cpu();
  if (profile) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await page.evaluate((size) => {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__bench.longTasks.push(e.duration);
    }).observe({ type: 'longtask' });
    window.__bench.start = performance.now();
    window.__fakeSerial.port.stream(window.__bench.data, size);
  }, chunkSize);
  await page.waitForFunction(() => window.__bench.done !== null, null, { timeout: 600_000, polling: 250 });
  await page.waitForTimeout(100);
  const cpuAfter = await cpu();
  let hottest = [];
  if (profile) {
    const { profile: samples } = await cdp.send('Profiler.stop');
    const self = new Map();
    const nodes = new Map(samples.nodes.map((n) => [n.id, n]));
    const counts = new Map();
    for (const id of samples.samples) counts.set(id, (counts.get(id) || 0) + 1);
    let total = 0;
    for (const [id, count] of counts) {
      const frame = nodes.get(id).callFrame;
      const name = `${frame.functionName || '(anonymous)'}${frame.url ? ` ${frame.url.split('/').pop()}:${frame.lineNumber + 1}` : ''}`;
      self.set(name, (self.get(name) || 0) + count);
      total += count;
    }
    hottest = [...self].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([name, count]) => `${(count * 100 / total).toFixed(1).padStart(5)} %  ${name}`);
  }

  const result = await page.evaluate(() => ({
    seconds: (window.__bench.done - window.__bench.start) / 1000,
    decoded: window.__bench.decoded,
    longTasks: window.__bench.longTasks,
    console: document.getElementById('console').textContent,
    kept: receivedLog.size,
  }));
  const consoleLines = result.console.split('\n');
  const consoleOk = consoleLines.length === 50 && consoleLines[49] === ''
    && consoleLines.slice(0, 49).join('\n') === lines.slice(-49).join('\n');
  const longest = result.longTasks.length ? Math.max(...result.longTasks) : 0;
  const ratio = bytes / result.seconds / LINE_RATE;

  console.log(`machine:         ${cpus().length} cores, load average ${loadavg()[0].toFixed(2)} (the figures below are wall-clock: other work slows them)`);
  console.log(`mode:            ${literal ? 'literal (console written and scrolled per append)' : 'page as shipped'}${withoutHealth ? ', without link health counting' : ''}${withoutFrames ? ', without the frame finder' : ''}${keepBytes ? ', keeping the received bytes (Windows program)' : ''}${mixed ? ', NMEA with NAV-PVT, NAV-SAT and NAV-SIG per epoch' : ''}`);
  console.log(`streamed:        ${(bytes / 1048576).toFixed(2)} MB, ${lines.length} lines, chunks of ${chunkSize} bytes`);
  console.log(`time:            ${result.seconds.toFixed(2)} s`);
  console.log(`lines/s:         ${Math.round(lines.length / result.seconds)}`);
  console.log(`MB/s:            ${(bytes / 1048576 / result.seconds).toFixed(2)}`);
  console.log(`x line rate:     ${ratio.toFixed(1)} (115200 baud = ${LINE_RATE} B/s; target >= 200)`);
  console.log(`decoded:         ${result.decoded} of ${dollarLines} "$" lines ${result.decoded === dollarLines ? 'ok' : 'MISSING'}`);
  console.log(`console:         ${consoleLines.length - 1} lines, newest 49 ${consoleOk ? 'ok' : 'WRONG'}`);
  const perLine = (name) => ((cpuAfter[name] - cpuBefore[name]) / lines.length * 1e6).toFixed(2);
  console.log(`CPU per line:    ${perLine('ThreadTime')} µs main thread, ${perLine('ProcessTime')} µs renderer process`);
  console.log(`tasks > 50 ms:   ${result.longTasks.length}, longest ${longest.toFixed(0)} ms (target: none)`);
  if (keepBytes) console.log(`kept for Save Log: ${result.kept} of ${bytes} bytes ${result.kept === bytes ? 'ok' : 'WRONG'}`);
  if (pageErrors.length) console.log(`page errors:     ${pageErrors.join('; ')}`);
  if (profile) console.log(`self time (CPU profile of the run):\n${hottest.join('\n')}`);
  if (anchor) {
    if (anchorRun === null) {
      console.log('anchor:          gpsdecode could not be run');
    } else {
      const anchorRatio = bytes / Math.max(anchorRun.wall, 0.01) / LINE_RATE;
      console.log(`anchor:          gpsdecode ${anchorRun.wall.toFixed(2)} s, ${anchorRatio.toFixed(1)} x line rate, ${(anchorRun.cpu / lines.length * 1e6).toFixed(2)} µs CPU per line; the page ${(ratio / anchorRatio).toFixed(2)} x its rate`);
    }
  }
  const met = ratio >= 200 && result.longTasks.length === 0;
  console.log(`targets:         ${met ? 'met' : 'NOT met'}`);
  if (result.decoded !== dollarLines || !consoleOk || pageErrors.length) process.exitCode = 1;
  if (keepBytes && result.kept !== bytes) process.exitCode = 1;
} finally {
  await browser.close();
}
