// What is no longer current is drawn grey (boxes after 3 s or from an earlier
// connection, bars after 10 s), sentences behind a receiver's own binary bytes
// on their line, and the talker the boxes take. Driven through the stand-in
// serial port with the page's clock in the test's hands (pageClock returns
// window.__now), in a plain page and in the program on the engine's serial.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, consoleText, metrics, chart, nmea, setClock,
} from './harness/page.mjs';
import { openInProgram } from './harness/program.mjs';
import { bytesOf, NAV_PVT } from './harness/frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 1_000_000;
const BANNER = '--- Connected at 9600 Baud ---\nWaiting for data...\n';
const BOXES = ['fix', 'sats', 'lat', 'lon', 'speed', 'hdop', 'time', 'date'];
const line = (body) => nmea(body).slice(0, -2);      // without its CR LF

const modes = [
  { name: 'plain page', open: () => openPage(browser) },
  { name: 'page keeps the bytes', open: () => openInProgram(browser, { hostSerial: false }) },
];

// Which boxes and bars are drawn grey, and the heading's age text.
function look(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    return {
      boxes: [...document.querySelectorAll('.metric-box.stale .value')].map((v) => v.id.slice(3)),
      age: document.getElementById('metrics-age').textContent,
      bars: [...document.querySelectorAll('.bar-wrapper.stale .sat-id')].map((l) => l.textContent),
    };
  });
}

// The look at `ms`, after the page's own check ran at that time.
function lookAt(page, ms) {
  return page.evaluate((t) => { window.__now = t; checkFreshness(); }, ms).then(() => look(page));
}

// Sends the chunks at `ms` and waits until the console shows `last` as its
// newest line.
async function sendAt(page, ms, last, ...chunks) {
  await page.evaluate((t) => { window.__now = t; }, ms);
  await send(page, ...chunks);
  await page.waitForFunction((tail) => document.getElementById('console').textContent.endsWith(tail), `${last}\n`);
}

const GGA = line('GPGGA,092751.00,4739.71755,N,01131.32122,E,1,17,0.62,521.3,M,47.1,M,,');
const RMC = line('GPRMC,092751.00,A,4739.71755,N,01131.32122,E,0.04,,181226,,,A');
const GSV = line('GPGSV,1,1,02,02,41,083,46,05,17,308,29');
const GGA_NO_FIX = line('GPGGA,092800.00,,,,,0,00,99.99,,,,,,');
const GSV_05 = line('GPGSV,1,1,01,05,17,308,31');
const epoch = (...lines) => lines.map((l) => `${l}\r\n`).join('');

for (const mode of modes) {
  test(`${mode.name}: a connect after a connect shows the earlier values grey until new ones come`, async () => {
    const { page, pageErrors } = await mode.open();
    await setClock(page, T0);
    await connect(page);
    await sendAt(page, T0 + 100, GSV, epoch(GGA, RMC, GSV));
    assert.deepEqual(await look(page), { boxes: [], age: '', bars: [] }, 'current values');

    await disconnect(page);
    const previous = { boxes: BOXES, age: 'From the previous connection', bars: ['02', '05'] };
    assert.deepEqual(await look(page), previous, 'after the disconnect');
    await setClock(page, T0 + 5000);
    await connect(page);
    assert.deepEqual(await lookAt(page, T0 + 5000), previous, 'a new connect with nothing received yet');

    // A receiver without a fix: its GGA makes four boxes current; the
    // position, speed and date stay grey, and so does the bar it does not name.
    await sendAt(page, T0 + 5100, GSV_05, epoch(GGA_NO_FIX, GSV_05));
    assert.deepEqual(await look(page), {
      boxes: ['lat', 'lon', 'speed', 'date'], age: 'From the previous connection', bars: ['02'],
    }, 'after the new receiver\'s first epoch');
    const m = await metrics(page);
    assert.deepEqual([m.fix, m.sats, m.lat], ['Invalid', '0', '4739.71755 N'], 'values are kept, not removed');
    assert.deepEqual((await chart(page)).bars.map((b) => [b.label, b.text]), [['02', '46'], ['05', '31']], 'bars keep their place');
    assert.deepEqual(pageErrors, []);
  });

  test(`${mode.name}: silence, garbage and a line without its ending turn values grey, a new value makes them current`, async () => {
    const { page, pageErrors } = await mode.open();
    await setClock(page, T0);
    await connect(page);
    await sendAt(page, T0 + 100, GSV, epoch(GGA, RMC, GSV));
    // Garbage as at a wrong rate, then sentences without line endings:
    // neither is a value.
    const run = '$GPGGA,092752.00,4739.71755,N,'.repeat(150);
    await sendAt(page, T0 + 1000, run.slice(0, 4096), [0x67, 0x61, 0xff, 0x72, 0x62, 0x03, 0x0d, 0x0a], run);
    assert.deepEqual(await lookAt(page, T0 + 3100), { boxes: [], age: '', bars: [] }, '3 s after the last value');

    // The page's own timer greys the boxes once they are older than 3 s.
    await page.evaluate((t) => { window.__now = t; }, T0 + 3101);
    await page.waitForFunction(() => document.getElementById('ui-fix').parentElement.classList.contains('stale'));
    assert.deepEqual(await look(page), { boxes: BOXES, age: 'Last update 3 s ago', bars: [] }, '3.001 s after the last value');

    const rows = [
      [10100, BOXES, 'Last update 10 s ago', []],
      [10101, BOXES, 'Last update 10 s ago', ['02', '05']],
      [12100, BOXES, 'Last update 12 s ago', ['02', '05']],
    ];
    for (const [ms, boxes, age, bars] of rows) {
      assert.deepEqual(await lookAt(page, T0 + ms), { boxes, age, bars }, `${ms - 100} ms after the last value`);
    }

    // Nothing is written while nothing changes.
    const writes = await page.evaluate(async (t) => {
      const seen = [];
      const observer = new MutationObserver((records) => seen.push(...records.map((r) => r.type)));
      for (const id of ['signalBars', 'metrics-age', 'ui-fix']) {
        observer.observe(document.getElementById(id).closest('.card'), { subtree: true, attributes: true, childList: true, characterData: true });
      }
      for (const ms of [t, t + 400, t + 899]) {
        window.__now = ms;
        checkFreshness();
        await window.__drawn();
      }
      observer.disconnect();
      return seen;
    }, T0 + 12100);
    assert.deepEqual(writes, [], 'checks within the same second write nothing');

    await sendAt(page, T0 + 12600, GSV_05, `\r\n${GGA}\r\n${GSV_05}\r\n`);
    assert.deepEqual(await look(page), { boxes: ['speed', 'date'], age: 'Last update 12 s ago', bars: ['02'] }, 'after a new GGA and GSV');
    await sendAt(page, T0 + 12700, RMC, `${RMC}\r\n`);
    assert.deepEqual((await look(page)).boxes, [], 'after a new RMC');
    assert.equal((await look(page)).age, '');
    assert.deepEqual(pageErrors, []);
  });
}

// A frame of a receiver's own binary protocol, as some send right before
// their GGA on the same line: header 0xBA 0xCE, length, class and id,
// payload and check, with a NUL, DEL and bytes above 0x7F, but no line
// ending, no "$" and no byte that starts a UBX or RTCM 3 frame.
const FOREIGN = [0xBA, 0xCE, 0x08, 0x00, 0x05, 0x01, 0x00, 0x00, 0x7F, 0x20, 0x41, 0x03, 0x00, 0x10, 0xE3, 0x91, 0x00, 0x4C];
const text = (bytes) => new TextDecoder().decode(Uint8Array.from(bytes));
const TXT = line('GPTXT,01,01,02,MARK');

// Each row: [name, GGA time field, bytes of the line (or lines) sent, the
// console lines they show, decoded, non-NMEA lines counted].
const foreignRows = (() => {
  const gga = (hhmmss) => line(`GNGGA,${hhmmss}.00,4739.71755,N,01131.32122,E,1,17,0.62,521.3,M,47.1,M,,`);
  const long = Array(300).fill(FOREIGN).flat();
  const longText = text(long);
  return [
    ['binary bytes before a GNGGA', '101010', (s) => [bytesOf(FOREIGN, s, '\r\n')], (s) => [text(FOREIGN) + s], true, 0],
    ['one control character before the "$"', '101011', (s) => [`\t${s}\r\n`], (s) => [`\t${s}`], true, 0],
    ['printable text before the "$"', '101012', (s) => [`x ${s}\r\n`], (s) => [`x ${s}`], false, 1],
    ['binary bytes, then a sentence whose checksum fails', '101013',
      (s) => [bytesOf(FOREIGN, `${s.slice(0, -2)}00\r\n`)], (s) => [text(FOREIGN) + s.slice(0, -2) + '00'], false, 1],
    ['binary bytes, then a sentence without checksum', '101014',
      (s) => [bytesOf(FOREIGN, `${s.slice(0, -3)}\r\n`)], (s) => [text(FOREIGN) + s.slice(0, -3)], false, 1],
    ['binary bytes and a sentence cut from its line ending by a UBX frame', '101015',
      (s) => [bytesOf(FOREIGN, s, NAV_PVT, '\r\n')], (s) => [text(FOREIGN) + s, '[UBX NAV-PVT · 100 bytes]'], false, 1],
    ['a binary run longer than a line, then a sentence: the pieces stay undecoded', '101016',
      (s) => [bytesOf(long, s, '\r\n')], (s) => [longText.slice(0, 4096), longText.slice(4096) + s], false, 2],
  ].map(([name, time, chunks, lines, decoded, other]) => {
    const sentence = gga(time);
    return { name, time, chunks: chunks(sentence), lines: lines(sentence), decoded, other };
  });
})();

test('the fixtures: the long binary run is one line over 4,096 characters, each of its pieces holds a "$" nowhere', () => {
  const long = text(Array(300).fill(FOREIGN).flat());
  assert.ok(long.length > 4096 && long.length < 8192 && !/[\r\n$]/.test(long));
  assert.ok(/[^\x20-\x7e]/.test(text(FOREIGN)));
});

for (const mode of modes) {
  test(`${mode.name}: a sentence behind a receiver's binary bytes on its line`, async (t) => {
    const { page, pageErrors } = await mode.open();
    await page.evaluate(() => { window.pageClock = () => 1_000_000; });
    for (const row of foreignRows) {
      await t.test(row.name, async () => {
        await connect(page);
        const before = (await metrics(page)).time;
        // A good sentence first: the first line after a connect is not
        // counted when it is no sentence.
        await send(page, `${TXT}\r\n`, ...row.chunks, `${TXT}\r\n`);
        await page.waitForFunction((tail) => document.getElementById('console').textContent.endsWith(tail), `${row.lines.at(-1)}\n${TXT}\n`);
        assert.equal(await consoleText(page), `${BANNER}${[TXT, ...row.lines, TXT].join('\n')}\n`, 'the console shows the line as received');
        const hhmmss = row.time.replace(/(..)(..)(..)/, '$1:$2:$3 UTC');
        assert.equal((await metrics(page)).time, row.decoded ? hhmmss : before, 'the boxes');
        const fed = await page.evaluate(() => ({ fixes: positionScatter.stats().n, checked: linkHealth.checked, other: linkHealth.other }));
        assert.deepEqual(fed, { fixes: row.decoded ? 1 : 0, checked: 2 + (row.decoded ? 1 : 0), other: row.other },
          'the scatter and the link health');
        await disconnect(page);
      });
    }
    assert.deepEqual(pageErrors, []);
  });
}

test('GGA and RMC from several talkers: the boxes take GN within 2 s, else GP, else any', async () => {
  const { page } = await openPage(browser);
  await setClock(page, T0);
  const gga = (talker, sats) => line(`${talker}GGA,092751.00,4739.71755,N,01131.32122,E,1,${sats},0.62,521.3,M,47.1,M,,`);
  const rmc = (talker, speed) => line(`${talker}RMC,092751.00,A,4739.71755,N,01131.32122,E,${speed},,181226,,,A`);
  // Each row: [ms, sentence, satellites in use and speed shown after it]
  const rows = [
    [0, gga('GP', 12), ['12', '-']],
    [10, gga('GL', 5), ['12', '-']],
    [20, rmc('GP', '0.04'), ['12', '0.04']],
    [30, rmc('GL', '9.99'), ['12', '0.04']],
    [1000, gga('GP', 11), ['11', '0.04']],
    [1010, gga('GL', 4), ['11', '0.04']],
    [1500, gga('GN', 17), ['17', '0.04']],
    [1600, gga('GP', 11), ['17', '0.04']],
    [3500, gga('GP', 10), ['17', '0.04']],
    [3501, gga('GP', 9), ['9', '0.04']],
    [3510, gga('GL', 4), ['9', '0.04']],
    [5600, gga('GL', 6), ['6', '0.04']],
    [5610, rmc('GL', '1.50'), ['6', '1.50']],
    [5620, gga('GA', 7), ['7', '1.50']],
  ];
  for (const [ms, sentence, [sats, speed]] of rows) {
    await page.evaluate(([t, s]) => { window.__now = t; parseNMEA(s); }, [T0 + ms, sentence]);
    const m = await metrics(page);
    assert.deepEqual([m.sats, m.speed], [sats, speed], `${ms} ms: ${sentence}`);
  }
});
