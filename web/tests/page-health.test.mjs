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
    await new Promise((done) => requestAnimationFrame(() => done()));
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
  // fails or not, the most frequent six (ties by name).
  // Rates of 1 and more in whole numbers.
  assert.equal(card.rate, `${Math.round(Buffer.byteLength(stream) / 2)} B/s · 9 lines/s`);
  assert.equal(card.mix, 'GGA 2/s · GSV 2/s · VDM 1/s · GLL 0.5/s · GSA 0.5/s · RMC 0.5/s');
  assert.equal(card.ttff, '1.5 s');
  // 4 of 12 fail: less than half, more than 1 %.
  assert.equal(card.verdict, 'Checksum errors');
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
