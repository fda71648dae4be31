// The Site Test on the page, in the Linux program's page and in the Windows
// program's page: the form's checks, a test on the stand-in port that ends in
// the report, Stop, a disconnect, a reconnect, Save Report's five files and
// Analyse Recording, which reads a recording into the same summary as
// playing it. The program's command bridge is a stand-in that answers by
// command name (window.__siteBridge).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, nextFrame, serialLog } from './harness/page.mjs';
import { nmea, gga, rmc } from './harness/site-test.mjs';
import { navPvt } from './harness/receiver-frames.mjs';
import { bytesOf } from './harness/frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// answers: { [command]: value } (an { error: { name, message } } rejects);
// read_recording hands out window.__siteBridge.recording in parts of `part`.
function installSiteBridge({ hostSerial }) {
  if (hostSerial && navigator.serial) navigator.serial.velmoraHostSerial = true;
  const bridge = { requests: [], answers: {}, recording: null, part: 1000 };
  window.__siteBridge = bridge;
  window.__velmora = {
    async invoke(name, args) {
      bridge.requests.push({ name, args });
      if (name === 'read_recording') {
        const bytes = bridge.recording.subarray(args.offset, args.offset + bridge.part);
        return { data: btoa(String.fromCharCode(...bytes)) };
      }
      const answer = bridge.answers[name] ?? { saved: false };
      if (answer.error) throw Object.assign(new Error(answer.error.message), { name: answer.error.name });
      return answer;
    },
    listen() { return () => {}; },
  };
}

const MODES = [['in the Linux program', true], ['in the Windows program', false]];

async function open(hostSerial) {
  const opened = await openPage(browser);
  await opened.context.addInitScript(installSiteBridge, { hostSerial });
  await opened.page.reload();
  return opened;
}

// One second of a small sky at `t` seconds of the day: eight GPS
// satellites, six used, wandering across the sky; the east below 40° is
// blocked (no C/N0).
function second(t) {
  const sats = [];
  for (let k = 0; k < 8; k++) {
    const az = Math.round(k * 45 + t / 4) % 360;
    const el = 15 + ((k * 9 + Math.floor(t / 20)) % 70);
    const blocked = az > 45 && az < 135 && el < 40;
    sats.push({ n: String(k + 1).padStart(2, '0'), el, az: String(az).padStart(3, '0'), cn0: blocked ? '' : String(30 + k * 2) });
  }
  const out = [gga(t), rmc(t)];
  for (let m = 0; m < 2; m++) {
    const body = sats.slice(m * 4, m * 4 + 4).map((s) => `,${s.n},${s.el},${s.az},${s.cn0}`).join('');
    out.push(nmea(`GPGSV,2,${m + 1},08${body}`));
  }
  out.push(nmea('GPGSA,A,3,01,02,03,04,05,06,,,,,,,1.60,0.90,1.30'));
  return out.map((s) => s + '\r\n').join('');
}

const seconds = (from, count) => Array.from({ length: count }, (_, k) => second(from + k)).join('');

const openSatellites = async (page) => {
  if (await page.evaluate(() => !satellitesOpen)) await page.click('#satellitesBtn');
  await page.waitForFunction(() => satellitesOpen);
};

// Opens the form, fills it and starts.
async function startTest(page, { minutes = '10', lat = '', lon = '', height = '', cold = false } = {}) {
  await openSatellites(page);
  await page.click('#siteTestBtn');
  await page.selectOption('#site-test-minutes', minutes);
  await page.fill('#site-test-lat', lat);
  await page.fill('#site-test-lon', lon);
  await page.fill('#site-test-height', height);
  if (cold) await page.check('#site-test-cold');
  await page.click('#siteTestStartBtn');
}

const REPORT_IDS = ['report-ttff', 'report-availability', 'report-used', 'report-dop', 'report-cn0', 'report-band-diff',
  'report-sky-coverage', 'report-position', 'report-verdict', 'report-reasons'];

// The report as shown: its texts by id, the two figures' contents.
const report = (page) => page.evaluate(async () => {
  await window.__drawn();
  const r = document.getElementById('site-report');
  const texts = {};
  for (const e of r.querySelectorAll('[id^="report-"]')) texts[e.id] = e.textContent;
  return {
    shown: !r.hidden && r.getBoundingClientRect().height > 0,
    texts,
    source: document.getElementById('site-report-source').textContent,
    elevationLines: document.querySelectorAll('#report-elevation polyline').length,
    cells: document.querySelectorAll('#report-skymap path.cell').length,
    blocked: document.querySelectorAll('#report-skymap path.cell.blocked').length,
    reasons: [...document.querySelectorAll('#report-reasons li')].map((li) => li.textContent),
  };
});

for (const [mode, hostSerial] of MODES) {
  test(`the form refuses a bad position with a message and offers the cold start only where the family can restart, ${mode}`, async () => {
    const { page } = await open(hostSerial);
    await connect(page, { baud: 115200 });
    await openSatellites(page);
    await page.click('#siteTestBtn');
    assert.equal(await page.isVisible('#site-test-form'), true);
    assert.equal(await page.inputValue('#site-test-minutes'), '10', 'ten minutes unless chosen');
    assert.deepEqual(await page.$$eval('#site-test-minutes option', (o) => o.map((x) => x.value)), ['5', '10', '30', '60', '0']);
    assert.equal(await page.isVisible('#site-test-cold'), false, 'an unknown family cannot be restarted from here');

    for (const [lat, lon, height, says] of [
      ['91', '11.5', '', /Latitude/],
      ['north', '11.5', '', /Latitude/],
      ['48.1', '-181', '', /Longitude/],
      ['48.1', '', '', /longitude/],
      ['48.1', '11.5', '1e3', /Height/],
    ]) {
      await page.fill('#site-test-lat', lat);
      await page.fill('#site-test-lon', lon);
      await page.fill('#site-test-height', height);
      await page.click('#siteTestStartBtn');
      assert.match(await page.textContent('#site-test-message'), says, `${lat} ${lon} ${height}`);
      assert.equal(await page.evaluate(() => siteTestModel), null, 'no test started');
      assert.equal(await page.isVisible('#site-test-form'), true);
    }

    // A family without a restart command, then one with it.
    await page.click('#siteTestBtn');
    for (const [family, shown] of [['pqtm', false], ['mtk', true]]) {
      await page.evaluate((f) => {
        const select = document.getElementById('receiver-family-select');
        select.value = f;
        select.dispatchEvent(new Event('change'));
      }, family);
      await page.click('#siteTestBtn');
      assert.equal(await page.isVisible('#site-test-cold'), shown, family);
      await page.click('#siteTestBtn');
    }

    // The cold start goes out through the menu's path, asked no further.
    await startTest(page, { minutes: '0', lat: '48.1', lon: '11.5', height: '500', cold: true });
    await page.waitForFunction(() => window.__fakeSerial.port.written.some((w) => String.fromCharCode(...w).startsWith('$PMTK103*')));
    assert.equal(await page.isVisible('#receiver-confirm'), false, 'no question asked');
    assert.equal(await page.evaluate(() => siteTestModel !== null), true);
    assert.equal(await page.isVisible('#siteTestStopBtn'), true);
    await disconnect(page);
  });

  test(`a test runs on the port, shows its progress and ends after its minutes in the report, ${mode}`, async () => {
    const { page, pageErrors } = await open(hostSerial);
    await connect(page, { baud: 115200 });
    await send(page, second(43200));
    await startTest(page, { minutes: '5', lat: '48.1', lon: '11.5', height: '500' });
    await send(page, seconds(43201, 30));
    await page.waitForFunction(() => document.getElementById('site-test-progress').textContent.startsWith('0:29 of 5:00'));
    assert.equal(await page.textContent('#site-test-progress'), '0:29 of 5:00 · 29 s with a fix · 3D fix 100.0 %');
    assert.equal(await page.isVisible('#siteTestStopBtn'), true);
    for (let t = 43231; t < 43520; t += 30) await send(page, seconds(t, 30));
    await page.waitForFunction(() => !document.getElementById('site-report').hidden);
    const r = await report(page);
    assert.equal(r.shown, true);
    for (const id of REPORT_IDS) assert.notEqual(r.texts[id] ?? '', '', `${id} is filled`);
    assert.match(r.texts['report-availability'], /^3D fix 100\.0 % .* of 300 s$/);
    assert.match(r.texts['report-position-known'], /\S/, 'the known position\'s line');
    assert.equal(r.elevationLines, 1, 'one band, one line');
    assert.ok(r.cells > 0 && r.blocked > 0, `cells ${r.cells}, blocked ${r.blocked}`);
    assert.match(r.texts['report-verdict'], /^(Good site|Usable with limits|Poor site)$/);
    assert.match(r.texts['report-rules'], /Good site: L1 C\/N0 median 40 dB-Hz or more/);
    assert.match(r.texts['report-sky-note'], /only the part of the sky that the satellites crossed/);
    assert.equal(await page.isVisible('#site-test-status'), false, 'the progress is gone');
    assert.deepEqual(pageErrors, []);
  });

  test(`Stop ends early with what was gathered; a disconnect ends it the same way; a reconnect starts clean, ${mode}`, async () => {
    const { page } = await open(hostSerial);
    await connect(page, { baud: 115200 });
    await startTest(page, { minutes: '30' });
    await send(page, seconds(1000, 12));
    await page.waitForFunction(() => document.getElementById('site-test-progress').textContent.startsWith('0:11 of 30:00'));
    await page.click('#siteTestStopBtn');
    await page.waitForFunction(() => !document.getElementById('site-report').hidden);
    assert.match((await report(page)).texts['report-availability'], / of 12 s$/, 'the second in progress counts at the stop');

    await page.click('#siteReportCloseBtn');
    await startTest(page, { minutes: '0' });
    await send(page, seconds(2000, 8));
    await page.waitForFunction(() => document.getElementById('site-test-progress').textContent.startsWith('0:07 ·'));
    await disconnect(page);
    await page.waitForFunction(() => !document.getElementById('site-report').hidden);
    assert.match((await report(page)).texts['report-availability'], / of 8 s$/);

    await connect(page, { baud: 115200 });
    await send(page, seconds(3000, 3));
    assert.equal(await page.evaluate(() => siteTestModel), null, 'nothing runs after a reconnect');
    assert.equal(await page.isVisible('#site-test-status'), false);
    await page.click('#siteReportCloseBtn');
    await startTest(page, { minutes: '5' });
    await nextFrame(page);
    assert.equal(await page.textContent('#site-test-progress'), '0:00 of 5:00 · 0 s with a fix · 3D fix -');
  });

  test(`Save Report hands the five files to the program's save dialog and says where they went, ${mode}`, async () => {
    const { page } = await open(hostSerial);
    await page.evaluate(() => { window.__siteBridge.answers.save_site_report = { saved: true, folder: '/home/ann/Documents' }; });
    await connect(page, { baud: 115200 });
    await startTest(page, { minutes: '0' });
    await send(page, seconds(50000, 10));
    await page.waitForFunction(() => document.getElementById('site-test-progress').textContent.startsWith('0:09'));
    await page.click('#siteTestStopBtn');
    await page.click('#siteReportSaveBtn');
    // The console is the main view's: read from what it holds while the Satellites view hides it.
    await page.waitForFunction(() => consolePieces.join('\n').includes('--- Saved the site report'));
    const saves = await page.evaluate(() => window.__siteBridge.requests.filter((r) => r.name === 'save_site_report').map((r) => r.args));
    assert.equal(saves.length, 1);
    assert.equal(saves[0].name, 'site-20261218-135320.html', 'from the test\'s first second on receiver time');
    assert.deepEqual(saves[0].files.map((f) => f.suffix), ['.html', '-summary.json', '-epochs.csv', '-signals.csv', '-track.gpx']);
    const json = JSON.parse(saves[0].files[1].text);
    assert.equal(json.seconds, 10);
    assert.equal(json.verdict, await page.textContent('#report-verdict'));
    assert.match(saves[0].files[0].text, /<svg id="report-skymap"/);
    assert.ok(await page.evaluate(() => consolePieces.includes('--- Saved the site report (5 files) to /home/ann/Documents ---')));

    // A failed write shows the program's message.
    await page.evaluate(() => {
      window.__siteBridge.answers.save_site_report = { error: { name: 'OperationError', message: 'Could not write site-x-epochs.csv: Permission denied' } };
    });
    await page.click('#siteReportSaveBtn');
    await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert:')));
    assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('alert:')),
      ['alert: Error: Could not write site-x-epochs.csv: Permission denied']);
  });
}

// A recording with what a live line carries: garbage, a cut line, UBX
// frames between the sentences, and time that goes back (it loops).
function recording() {
  const parts = [Buffer.from('\x00\xff garbage $GPGGA,cut off')];
  const add = (text) => parts.push(Buffer.from(text, 'latin1'));
  add('\r\n');
  for (let t = 7000; t < 7040; t++) {
    add(second(t));
    if (t % 10 === 0) parts.push(Buffer.from(bytesOf(navPvt({ fixType: 3 }))));
  }
  add(seconds(7010, 15));                 // back in time: a new segment
  return Buffer.concat(parts);
}

for (const [mode, hostSerial] of MODES) {
  test(`Analyse Recording reads a recording at once into the same summary as playing it, ${mode}`, async () => {
    const { page } = await open(hostSerial);
    const bytes = recording();
    await page.evaluate((b) => { window.__siteBridge.recording = Uint8Array.from(b); }, [...bytes]);

    // Played: a test until stopped over the same bytes as the port reads them.
    await connect(page, { baud: 115200 });
    await startTest(page, { minutes: '0' });
    for (let at = 0; at < bytes.length; at += 777) await send(page, [...bytes.subarray(at, at + 777)]);
    await page.waitForFunction(() => document.getElementById('site-test-progress').textContent.startsWith('0:54'));
    await page.click('#siteTestStopBtn');
    await page.waitForFunction(() => !document.getElementById('site-report').hidden);
    const played = await page.evaluate(() => JSON.stringify({ ...siteReportShown.summary, receiver: null }));
    await page.click('#siteReportCloseBtn');
    await disconnect(page);

    // Analysed.
    assert.equal(await page.isVisible('#analyseRecordingBtn'), true, 'offered while not connected');
    await page.evaluate((size) => {
      window.__siteBridge.answers.open_recording = { opened: true, size, name: 'field-test.nmea' };
    }, bytes.length);
    await page.click('#analyseRecordingBtn');
    await page.waitForFunction(() => !document.getElementById('site-report').hidden);
    const analysed = await page.evaluate(() => JSON.stringify(siteReportShown.summary));
    assert.deepEqual(JSON.parse(analysed), JSON.parse(played));
    assert.equal(JSON.parse(analysed).segments, 2, 'the loop starts a new segment');
    const r = await report(page);
    assert.match(r.source, /^Recording: field-test\.nmea/);
    const reads = await page.evaluate(() => window.__siteBridge.requests.filter((q) => q.name === 'read_recording').map((q) => q.args.offset));
    assert.equal(reads.length, Math.ceil(bytes.length / 1000), 'read in parts');
  });
}
