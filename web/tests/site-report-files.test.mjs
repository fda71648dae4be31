// The Site Test's five files from one test on the simulated receiver: the
// HTML opened in headless Chromium (no request, no script, the summary's
// texts, at most two A4 pages), the JSON against the summary, the CSV made
// under a German locale, the GPX parsed as GPX 1.1.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchBrowser } from './harness/page.mjs';
import { loadSiteTest, dumpReceiver } from './harness/site-test.mjs';

const { createSiteTest, siteReportFiles, siteReportFileName } = loadSiteTest();
const RECEIVER = '<script>alert("x")</script> & <b>Co</b>';

function siteTest() {
  const site = createSiteTest({ minutes: 0, receiver: RECEIVER });
  site.start({ known: { lat: 48.137154, lon: 11.576124, height: 519.4 } });
  for (const line of dumpReceiver(90, ['--multiband', '--sky-mask', '0-180:90', '--sky-speed', '12']).toString('latin1').split(/\r?\n/)) {
    if (line) site.feedSentence(line);
  }
  site.stop();
  return site;
}

const site = siteTest();
const summary = site.summary();
const files = Object.fromEntries(Array.from(siteReportFiles(summary, site, new Date(0))).map((f) => [f.name.replace(/^site-\d{8}-\d{6}/, ''), f.text]));

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('five files with one stem, named after the first second on receiver time', () => {
  const stem = siteReportFileName(summary, new Date(0)).replace(/\.html$/, '');
  const start = summary.startUtc;
  assert.equal(stem, `site-${start.slice(0, 4)}${start.slice(5, 7)}${start.slice(8, 10)}-${start.slice(11, 13)}${start.slice(14, 16)}${start.slice(17, 19)}`);
  assert.deepEqual(Object.keys(files), ['.html', '-summary.json', '-epochs.csv', '-signals.csv', '-track.gpx']);
  // Without a date from the receiver, the computer's clock names it.
  assert.equal(siteReportFileName({ startUtc: '10:00:00Z' }, new Date(Date.UTC(2026, 11, 18, 4, 5, 6))), 'site-20261218-040506.html');
});

test('the HTML opens with no request and no script, shows the summary\'s texts and prints on at most two A4 pages', async () => {
  const context = await browser.newContext();
  const requests = [];
  await context.route('**/*', (route) => { requests.push(route.request().url()); return route.abort(); });
  const page = await context.newPage();
  page.on('request', (r) => { if (!r.url().startsWith('data:') && r.url() !== 'about:blank') requests.push(r.url()); });
  await page.setContent(files['.html'], { waitUntil: 'load' });
  const shown = await page.evaluate(() => ({
    scripts: document.querySelectorAll('script').length,
    handlers: [...document.querySelectorAll('*')].some((el) => [...el.attributes].some((a) => a.name.startsWith('on'))),
    meta: document.querySelector('.meta').textContent,
    ids: Object.fromEntries([...document.querySelectorAll('[id^="report-"]')].filter((el) => el.tagName !== 'svg')
      .map((el) => [el.id, el.id === 'report-reasons' ? [...el.children].map((li) => li.textContent) : el.textContent])),
    blocked: [...document.querySelectorAll('#report-skymap path.blocked')].map((p) => `${p.dataset.azimuth}/${p.dataset.elevation}`),
    cells: document.querySelectorAll('#report-skymap path.cell').length,
    lines: document.querySelectorAll('#report-elevation polyline').length,
  }));
  assert.deepEqual(requests, []);
  assert.equal(shown.scripts, 0);
  assert.equal(shown.handlers, false);
  assert.ok(shown.meta.includes(`Receiver: ${RECEIVER}`), shown.meta);
  for (const id of ['report-verdict', 'report-ttff', 'report-availability', 'report-used', 'report-dop', 'report-cn0',
    'report-band-diff', 'report-sky-coverage', 'report-position', 'report-position-known', 'report-rules']) {
    assert.equal(shown.ids[id], summary.texts[id], id);
  }
  assert.deepEqual(shown.ids['report-reasons'], Array.from(summary.reasons));
  assert.deepEqual(shown.blocked.sort(), Array.from(summary.sky.cells).filter((c) => c.blocked).map((c) => `${c.azimuth}/${c.elevation}`).sort());
  assert.equal(shown.cells, summary.sky.cells.length);
  assert.equal(shown.lines, 3);   // L1, L2 (GLONASS G2) and L5
  const pdf = (await page.pdf({ format: 'A4' })).toString('latin1');
  const pages = pdf.match(/\/Type\s*\/Page[^s]/g).length;
  assert.ok(pages >= 1 && pages <= 2, `${pages} pages`);
  await context.close();
});

test('the JSON holds every figure by name, as numbers', () => {
  const json = JSON.parse(files['-summary.json']);
  const s = summary;
  assert.equal(json.receiver, RECEIVER);
  assert.deepEqual([json.verdict, json.reasons, json.seconds, json.start_utc], [s.verdict, Array.from(s.reasons), s.seconds, s.startUtc]);
  assert.deepEqual(json.cn0_median_dbhz, Object.fromEntries(Array.from(s.cn0).map((c) => [c.band, Number(c.median.toFixed(1))])));
  assert.deepEqual(Object.keys(json.cn0_median_dbhz), ['L1', 'L2', 'L5']);
  assert.equal(json.fix3d_percent, Number(s.fix3dPercent.toFixed(1)));
  assert.equal(json.blocked_percent, Number(s.sky.blockedPercent.toFixed(1)));
  assert.equal(json.hdop_p95, s.hdop.p95);
  assert.equal(json.cep50_m, Number(s.position.cep50.toFixed(3)));
  assert.equal(json.known_offset_m, Number(s.positionKnown.offset.toFixed(3)));
  assert.equal(json.known_offset_bearing_deg, s.positionKnown.bearing);
  assert.equal(json.ttff_s, null);
  assert.equal(json.band_diff_db.length, s.bandDiffs.length);
  assert.ok(json.band_diff_db.length > 0);
  // Its texts are the report's, and its figures read as they do there.
  assert.equal(json.texts['report-cn0'], s.texts['report-cn0']);
  assert.ok(json.texts['report-availability'].startsWith(`3D fix ${json.fix3d_percent.toFixed(1)} %`));
});

test('the CSV files made under a German locale keep "." decimals and ISO 8601 UTC', () => {
  // Made in a node of its own whose locale is German: a locale's format would show there.
  const script = `
    import { loadSiteTest, dumpReceiver } from './tests/harness/site-test.mjs';
    const { createSiteTest, siteEpochsCsv, siteSignalsCsv } = loadSiteTest();
    const site = createSiteTest({});
    site.start({});
    for (const line of dumpReceiver(20, ['--multiband']).toString('latin1').split(/\\r?\\n/)) if (line) site.feedSentence(line);
    site.stop();
    console.log(JSON.stringify({ locale: (1234.5).toLocaleString(), epochs: siteEpochsCsv(site.forEachEpoch), signals: siteSignalsCsv(site.forEachSignal) }));`;
  const out = JSON.parse(execFileSync(process.execPath, ['--input-type=module', '-e', script],
    { env: { ...process.env, LC_ALL: 'de_DE.UTF-8', LANG: 'de_DE.UTF-8' }, maxBuffer: 1 << 26 }).toString());
  assert.equal(out.locale, '1.234,5');   // the locale took hold
  const parse = (text) => text.trimEnd().split('\r\n').map((line) => line.split(','));
  const epochs = parse(out.epochs);
  assert.deepEqual(epochs[0], ['utc', 'fix', 'quality', 'lat', 'lon', 'alt_msl_m', 'used', 'tracked', 'hdop', 'pdop',
    'l1_top4_dbhz', 'l2_top4_dbhz', 'l5_top4_dbhz']);
  assert.equal(epochs.length, 21);
  const number = /^-?\d+(\.\d+)?$/;
  for (const row of epochs.slice(1)) {
    assert.equal(row.length, 13);
    assert.match(row[0], /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    assert.equal(row[1], '3d');
    for (const k of [2, 3, 4, 5, 6, 7, 8, 9, 10, 12]) assert.match(row[k], number, `${epochs[0][k]} ${row[k]}`);
    assert.ok(Math.abs(Number(row[3]) - 48.137) < 0.001 && row[3].split('.')[1].length >= 7);
  }
  const signals = parse(out.signals);
  assert.deepEqual(signals[0], ['utc', 'system', 'number', 'signal', 'band', 'elevation', 'azimuth', 'cn0', 'used']);
  assert.ok(signals.length > 20 * 40);
  for (const row of signals.slice(1)) {
    assert.equal(row.length, 9);
    assert.match(row[0], /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
    assert.ok(['GPS', 'GLONASS', 'Galileo', 'BeiDou'].includes(row[1]), row[1]);
    assert.ok(['L1', 'L2', 'L5'].includes(row[4]), row[4]);
    for (const k of [2, 5, 6, 8]) assert.match(row[k], number);
    assert.match(row[7], /^(\d+(\.\d+)?)?$/);
  }
});

test('the GPX is well-formed GPX 1.1: a trkpt per second with a fix, its children in the schema\'s order', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'application/xml');
    const points = [...doc.getElementsByTagNameNS('http://www.topografix.com/GPX/1/1', 'trkpt')];
    return {
      errors: doc.getElementsByTagName('parsererror').length,
      root: [doc.documentElement.localName, doc.documentElement.namespaceURI, doc.documentElement.getAttribute('version')],
      metadata: doc.documentElement.firstElementChild.localName,
      count: points.length,
      children: points.map((p) => [...p.children].map((c) => c.localName).join(' ')),
      lat: points[0].getAttribute('lat'),
      time: points[0].getElementsByTagName('time')[0].textContent,
      fix: points[0].getElementsByTagName('fix')[0].textContent,
    };
  }, files['-track.gpx']);
  assert.equal(parsed.errors, 0);
  assert.deepEqual(parsed.root, ['gpx', 'http://www.topografix.com/GPX/1/1', '1.1']);
  assert.equal(parsed.metadata, 'metadata');
  assert.equal(parsed.count, summary.fixSeconds);
  assert.ok(parsed.children.every((c) => c === 'ele time fix sat hdop vdop pdop'), parsed.children[0]);
  assert.match(parsed.lat, /^48\.\d{8}$/);
  assert.equal(parsed.time, summary.startUtc);
  assert.equal(parsed.fix, '3d');
  await context.close();
});
