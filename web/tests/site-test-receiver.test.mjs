// The Site Test on the simulated receiver's own streams: a good antenna in
// the open, a weak one (--cn0-offset) and half the sky hidden (--sky-mask).
// The figures the verdict stands on are worked out here from the stream by
// the receiver's own terms (its GSA says what it uses, its GSV where each
// satellite is and what it hears), then the model must agree with them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteTest, dumpReceiver } from './harness/site-test.mjs';

const { createSiteTest, decodeUbx, binaryFrameLength } = loadSiteTest();

// The stream's own figures: per second (from one GGA to the next) the L1
// top-4 mean of used satellites, the fix, the HDOP; over the test, which
// cells of the sky saw satellites at 15° or more and which ever heard one.
function streamFigures(text) {
  const seconds = [];
  let current = null;
  const inView = new Set();
  const heard = new Set();
  for (const line of text.split(/\r?\n/)) {
    const body = line.replace(/\*[0-9A-F]{2}$/, '');
    const f = body.split(',');
    const type = f[0].slice(3);
    if (type === 'GGA') {
      current = { quality: Number(f[6]), hdop: null, mode: null, used: new Set(), cn0: new Map() };
      seconds.push(current);
    } else if (current && type === 'GSA') {
      current.mode = f[2];
      current.hdop = Number(f[16]);
      for (const n of f.slice(3, 15)) if (n) current.used.add(`${f[0].slice(1, 3)}${Number(n)}`);
    } else if (current && type === 'GSV') {
      for (let i = 4; i + 3 < f.length; i += 4) {
        const [n, el, az, cn0] = [f[i], Number(f[i + 1]), Number(f[i + 2]), f[i + 3]];
        const cell = `${Math.floor(az / 15) * 15}/${Math.min(80, Math.floor(el / 10) * 10)}`;
        if (el >= 15) inView.add(cell);
        if (Number(cn0) > 0) {
          heard.add(cell);
          current.cn0.set(`${f[0].slice(1, 3)}${Number(n)}`, Number(cn0));
        }
      }
    }
  }
  const rank = (values, p) => values.sort((a, b) => a - b)[Math.max(1, Math.ceil((p * values.length) / 100)) - 1];
  const l1 = [];
  for (const s of seconds) {
    const used = [...s.cn0].filter(([key]) => s.used.has(key)).map(([, v]) => v).sort((a, b) => b - a).slice(0, 4);
    if (used.length) l1.push(used.reduce((a, b) => a + b, 0) / used.length);
  }
  const fixed = seconds.filter((s) => s.quality > 0);
  return {
    seconds: seconds.length,
    l1Median: rank(l1, 50),
    fix3dPercent: (100 * fixed.filter((s) => s.mode === '3').length) / seconds.length,
    hdopP95: fixed.length ? rank(fixed.map((s) => s.hdop), 95) : null,
    blocked: [...inView].filter((cell) => !heard.has(cell)).sort(),
    crossed: [...inView].sort(),
  };
}

function siteTestOf(text) {
  const site = createSiteTest({ minutes: 0, receiver: 'Simulated receiver' });
  site.start({});
  for (const line of text.split(/\r?\n/)) if (line) site.feedSentence(line);
  site.stop();
  return site.summary();
}

const blockedCells = (summary) => Array.from(summary.sky.cells).filter((c) => c.blocked).map((c) => `${c.azimuth}/${c.elevation}`).sort();

function agrees(summary, figures) {
  assert.equal(summary.seconds, figures.seconds);
  assert.ok(Math.abs(summary.cn0[0].median - figures.l1Median) < 0.006, `${summary.cn0[0].median} ${figures.l1Median}`);
  assert.ok(Math.abs(summary.fix3dPercent - figures.fix3dPercent) < 1e-9);
  assert.equal(summary.hdop?.p95 ?? null, figures.hdopP95);
  assert.deepEqual(blockedCells(summary), figures.blocked);
}

test('neither switch: a good antenna in the open is a "Good site"', () => {
  const text = dumpReceiver(300).toString('latin1');
  const figures = streamFigures(text);
  // By the rules: L1 40 or more, nothing blocked, 3D fix 99 % or more, HDOP 95 % at most 1.5.
  assert.ok(figures.l1Median >= 40 && figures.blocked.length === 0 && figures.fix3dPercent >= 99 && figures.hdopP95 <= 1.5,
    JSON.stringify(figures));
  const s = siteTestOf(text);
  agrees(s, figures);
  assert.deepEqual([s.verdict, s.reasons.length, s.texts['report-ttff']], ['Good site', 0, 'Fix held from the start']);
});

test('--cn0-offset -15: a "Poor site" for its C/N0', () => {
  const text = dumpReceiver(300, ['--cn0-offset', '-15']).toString('latin1');
  const figures = streamFigures(text);
  assert.ok(figures.l1Median < 35, JSON.stringify(figures));
  const s = siteTestOf(text);
  agrees(s, figures);
  assert.equal(s.verdict, 'Poor site');
  assert.ok(s.reasons.includes(`L1 C/N0 median ${s.cn0[0].median.toFixed(1)} dB-Hz: below 35`), s.reasons.join(' | '));
});

test('--sky-mask 0-180:90: a "Poor site" for its blocked sky, every blocked cell in the east half', () => {
  // An hour's sky in five minutes, so that the satellites cross much of it.
  const text = dumpReceiver(300, ['--sky-mask', '0-180:90', '--sky-speed', '12']).toString('latin1');
  const figures = streamFigures(text);
  const s = siteTestOf(text);
  agrees(s, figures);
  assert.ok(figures.blocked.length > 0);
  // The mask reaches from azimuth 0 to 180 (both included): cells from 0° to the one holding 180°.
  for (const cell of figures.blocked) assert.ok(Number(cell.split('/')[0]) <= 180, cell);
  assert.ok(figures.crossed.some((cell) => Number(cell.split('/')[0]) > 180), 'the west half was crossed too');
  assert.ok(s.sky.blockedPercent > 25);
  assert.equal(s.verdict, 'Poor site');
  assert.ok(s.reasons.includes(`Blocked ${Math.round(s.sky.blockedPercent)} % of the sky crossed: above 25 %`), s.reasons.join(' | '));
  assert.match(s.texts['report-sky-coverage'], /^Satellites crossed \d+ % of the sky above 15° · \d+ % of that blocked, most in (N|NE|E|SE|S) \d+–\d+°$/);
});

test('the same sky as UBX frames alone gives the same verdict and figures', () => {
  const bytes = dumpReceiver(120, ['--ubx-only', '--sky-mask', '0-180:90']);
  const site = createSiteTest({ minutes: 0 });
  site.start({});
  for (let at = 0; at < bytes.length;) {
    const length = bytes[at] === 0xB5 ? binaryFrameLength(bytes, at) : 0;
    if (length > 0) {
      site.feedUbx(decodeUbx(bytes.subarray(at, at + length)));
      at += length;
    } else {
      at++;
    }
  }
  site.stop();
  const ubx = site.summary();
  const nmea = siteTestOf(dumpReceiver(120, ['--sky-mask', '0-180:90']).toString('latin1'));
  assert.equal(ubx.seconds, 120);
  assert.deepEqual([ubx.verdict, ubx.fix3dPercent, blockedCells(ubx)], [nmea.verdict, nmea.fix3dPercent, blockedCells(nmea)]);
  assert.equal(ubx.texts['report-used'], nmea.texts['report-used']);
});
