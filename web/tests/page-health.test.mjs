// The Link Health card, driven through the stand-in serial port with the
// page's clock in the test's hands: every reading of time goes through
// pageClock, which here returns the time the test set, and the card is
// brought up to date with updateLinkHealth, which the page's timer calls
// once a second.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 1_000_000;
const FIGURES = ['verdict', 'checksum', 'other', 'rate', 'load', 'mix', 'ttff'];

function checksum(body) {
  let x = 0;
  for (const c of body) x ^= c.charCodeAt(0);
  return x.toString(16).toUpperCase().padStart(2, '0');
}
const good = (start, body) => `${start}${body}*${checksum(body)}`;
const bad = (start, body) => `${start}${body}*${((parseInt(checksum(body), 16) + 1) & 0xff).toString(16).toUpperCase().padStart(2, '0')}`;

const GGA_FIX = good('$', 'GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,');
const RMC = good('$', 'GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A');

async function useClock(page, ms) {
  await page.evaluate((t) => { window.__now = t; window.pageClock = () => window.__now; }, ms);
}

// The card's texts at the given time, after the page brought it up to date.
function healthAt(page, ms) {
  return page.evaluate(async (t) => {
    window.__now = t;
    updateLinkHealth();
    await window.__drawn();
    const texts = Object.fromEntries(['verdict', 'checksum', 'other', 'rate', 'load', 'mix', 'ttff']
      .map((name) => [name, document.getElementById(`health-${name}`).textContent]));
    return { ...texts, look: document.getElementById('healthStrip').dataset.verdict };
  }, ms);
}

// Delivers one chunk at the given time and waits until the page has read it.
async function sendAt(page, ms, chunk) {
  await page.evaluate((t) => { window.__now = t; }, ms);
  await send(page, chunk);
  await page.waitForFunction((t) => linkHealth.lastData === t, ms);
}

test('verdicts as the stream changes, kept after a disconnect, reset at the next connect', async () => {
  const { page, pageErrors } = await openPage(browser);
  await useClock(page, T0);
  assert.equal((await healthAt(page, T0)).verdict, '-', 'nothing before the first connect');
  await connect(page);
  const twoGood = `${GGA_FIX}\r\n${RMC}\r\n`;
  // The last 5 and 30 s are the whole seconds before the current one, so a
  // chunk counts from the next second on. Each row: [name, ms after connect
  // when a chunk arrives (or null), the chunk, ms when the card is read, the
  // verdict then].
  const rows = [
    ['connected, nothing yet', null, null, 0, 'Waiting for data'],
    ['still nothing after 2 s', null, null, 2000, 'Waiting for data'],
    ['good sentences', 2500, twoGood, 3000, 'Healthy'],
    ['2.999 s without data', null, null, 5499, 'Healthy'],
    ['3 s without data', null, null, 5500, 'No data for 3 s'],
    ['whole seconds', null, null, 9999, 'No data for 7 s'],
    ['half the lines are no sentences', 10500, `noise one\r\nnoise two\r\n${twoGood}`, 11000, 'Wrong baud rate?'],
    ['half the checked sentences fail', 11500, `${bad('$', 'GPGSA,A,3')}\r\n${bad('$', 'GPGSA,A,3')}\r\n`, 12000, 'Wrong baud rate?'],
    // From here on less than half of the last 5 s is bad, but the 2 failures
    // stay in the last 30 s for 30 s.
    ...Array.from({ length: 29 }, (_, k) => [`good again (${k + 12} s)`, (k + 12) * 1000 + 500, twoGood, (k + 13) * 1000, 'Checksum errors']),
    ['the failures are more than 30 s old', 41500, twoGood, 42000, 'Healthy'],
  ];
  const looks = { 'Waiting for data': 'waiting', Healthy: 'healthy', 'Wrong baud rate?': 'baud', 'Checksum errors': 'checksum' };
  for (const [name, arrives, chunk, at, verdict] of rows) {
    if (chunk !== null) await sendAt(page, T0 + arrives, chunk);
    const card = await healthAt(page, T0 + at);
    assert.equal(card.verdict, verdict, `${name} (${at} ms)`);
    assert.equal(card.look, looks[verdict] ?? 'quiet', `${name}: the strip's look`);
  }
  const last = await healthAt(page, T0 + 42000);
  assert.deepEqual([last.checksum, last.other, last.ttff], ['2 of 66', '2', '2.5 s'], 'counts since connect');

  await disconnect(page);
  const frozen = await healthAt(page, T0 + 42000);
  assert.deepEqual(await healthAt(page, T0 + 90000), frozen, 'kept unchanged after the disconnect');
  await useClock(page, T0 + 100000);
  await connect(page);
  assert.deepEqual(await healthAt(page, T0 + 100000), {
    verdict: 'Waiting for data', checksum: '0 of 0', other: '0', rate: '0 B/s · 0 lines/s', load: '0%', mix: '-', ttff: '-', look: 'waiting',
  }, 'a new connect starts afresh');
  assert.deepEqual(pageErrors, []);
});

test('counts on a stream with bad checksums and lines that are no sentences', async () => {
  const { page } = await openPage(browser);
  await useClock(page, T0);
  await connect(page);
  // [line, what it counts as]
  const lines = [
    [good('$', 'GPGGA,092751.00,,,,,0,00,99.99,,,,,,'), 'checked, good; no fix yet'],
    [bad('$', 'GPGGA,092752.00,,,,,0,00,99.99,,,,,,'), 'checked, bad'],
    ['$GPRMC,092752.00,V,,,,,,,150325,,,N', 'no "*": not checked'],
    [good('!', 'AIVDM,1,1,,A,13aG?P0P00PD;88MD5MTDww@2<0L,0'), '"!" starts a sentence too'],
    ['$GPGSV,1,1,02*7b', 'hex digits in lower case: good'],
    [bad('!', 'AIVDM,1,1,,B,13aG?P0P00PD;88MD5MTDww@2<0L,0'), 'checked, bad'],
    ['$GPGSV,1,1,00*7G', 'not two hex digits: bad'],
    ['$GPGSV,1,1,00*79 x', 'more after the checksum: bad'],
    [good('$', 'GPGSA,A,3,,,,,,,,,,,,,,,'), 'checked, good'],
    [good('$', 'GPGLL,5321.6802,N,00630.3372,W,092751.00,A,A'), 'checked, good'],
    [good('$', 'GPVTG,,T,,M,0.012,N,0.022,K,A'), 'checked, good'],
    [good('$', 'GPZDA,092751.00,15,03,2025,00,00'), 'checked, good'],
    ['', 'blank: not counted at all'],
    ['   \t', 'blank: not counted at all'],
    ['noise', 'other'],
    [` ${good('$', 'GPGGA,1,,,,,1')}`, 'a space before "$": other'],
    ['x'.repeat(5000), 'a run longer than a line: two pieces, both other'],
    [good('$', 'GPGGA,092753.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,'), 'the first fix'],
  ];
  const stream = lines.map(([l]) => `${l}\r\n`).join('');
  await sendAt(page, T0 + 1500, stream);
  const card = await healthAt(page, T0 + 2000);
  assert.equal(card.checksum, '4 of 12', 'checksum: failed of checked');
  assert.equal(card.other, '4', 'other: noise, the spaced sentence and the two pieces');
  // 17 lines in the 2 s since connect; types counted whether their checksum
  // fails or not, every one, the most frequent first (ties by name).
  // Rates of 1 and more in whole numbers.
  assert.equal(card.rate, `${Math.round(Buffer.byteLength(stream) / 2)} B/s · 9 lines/s`);
  assert.equal(card.mix, 'GGA 2/s · GSV 2/s · VDM 1/s · GLL 0.5/s · GSA 0.5/s · RMC 0.5/s · VTG 0.5/s · ZDA 0.5/s');
  assert.equal(card.ttff, '1.5 s');
  // 4 of 12 fail: less than half, more than 1 %.
  assert.equal(card.verdict, 'Checksum errors');
});

test('the strip shows the checksum errors only while there are any, the card always', async () => {
  const { page } = await openPage(browser);
  await useClock(page, T0);
  await connect(page);
  const strip = () => page.evaluate(() => {
    const figure = document.getElementById('health-checksum');
    return { shown: figure.getClientRects().length > 0, inStrip: document.getElementById('healthStripBtn').contains(figure),
      text: figure.textContent, card: document.querySelector('[data-health="checksum"]').textContent };
  });
  await sendAt(page, T0 + 500, `${RMC}\r\n`.repeat(1201));
  await cardAt(page, T0 + 1000);
  assert.deepEqual(await strip(), { shown: false, inStrip: true, text: '0 of 1,201', card: '0 of 1,201' });
  await sendAt(page, T0 + 1500, `${bad('$', 'GPGSA,A,3')}\r\n`.repeat(3));
  await cardAt(page, T0 + 2000);
  assert.deepEqual(await strip(), { shown: true, inStrip: true, text: '3 of 1,204', card: '3 of 1,204' });
});

test('more than 1 % failing in the last 30 s is a checksum error', async (t) => {
  const rows = [['1 of 100', 99, 'Healthy'], ['1 of 99', 98, 'Checksum errors']];
  for (const [name, goodCount, verdict] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await useClock(page, T0);
      await connect(page);
      await sendAt(page, T0 + 500, `${RMC}\r\n`.repeat(goodCount) + `${bad('$', 'GPGSA,A,3')}\r\n`);
      const card = await healthAt(page, T0 + 1000);
      assert.deepEqual([card.checksum, card.verdict], [name, verdict], name);
    });
  }
});

test('line load at each rate', async (t) => {
  // 48-byte lines, or bytes that are no ASCII: [name, baud, one second's chunk, rate text, load].
  const line = `${'LOAD TEST '.padEnd(46, '.')}\r\n`;
  const rows = [
    ['4800, half', 4800, line.repeat(5), '240 B/s · 5 lines/s', '50%'],
    ['9600, all of it', 9600, line.repeat(20), '960 B/s · 20 lines/s', '100%'],
    ['38400, a quarter', 38400, line.repeat(20), '960 B/s · 20 lines/s', '25%'],
    ['115200, 90 %', 115200, line.repeat(216), '10368 B/s · 216 lines/s', '90%'],
    // A clock that runs ahead of the port's, or a pseudo-terminal that
    // ignores the rate: more bytes than the line carries are all of it.
    ['9600, more than the line carries', 9600, line.repeat(25), '1200 B/s · 25 lines/s', '100%'],
    ['9600, two- and four-byte characters and invalid bytes', 9600,
      [...Array(100).fill([0xc3, 0xa9]).flat(), ...Array(25).fill([0xf0, 0x9f, 0x98, 0x80]).flat(), ...Array(100).fill(0xff), 0x0a],
      '401 B/s · 1 lines/s', '42%'],
  ];
  for (const [name, baud, chunk, rate, load] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await useClock(page, T0);
      await connect(page, { baud });
      // One chunk a second for 6 s; the last 5 s are seconds 1 to 6.
      for (let k = 0; k < 6; k++) await sendAt(page, T0 + k * 1000 + 500, chunk);
      const card = await healthAt(page, T0 + 6000);
      assert.deepEqual([card.rate, card.load], [rate, load], name);
    });
  }
});

// Binary frames, sentence addresses, line endings, the disconnect and the
// first line of a connection.

import { bytesOf, garble, NAV_PVT, NAV_SAT, RTCM_1077, RTCM_1087, RTCM_1230 } from './harness/frames.mjs';

// Every figure of the card at the given time, with the strip's look and the
// colours of its dot and figures.
function cardAt(page, ms) {
  return page.evaluate(async (t) => {
    if (t !== null) window.__now = t;
    updateLinkHealth();
    await window.__drawn();
    const text = (id) => document.getElementById(id).textContent;
    const colour = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
    return {
      ...Object.fromEntries(['verdict', 'checksum', 'other', 'rate', 'load', 'mix', 'binary', 'ttff'].map((n) => [n, text(`health-${n}`)])),
      cardVerdict: document.querySelector('[data-health="verdict"]').textContent,
      look: document.getElementById('healthStrip').dataset.verdict,
      colours: {
        dot: colour('.health-dot', 'backgroundColor'),
        verdict: colour('#health-verdict', 'color'),
        load: colour('#health-load', 'color'),
        other: colour('#health-other', 'color'),
      },
    };
  }, ms);
}

const GSV = good('$', 'GPGSV,2,1,08,02,41,083,46,05,17,308,29,12,07,344,,14,22,228,19');
// One second of a receiver that sends mostly UBX and RTCM 3: three sentences
// and seven frames.
const MOSTLY_FRAMES = bytesOf(`${GGA_FIX}\r\n`, NAV_PVT, `${GSV}\r\n`, RTCM_1077, RTCM_1087, NAV_SAT,
  RTCM_1077, `${GSV}\r\n`, RTCM_1087, RTCM_1230);

// Non-blank lines in bytes, as the page frames them (none longer than a line).
const linesIn = (bytes) => new TextDecoder().decode(Uint8Array.from(bytes)).split('\n').slice(0, -1)
  .filter((line) => line.trim() !== '').length;

test('a mostly binary stream: healthy at the right rate, a wrong baud rate when garbled', async () => {
  const state = { seed: 7 };
  const seconds = Array.from({ length: 6 }, () => garble(MOSTLY_FRAMES, state));
  const garbledLines = linesIn(seconds.flat());
  assert.ok(garbledLines > 6 * 3, 'the frames\' LF bytes make lines too');
  const rows = [
    { name: 'at the right rate', chunk: () => MOSTLY_FRAMES,
      // 5 s of each second: GSV twice, RTCM 1077 twice, RTCM 1087 twice, the
      // rest once; ties by name.
      card: { verdict: 'Healthy', look: 'healthy', checksum: '0 of 18', other: '0',
        rate: `${MOSTLY_FRAMES.length} B/s · 3 lines/s`, load: `${Math.round(MOSTLY_FRAMES.length * 10 / 115200 * 100)}%`,
        mix: 'GSV 2/s · RTCM 1077 2/s · RTCM 1087 2/s · GGA 1/s · RTCM 1230 1/s · UBX NAV-PVT 1/s · UBX NAV-SAT 1/s',
        binary: '12 UBX · 30 RTCM 3' } },
    { name: 'garbled as at a wrong rate', chunk: (k) => seconds[k],
      // Every line but the first (which may be cut by the connect) is no sentence.
      card: { verdict: 'Wrong baud rate?', look: 'baud', checksum: '0 of 0', other: String(garbledLines - 1), mix: '-', binary: '-' } },
  ];
  for (const row of rows) {
    const { page, pageErrors } = await openPage(browser);
    await useClock(page, T0);
    await connect(page, { baud: 115200 });
    for (let k = 0; k < 6; k++) await sendAt(page, T0 + k * 1000 + 500, row.chunk(k));
    const card = await cardAt(page, T0 + 6000);
    for (const [name, value] of Object.entries(row.card)) assert.equal(card[name], value, `${row.name}: ${name}`);
    assert.deepEqual(pageErrors, []);
  }
});

test('valid frames are good data: a UBX-only receiver with stray lines or bytes', async () => {
  // One NAV-PVT and one NAV-SAT a second for 6 s at 9600 baud, the first read
  // starting inside a frame (its tail is text, no line ending in it).
  const second = bytesOf(NAV_PVT, NAV_SAT);
  const stray = (k, text) => bytesOf(k === 0 ? NAV_SAT.slice(200) : [], second, text);
  // [name, the bytes of second k, the verdict, non-NMEA lines]
  const rows = [
    ['two stray lines in the stream', (k) => stray(k, k === 2 || k === 4 ? 'stray\r\n' : ''), 'Healthy', '2'],
    // Each second's bytes end at the next frame, a line that is no sentence.
    ['stray bytes without a line ending every second', (k) => stray(k, '\x00\x7f'), 'Healthy', '5'],
    // The wrong-baud test weighs the stray lines against lines and frames
    // together: half of them or more is too many.
    ['a stray line for every frame', (k) => bytesOf(k === 0 ? NAV_SAT.slice(200) : [], NAV_PVT, 'stray\r\n'), 'Wrong baud rate?', '6'],
    ['a stray line for every two frames', (k) => stray(k, 'stray\r\n'), 'Healthy', '6'],
  ];
  for (const [name, chunk, verdict, other] of rows) {
    const { page, pageErrors } = await openPage(browser);
    await useClock(page, T0);
    await connect(page);
    for (let k = 0; k < 6; k++) await sendAt(page, T0 + k * 1000 + 500, chunk(k));
    const card = await cardAt(page, T0 + 6000);
    assert.deepEqual([card.verdict, card.other, card.checksum], [verdict, other, '0 of 0'], name);
    assert.deepEqual(pageErrors, []);
  }
});

test('binary frames counted by protocol, UBX first', async () => {
  const { page } = await openPage(browser);
  await useClock(page, T0);
  await connect(page);
  assert.equal((await cardAt(page, T0)).binary, '-', 'before any frame');
  const steps = [
    [bytesOf(RTCM_1077, RTCM_1230), '2 RTCM 3'],
    [bytesOf(NAV_PVT, NAV_PVT, `${RMC}\r\n`, NAV_SAT), '3 UBX · 2 RTCM 3'],
    [bytesOf(`${RMC}\r\n`), '3 UBX · 2 RTCM 3'],
  ];
  for (const [k, [chunk, binary]] of steps.entries()) {
    await sendAt(page, T0 + 100 * (k + 1), chunk);
    assert.equal((await cardAt(page, T0 + 100 * (k + 1))).binary, binary);
  }
});

test('sentence addresses: 2 to 10 capital letters or digits; proprietary ones named whole', async () => {
  const { page } = await openPage(browser);
  await useClock(page, T0);
  await connect(page);
  // [line, the mix's name for it, or null for a line that is no sentence]
  const lines = [
    [good('$', 'GPGGA,092751.00,,,,,0,00,99.99,,,,,,'), 'GGA'],
    [good('$', 'G@GGA,092751.00,,,,,0,00,99.99,,,,,,'), null],
    [good('$', ',1,2'), null],
    [good('$', 'ABCDEFGHIJK,1'), null],
    [good('$', 'A,1'), null],
    [good('$', 'gpgga,1'), null],
    [good('$', 'GP GGA,1'), null],
    [good('$', 'ABCDEFGHIJ,1'), 'HIJ'],
    [good('$', 'PUBX,00,092751.00,5321.6802,N'), 'PUBX'],
    [good('$', 'PMTK001,604,3'), 'PMTK001'],
    [good('!', 'AIVDM,1,1,,A,13aG?P0P00PD;88MD5MTDww@2<0L,0'), 'VDM'],
    [good('$', 'GPGSV'), 'GSV'],
  ];
  await sendAt(page, T0 + 500, lines.map(([line]) => `${line}\r\n`).join(''));
  const card = await cardAt(page, T0 + 1000);
  const named = lines.filter(([, type]) => type !== null);
  assert.equal(card.other, String(lines.length - named.length));
  assert.equal(card.checksum, `0 of ${named.length}`, 'only sentences have their checksum checked');
  assert.equal(card.mix, 'GGA 1/s · GSV 1/s · HIJ 1/s · PMTK001 1/s · PUBX 1/s · VDM 1/s');
});

// The page as a browser shows it, and inside the Windows program (where it
// reads the engine's serial port and keeps the received bytes itself).
const PAGE_MODES = [
  ['in a browser', (b) => openPage(b)],
  ['in the Windows program', async (b) => (await import('./harness/program.mjs')).openInProgram(b, { hostSerial: false })],
];

for (const [mode, open] of PAGE_MODES) test(`text without line endings (${mode})`, async () => {
  // One second's text, sent each second for 6 s: more than 8,192 characters
  // in all, so that the run is cut into pieces (the first of which, as the
  // connection's first line, is not counted), which are no line endings.
  const sentences = `${GGA_FIX}\r\n${RMC}\r\n`.repeat(12);
  const rows = [
    ['sentences without CR LF', sentences.replace(/\r\n/g, ''), 'No line endings', 'endings'],
    ['sentences with CR only', sentences.replace(/\n/g, ''), 'No line endings', 'endings'],
    ['the same sentences with CR LF', sentences, 'Healthy', 'healthy'],
  ];
  for (const [name, chunk, verdict, look] of rows) {
    const { page } = await open(browser);
    await useClock(page, T0);
    await connect(page);
    for (let k = 0; k < 6; k++) await sendAt(page, T0 + k * 1000 + 500, chunk);
    const card = await cardAt(page, T0 + 6000);
    assert.deepEqual([card.verdict, card.look], [verdict, look], name);
  }
});

for (const [mode, open] of PAGE_MODES) test(`after a disconnect: "Disconnected", the last figures kept and greyed until the next connect (${mode})`, async () => {
  const { page } = await open(browser);
  await useClock(page, T0);
  await connect(page);
  for (let k = 0; k < 3; k++) await sendAt(page, T0 + k * 1000 + 500, bytesOf(`${GGA_FIX}\r\n`, NAV_PVT, `${RMC}\r\n`, RTCM_1077));
  const live = await cardAt(page, T0 + 3000);
  assert.equal(live.verdict, 'Healthy');
  await disconnect(page);
  const gone = await cardAt(page, null);
  assert.deepEqual(gone, {
    ...live, verdict: 'Disconnected', cardVerdict: 'Disconnected', look: 'disconnected',
    colours: { dot: 'rgb(209, 213, 219)', verdict: 'rgb(156, 163, 175)', load: 'rgb(156, 163, 175)', other: 'rgb(156, 163, 175)' },
  });
  assert.notDeepEqual(live.colours, gone.colours, 'the live colours are others');
  assert.deepEqual(await cardAt(page, T0 + 60000), gone, 'unchanged a minute later');
  await connect(page);
  const again = await cardAt(page, T0 + 60000);
  assert.deepEqual([again.verdict, again.look, again.other, again.mix, again.binary], ['Waiting for data', 'waiting', '0', '-', '-']);
  assert.deepEqual([again.colours.verdict, again.colours.load], [live.colours.verdict, live.colours.load]);
});

for (const [mode, open] of PAGE_MODES) test(`the first line of a connection counts only as a sentence whose checksum does not fail (${mode})`, async () => {
  // [name, what the last connection left of a line (sent before a
  // disconnect and a new connect) or null, the chunks, non-NMEA lines,
  // checksums failed of checked]
  const rows = [
    ['the end of a cut sentence', null, `5.2,M,,*77\r\n${GGA_FIX}\r\n${RMC}\r\n`, '0', '0 of 2'],
    ['a later line that is no sentence counts', null, `5.2,M,,*77\r\n${GGA_FIX}\r\nnoise\r\n`, '1', '0 of 1'],
    ['a first sentence that passes counts', null, `${GGA_FIX}\r\n${RMC}\r\n`, '0', '0 of 2'],
    ['the cut end arriving in pieces', null, ['5.2,', 'M,,*77\r', `\n${RMC}\r\n`], '0', '0 of 1'],
    ['a sentence whose start was lost', null, `$GPGGA,092751.00,5321.68${RMC}\r\n${RMC}\r\n`, '0', '0 of 1'],
    ['the start of a sentence kept from the last connection', '$GPGGA,092751.00,5321.6802,N,',
      `,A*7E\r\n${RMC}\r\n`, '0', '0 of 1'],
    ['a later sentence that fails counts', null, `5.2,M,,*77\r\n${bad('$', 'GPGSA,A,3')}\r\n`, '0', '1 of 1'],
  ];
  for (const [name, kept, chunks, other, checksum] of rows) {
    const { page } = await open(browser);
    await useClock(page, T0);
    await connect(page);
    if (kept !== null) {
      await sendAt(page, T0 + 100, kept);
      await disconnect(page);
      await connect(page);
    }
    for (const [k, chunk] of [chunks].flat().entries()) await sendAt(page, T0 + 500 + k, chunk);
    const card = await cardAt(page, T0 + 1000);
    assert.deepEqual([card.other, card.checksum], [other, checksum], name);
  }
});

test('a new line rate on the open port: the first line again, the load of the new rate, the windows afresh', async () => {
  const { page } = await openPage(browser);
  await useClock(page, T0);
  await connect(page, { baud: 9600 });
  // One second's 960 bytes (the whole of 9600 baud): `head`, as many RMC as
  // fit, and a line of padding, which is no sentence.
  const fill = (head) => {
    const sentences = Math.floor((960 - head.length - 3) / (RMC.length + 2));
    const text = head + `${RMC}\r\n`.repeat(sentences);
    return { text: text + 'x'.repeat(960 - text.length - 2) + '\r\n', sentences };
  };
  const full = fill('');
  for (let k = 0; k < 3; k++) await sendAt(page, T0 + k * 1000 + 500, full.text);
  const before = await cardAt(page, T0 + 3000);
  assert.deepEqual([before.load, before.other, before.checksum], ['100%', '3', `0 of ${3 * full.sentences}`]);
  // Switched to 38400 while a sentence was under way: its end comes at the
  // new rate.
  await page.evaluate((t) => { window.__now = t; noteLineRateChange(38400); }, T0 + 3200);
  const cut = fill(`$GNRMC,092751.00,A,53${RMC}\r\n`);
  await sendAt(page, T0 + 3300, cut.text);
  await sendAt(page, T0 + 4300, full.text);
  // The two whole seconds since the change, 960 bytes each, are a quarter of
  // 38400 baud; the sentence cut by the change is no failure.
  const after = await cardAt(page, T0 + 5200);
  assert.deepEqual([after.load, after.other, after.checksum, after.verdict],
    ['25%', '5', `0 of ${4 * full.sentences + cut.sentences}`, 'Healthy']);
});
