// Site Test benchmark, run on demand (not part of ctest): a whole recording
// analysed at once, as "Analyse Recording" reads one.
//
//   node --expose-gc bench/site-test-bench.mjs [--hours 24] [--ubx] [--loop] [--from 2026-12-18T23:00:00Z] [--profile]
//
// Makes a recording of the simulated receiver (--dump, --multiband, at
// 115200 baud so that every sentence of every epoch fits; kept in
// build/site-test-bench/ and made again only when missing), starting an hour
// before midnight by default so that it crosses it. Reads it in chunks of
// 64 KiB through the page's own scripts, loaded in a bare context as the
// page loads them: the binary frame finder, lines split at LF or CR LF,
// ubx-decode.js for the frames, and the Site Test's model. Prints the time,
// the time per hour of data, the growth of the heap and of the typed arrays'
// memory (each after a GC, with --expose-gc), and the figures and verdict
// the model reached. --ubx adds UBX frames (NAV-PVT, NAV-SAT, NAV-SIG,
// NAV-DOP, ...) between the sentences. --loop reads the recording twice end
// to end, as a looped replay sends it: time goes back at the second pass,
// which must start a new segment, never a negative duration. --profile
// writes a CPU profile and prints the functions with the most self time.

import { readFileSync, openSync, readSync, closeSync, existsSync, mkdirSync, statSync, renameSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { Session } from 'node:inspector';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const pageDir = process.env.VELMORA_PAGE_DIR ?? path.join(root, 'src');
const receiver = process.env.VELMORA_DEMO_RECEIVER ?? path.join(root, 'build', 'bin', 'velmora-demo-receiver');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at === -1 ? fallback : args[at + 1];
};
const hours = Number(option('hours', 24));
const from = option('from', '2026-12-18T23:00:00Z');
const withUbx = args.includes('--ubx');
const loop = args.includes('--loop');
const profile = args.includes('--profile');
const CHUNK = 64 * 1024;

if (!(hours > 0 && hours <= 48)) {
  console.error('--hours wants a number from above 0 to 48');
  process.exit(2);
}
const seconds = Math.round(hours * 3600);

// ---- The recording ----
function recording() {
  const folder = path.join(root, 'build', 'site-test-bench');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `multiband-${seconds}s-${from.replace(/[^0-9]/g, '')}${withUbx ? '-ubx' : ''}.nmea`);
  if (!existsSync(file)) {
    const started = performance.now();
    const partial = `${file}.part`;
    const out = openSync(partial, 'w');
    try {
      execFileSync(receiver, ['--dump', String(seconds), '--dump-from', from, '--baud', '115200', '--multiband',
        ...(withUbx ? ['--ubx'] : [])], { stdio: ['ignore', out, 'inherit'] });
    } finally {
      closeSync(out);
    }
    renameSync(partial, file);
    console.log(`Recording made in ${((performance.now() - started) / 1000).toFixed(1)} s: ${file}`);
  }
  return file;
}

// ---- The page's scripts in a bare context, in the page's order ----
const FILES = ['binary-frames.js', 'ubx-decode.js', 'satellites-model.js', 'site-test-model.js'];
function loadScripts() {
  const context = vm.createContext({ TextDecoder });
  for (const file of FILES) vm.runInContext(readFileSync(path.join(pageDir, file), 'utf8'), context, { filename: file });
  return vm.runInContext('({ createBinaryFrameFinder, decodeUbx, createSiteTest })', context);
}

// The reading loop: bytes in 64 KiB chunks through the frame finder, text
// into lines (LF or CR LF; a line cut by a frame is not decoded), every
// "$" line into feedSentence and every decoded UBX frame into feedUbx.
function analyse(scripts, site, file, passes) {
  const { createBinaryFrameFinder, decodeUbx } = scripts;
  const counts = { bytes: 0, lines: 0, frames: 0 };
  const buffer = new Uint8Array(CHUNK);
  for (let pass = 0; pass < passes; pass++) {
    let partial = '';
    const finder = createBinaryFrameFinder(() => 0, (item) => {
      if (typeof item !== 'string') {
        partial = '';
        counts.frames++;
        if (item.protocol === 'UBX') {
          const value = decodeUbx(item.data);
          if (value !== null) site.feedUbx(value);
        }
        return;
      }
      let text = partial + item;
      let start = 0;
      for (let lf = text.indexOf('\n'); lf !== -1; lf = text.indexOf('\n', start)) {
        const end = lf > start && text.charCodeAt(lf - 1) === 13 ? lf - 1 : lf;
        if (text.charCodeAt(start) === 36) site.feedSentence(text.slice(start, end));
        counts.lines++;
        start = lf + 1;
      }
      partial = start === 0 ? text : text.slice(start);
    });
    const fd = openSync(file, 'r');
    try {
      for (;;) {
        const n = readSync(fd, buffer, 0, CHUNK, null);
        if (n <= 0) break;
        counts.bytes += n;
        finder.push(buffer.subarray(0, n));
      }
    } finally {
      closeSync(fd);
    }
    finder.flush();
  }
  return counts;
}

// ---- Profile ----
function post(session, method, params) {
  return new Promise((resolve, reject) => session.post(method, params ?? {}, (error, result) => (error ? reject(error) : resolve(result))));
}

function printProfile(cpuProfile) {
  const byName = new Map();
  const interval = (cpuProfile.endTime - cpuProfile.startTime) / Math.max(1, cpuProfile.samples.length);
  const hits = new Map();
  for (const id of cpuProfile.samples) hits.set(id, (hits.get(id) ?? 0) + 1);
  let total = 0;
  for (const node of cpuProfile.nodes) {
    const count = hits.get(node.id) ?? 0;
    total += count;
    const f = node.callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url ? path.basename(f.url) + ':' + (f.lineNumber + 1) : ''}`.trim();
    byName.set(name, (byName.get(name) ?? 0) + count);
  }
  console.log('\nSelf time, the top 20 (of %s ms sampled):', Math.round((total * interval) / 1000));
  for (const [name, count] of [...byName].sort((a, b) => b[1] - a[1]).slice(0, 20)) {
    console.log(`  ${((100 * count) / total).toFixed(1).padStart(5)} %  ${name}`);
  }
}

// ---- Run ----
const gc = globalThis.gc ?? null;
if (!gc) console.log('(run with node --expose-gc for memory figures after a collection)');
const memory = () => {
  if (gc) {
    gc();
    gc();
  }
  const m = process.memoryUsage();
  return { heap: m.heapUsed, buffers: m.arrayBuffers, rss: m.rss };
};

const file = recording();
const size = statSync(file).size;
const scripts = loadScripts();
const before = memory();
let session = null;
if (profile) {
  session = new Session();
  session.connect();
  await post(session, 'Profiler.enable');
  await post(session, 'Profiler.setSamplingInterval', { interval: 500 });
  await post(session, 'Profiler.start');
}
const started = performance.now();
const cpuStarted = process.cpuUsage();
const site = scripts.createSiteTest({ minutes: 0, receiver: 'Simulated receiver' });
site.start({});
const counts = analyse(scripts, site, file, loop ? 2 : 1);
site.stop();
const summary = site.summary();
const elapsed = (performance.now() - started) / 1000;
const cpu = process.cpuUsage(cpuStarted);
let cpuProfile = null;
if (session) {
  cpuProfile = (await post(session, 'Profiler.stop')).profile;
  session.disconnect();
}
const after = memory();

const mb = (n) => (n / 1048576).toFixed(1) + ' MB';
const dataHours = (seconds * (loop ? 2 : 1)) / 3600;
console.log(`Load ${loadavg().map((v) => v.toFixed(2)).join(' ')}`);
console.log(`Recording: ${hours} h multi-band${withUbx ? ' with UBX' : ''} from ${from}, ${mb(size)}${loop ? ', read twice end to end' : ''}`);
console.log(`Read: ${counts.bytes.toLocaleString('en')} bytes, ${counts.lines.toLocaleString('en')} lines, ${counts.frames.toLocaleString('en')} frames`);
console.log(`Time: ${elapsed.toFixed(2)} s (CPU ${((cpu.user + cpu.system) / 1e6).toFixed(2)} s), ${(elapsed / dataHours).toFixed(3)} s per hour of data`);
console.log(`Memory growth: heap ${mb(after.heap - before.heap)}, typed arrays ${mb(after.buffers - before.buffers)}, ` +
  `together ${mb(after.heap + after.buffers - before.heap - before.buffers)} (rss ${mb(after.rss - before.rss)})`);
console.log(`Test: ${summary.seconds.toLocaleString('en')} s in ${summary.segments} segment(s), ${summary.startUtc} to ${summary.endUtc}, ` +
  `${summary.epochsKept.toLocaleString('en')} epochs and ${summary.signalRowsKept.toLocaleString('en')} signal rows kept`);
for (const key of ['report-availability', 'report-used', 'report-dop', 'report-cn0', 'report-band-diff', 'report-sky-coverage', 'report-position', 'report-signals-cut']) {
  if (summary.texts[key]) console.log(`  ${summary.texts[key]}`);
}
console.log(`Verdict: ${summary.verdict}${summary.reasons.length ? ' (' + summary.reasons.join('; ') + ')' : ''}`);
// Read twice, the second pass goes back in time: a new segment, its seconds added.
if (summary.segments !== (loop ? 2 : 1)) {
  console.log(`Expected ${loop ? 2 : 1} segment(s), got ${summary.segments}`);
  process.exitCode = 1;
}
if (summary.seconds !== seconds * (loop ? 2 : 1)) {
  console.log(`Expected ${seconds * (loop ? 2 : 1)} s tested, got ${summary.seconds}`);
  process.exitCode = 1;
}
if (cpuProfile) {
  const out = path.join(root, 'build', 'site-test-bench', 'site-test.cpuprofile');
  writeFileSync(out, JSON.stringify(cpuProfile));
  console.log(`\nCPU profile: ${out}`);
  printProfile(cpuProfile);
}
// The model stays alive until here, so the memory after counts what it holds.
if (site.progress().seconds !== summary.seconds) process.exitCode = 1;
