// Analyse Recording's reading loop, run on demand (not part of ctest):
//
//   node bench/site-analyse-bench.mjs [--hours 24] [--chunk 3145728] [--multiband] [--ubx] [--file F]
//
// Reads a recording of the simulated receiver (--hours of 1 Hz output made
// with its --dump switch, or --file) in chunks of --chunk bytes (the program
// hands a recording over in parts of 3 MiB) through site-analyse.js in a
// bare context, as the page does: the frame finder, the line framing and
// the Site Test's model. Prints the time, MB/s, the seconds tested and the
// verdict, the CPU time it took, and the heap and resident memory before and after (the largest
// seen while reading too). The recording itself is read from its file in
// chunks too, never whole into one string.
import { openSync, readSync, closeSync, statSync, mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { spawnSync } from 'node:child_process';
import { pageDir } from '../tests/harness/page.mjs';
import { demoReceiver } from '../tests/harness/site-test.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const hours = Number(option('--hours', '24'));
const chunk = Number(option('--chunk', String(3 * 1024 * 1024)));
let file = option('--file', null);
let scratch = null;

if (file === null) {
  scratch = mkdtempSync(path.join(tmpdir(), 'velmora-analyse-'));
  file = path.join(scratch, 'recording.nmea');
  const extra = [...(args.includes('--multiband') ? ['--multiband'] : []), ...(args.includes('--ubx') ? ['--ubx'] : [])];
  const made = spawnSync('sh', ['-c', `"$0" --dump ${Math.round(hours * 3600)} --baud 115200 ${extra.join(' ')} > "$1"`, demoReceiver, file]);
  if (made.status !== 0) throw new Error(`the simulated receiver failed: ${made.stderr}`);
}

const context = vm.createContext({ TextDecoder });
for (const name of ['page-shared.js', 'binary-frames.js', 'ubx-decode.js', 'satellites-model.js', 'site-test-model.js', 'site-analyse.js']) {
  vm.runInContext(readFileSync(path.join(pageDir, name), 'utf8'), context, { filename: name });
}
const createSiteAnalysis = vm.runInContext('createSiteAnalysis', context);

const mb = (bytes) => (bytes / 1048576).toFixed(1);
global.gc?.();
const before = process.memoryUsage();
let peakRss = before.rss;
let peakHeap = before.heapUsed;
const size = statSync(file).size;
const started = process.hrtime.bigint();
const cpuBefore = process.cpuUsage();
const analysis = createSiteAnalysis({ receiver: 'bench' });
const fd = openSync(file, 'r');
const buffer = new Uint8Array(chunk);
for (let at = 0; at < size;) {
  const n = readSync(fd, buffer, 0, chunk, at);
  if (n <= 0) break;
  analysis.push(buffer.slice(0, n));
  at += n;
  const now = process.memoryUsage();
  peakRss = Math.max(peakRss, now.rss);
  peakHeap = Math.max(peakHeap, now.heapUsed);
}
closeSync(fd);
const model = analysis.finish();
const summary = model.summary();
const seconds = Number(process.hrtime.bigint() - started) / 1e9;
const cpu = process.cpuUsage(cpuBefore);
const after = process.memoryUsage();
console.log(`recording: ${mb(size)} MB, ${summary.seconds} s tested in ${summary.segments} segment(s), verdict "${summary.verdict}"`);
console.log(`time: ${seconds.toFixed(2)} s, ${(size / 1048576 / seconds).toFixed(1)} MB/s; CPU ${((cpu.user + cpu.system) / 1e6).toFixed(2)} s `
  + '(on a loaded machine the CPU time is the steadier figure)');
console.log(`heap: ${mb(before.heapUsed)} MB before, ${mb(peakHeap)} MB at most, ${mb(after.heapUsed)} MB after`);
console.log(`resident: ${mb(before.rss)} MB before, ${mb(peakRss)} MB at most (+${mb(peakRss - before.rss)} MB)`);
if (scratch) rmSync(scratch, { recursive: true, force: true });
