// NMEA decoder and signal chart, driven through parseNMEA and
// renderSignalBars in the loaded page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, metrics, chart } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BLANK = { fix: '-', sats: '-', lat: '-', lon: '-', speed: '-', hdop: '-', time: '-', date: '-' };
const GREEN = 'rgb(34, 197, 94)';
const YELLOW = 'rgb(234, 179, 8)';
const RED = 'rgb(239, 68, 68)';

// Each sentence 2.5 s after the one before on the page's clock, so that the
// boxes take every talker (a GN sentence keeps GP ones out for 2 s).
const feed = (page, ...lines) => page.evaluate((list) => {
  for (const l of list) {
    window.__now = (window.__now ?? 0) + 2500;
    window.pageClock = () => window.__now;
    parseNMEA(l);
  }
}, lines);
const draw = (page, ids, values) => page.evaluate(([i, v]) => renderSignalBars(i, v), [ids, values]);

// bars: [id label, text, colour, height %]; compares the chart's whole bar list in order.
function assertBars(actual, expected, row) {
  assert.deepEqual(actual.bars.map((b) => [b.label, b.text, b.colour]),
    expected.map(([id, text, colour]) => [id, text, colour]), row);
  expected.forEach(([id, , , height], k) => {
    assert.equal(actual.bars[k].id, `sat-bar-${id}`, row);
    assert.ok(Math.abs(parseFloat(actual.bars[k].height) - height) < 0.001,
      `${row}: bar ${id} height ${actual.bars[k].height}, expected about ${height}%`);
  });
}

test('the eleven-sentence sequence from a freshly loaded page', async (t) => {
  const { page } = await openPage(browser);
  let boxes = { ...BLANK };
  const gps = [['02', '46', GREEN, 83.6364], ['05', '29', YELLOW, 52.7273], ['14', '19', RED, 34.5455]];
  const rows = [
    ['1 GGA with a fix', '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77',
      { time: '09:27:51 UTC', lat: '5321.6802 N', lon: '00630.3372 W', sats: '8', hdop: '1.03', fix: 'GPS SPS Fix (2D/3D)' }],
    ['2 GGA without a fix keeps the position', '$GNGGA,101502.40,,,,,0,00,99.99,,,,,,*7B',
      { time: '10:15:02 UTC', sats: '0', hdop: '99.99', fix: 'Invalid' }],
    ['3 RMC sets speed and date, not time', '$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E',
      { speed: '0.012', date: '2025-03-15' }],
    ['4 void RMC still sets the date', '$GPRMC,235959.00,V,,,,,,,311299,,,N*7D', { date: '2099-12-31' }],
    ['5 short time and dead reckoning', '$GPGGA,1234,5321.6802,N,00630.3372,W,6,12,0.9,61.7,M,55.2,M,,*62',
      { time: '-', fix: 'Dead Reckoning', sats: '12', hdop: '0.9' }],
    ['6 TXT changes nothing', '$GPTXT,01,01,02,ANTSTATUS=OK*3B', {}],
    ['7 GSV without groups leaves the empty state', '$GPGSV,1,1,00*79', {}, { empty: true, bars: [] }],
    ['8 GSV with zero signals clears the empty state', '$GLGSV,1,1,02,65,33,041,00,66,12,099,00*62', {}, { empty: false, bars: [] }],
    ['9 GSV skips the untracked satellite', '$GPGSV,3,1,10,02,41,083,46,05,17,308,29,12,07,344,,14,22,228,19*75', {},
      { empty: false, bars: gps }],
    ['10 GSV ignores the signal-ID field', '$GAGSV,2,2,07,27,42,110,38,30,12,301,,33,64,045,47,7*4E', {},
      { empty: false, bars: [...gps, ['27', '38', GREEN, 69.0909], ['33', '47', GREEN, 85.4545]] }],
    ['11 checksum cut from the last signal, height capped', '$GPGSV,3,3,10,31,35,123,60*4A', {},
      { empty: false, bars: [...gps, ['27', '38', GREEN, 69.0909], ['33', '47', GREEN, 85.4545], ['31', '60', GREEN, 100]] }],
  ];
  for (const [name, sentence, changes, expectedChart] of rows) {
    await t.test(name, async () => {
      await feed(page, sentence);
      boxes = { ...boxes, ...changes };
      assert.deepEqual(await metrics(page), boxes, name);
      const c = await chart(page);
      if (expectedChart) {
        assert.equal(c.empty, expectedChart.empty, `${name}: empty state`);
        assertBars(c, expectedChart.bars, name);
        if (!expectedChart.empty && expectedChart.bars.length === 0) assert.equal(c.childCount, 0, `${name}: chart area blank`);
      }
    });
  }
});

test('further decoder cases, each from a freshly loaded page', async (t) => {
  const { page } = await openPage(browser);
  const gga1 = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
  const row1 = { time: '09:27:51 UTC', lat: '5321.6802 N', lon: '00630.3372 W', sats: '8', hdop: '1.03', fix: 'GPS SPS Fix (2D/3D)' };
  const rows = [
    ['wrong checksum decodes like the right one', [gga1.replace('*77', '*00')], row1],
    ['no checksum at all', [gga1.replace('*77', '')], row1],
    ['$GPGGA alone changes nothing', ['$GPGGA'], {}],
    ['lower-case type is ignored', ['$gpgga,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,,,,,,'], {}],
    ['no talker at all', ['$GGA,120000,,,,,2,5,1.5'], { time: '12:00:00 UTC', fix: 'DGPS Fix', sats: '5', hdop: '1.5' }],
    ['fix 01 reads as 1', ['$GPGGA,,,,,,01'], { fix: 'GPS SPS Fix (2D/3D)' }],
    ['fix X is unknown', ['$GPGGA,,,,,,X'], { fix: 'Unknown' }],
    ['fix -1 is unknown', ['$GPGGA,,,,,,-1'], { fix: 'Unknown' }],
    ['PPS fix', ['$GPGGA,,,,,,3'], { fix: 'PPS Fix' }],
    ['RTK fixed', ['$GPGGA,,,,,,4'], { fix: 'RTK Fixed' }],
    ['RTK float', ['$GPGGA,,,,,,5'], { fix: 'RTK Float' }],
    ['dead reckoning', ['$GPGGA,,,,,,6'], { fix: 'Dead Reckoning' }],
    ['manual input', ['$GPGGA,,,,,,7'], { fix: 'Manual Input' }],
    ['simulation', ['$GPGGA,,,,,,8'], { fix: 'Simulation' }],
    ['fix 9 is unknown', ['$GPGGA,,,,,,9'], { fix: 'Unknown' }],
    ['latitude needs both fields', ['$GPGGA,,5321.6802,,00630.3372,W'], { lon: '00630.3372 W' }],
    ['texts shown as received', ['$GNGGA,1,abcd,Q,xyz,Z,,,9.9x'], { lat: 'abcd Q', lon: 'xyz Z', hdop: '9.9x', time: '-' }],
    ['time field cut into pairs whatever they hold', ['$GPGGA,ab:cdefgh'], { time: 'ab::c:de UTC' }],
    ['satellite count in hexadecimal', ['$GPGGA,,,,,,,0x0C'], { sats: '12' }],
    ['satellite count without a number keeps the last count', ['$GPGGA,,,,,,,07', '$GPGGA,,,,,,,n/a'], { sats: '7' }],
    ['satellite count without a number at first stays "-"', ['$GPGGA,,,,,,,  '], {}],
    ['date with checksum attached is ignored', ['$GPRMC,,,,,,,1.5,,150325*6A'], { speed: '1.5' }],
    ['date of five characters is ignored', ['$GPRMC,,,,,,,,,15032'], {}],
  ];
  for (const [name, lines, changes] of rows) {
    await t.test(name, async () => {
      await page.reload();
      await feed(page, ...lines);
      assert.deepEqual(await metrics(page), { ...BLANK, ...changes }, name);
    });
  }
});

test('signal chart cases', async (t) => {
  const { page } = await openPage(browser);
  // Each row: calls made in order on the same chart, then its whole bar list.
  const rows = [
    ['first call', [[['27', '33'], [38, 47]]], [['27', '38', GREEN, 69.0909], ['33', '47', GREEN, 85.4545]]],
    ['a drop keeps the place', [[['27'], [18]]], [['27', '18', RED, 32.7273], ['33', '47', GREEN, 85.4545]]],
    ['new bar appended, capped', [[['31'], [60]]], [['27', '18', RED, 32.7273], ['33', '47', GREEN, 85.4545], ['31', '60', GREEN, 100]]],
    ['30 is green, 29 yellow', [[['05'], [30]]], [['27', '18', RED, 32.7273], ['33', '47', GREEN, 85.4545], ['31', '60', GREEN, 100], ['05', '30', GREEN, 54.5455]]],
    ['then 29', [[['05'], [29]]], [['27', '18', RED, 32.7273], ['33', '47', GREEN, 85.4545], ['31', '60', GREEN, 100], ['05', '29', YELLOW, 52.7273]]],
    ['20 yellow then 19 red; 11 red at 20 %; zero leaves 27 alone',
      [[['14'], [20]], [['14'], [19]], [['12', '27'], [11, 0]]],
      [['27', '18', RED, 32.7273], ['33', '47', GREEN, 85.4545], ['31', '60', GREEN, 100], ['05', '29', YELLOW, 52.7273],
        ['14', '19', RED, 34.5455], ['12', '11', RED, 20]]],
  ];
  for (const [name, calls, bars] of rows) {
    await t.test(name, async () => {
      for (const [ids, values] of calls) await draw(page, ids, values);
      const c = await chart(page);
      assert.equal(c.empty, false, name);
      assertBars(c, bars, name);
    });
  }

  const fresh = [
    ['zeros only: empty state removed, no bar', [[['65', '66'], [0, 0]]], []],
    ['one ID from two constellations is one bar', [[['07'], [41]], [['07'], [25]]], [['07', '25', YELLOW, 45.4545]]],
    ['07 and 7 are two bars', [[['07', '7'], [41, 42]]], [['07', '41', GREEN, 74.5455], ['7', '42', GREEN, 76.3636]]],
    ['a negative value draws no height, in red', [[['09'], [-5]]], [['09', '-5', RED, 0]]],
    ['IDs that are no satellite numbers draw no bar and are never markup',
      [[['a b', '"q\'', '<b>x</b>', 'No signal data', '12'], [31, 21, 11, 40, 33]], [['"q\''], [45]]],
      [['12', '33', GREEN, 60]]],
  ];
  for (const [name, calls, bars] of fresh) {
    await t.test(name, async () => {
      await page.reload();
      for (const [ids, values] of calls) await draw(page, ids, values);
      const c = await chart(page);
      assertBars(c, bars, name);
      assert.equal(c.childCount, bars.length, `${name}: nothing but bars in the chart area`);
      assert.equal(await page.evaluate(() => document.querySelectorAll('#signalBars b').length), 0, `${name}: no markup`);
    });
  }
});

test('satellite IDs and the chart\'s limit', async (t) => {
  const { page } = await openPage(browser);
  const warnings = () => page.evaluate(() => window.__fakeSerial.log.filter((l) => l.startsWith('warn: ')));
  const labels = async () => (await chart(page)).bars.map((b) => `${b.label}=${b.text}`);
  const ids = (from, to) => Array.from({ length: to - from }, (_, k) => String(from + k));

  // Each row: calls on a freshly loaded page, then the bars as label=value
  // and how many warnings the developer console got.
  const rows = [
    ['one to three digits draw bars; 7, 07 and 007 stay apart',
      [[['7', '07', '007', '123', '0'], [31, 32, 33, 34, 35]]],
      ['7=31', '07=32', '007=33', '123=34', '0=35'], 0],
    ['anything else is noise: no bar, one warning however many',
      [[['1234', '-1', '+7', ' 7', '7 ', '7a', '1.5', 'x', '\u0663', '0x1', '7\r'], Array(11).fill(40)],
        [['99999'], [41]]],
      [], 1],
    ['noise beside satellites: the satellites are drawn',
      [[['12', 'zz', '13'], [20, 21, 22]]], ['12=20', '13=22'], 1],
  ];
  for (const [name, calls, bars, warned] of rows) {
    await t.test(name, async () => {
      await page.reload();
      for (const [i, v] of calls) await draw(page, i, v);
      assert.deepEqual(await labels(page), bars, name);
      assert.equal((await warnings()).length, warned, `${name}: ${await warnings()}`);
    });
  }

  await t.test('at 300 bars new satellites are dropped, known ones still change', async () => {
    await page.reload();
    // One sentence naming 1,000 satellites, as line noise can make.
    const fields = ids(0, 1000).flatMap((id) => [id, '10', '100', '45']);
    await page.evaluate((line) => parseNMEA(line), `$GPGSV,1,1,99,${fields.join(',')}*00`);
    let c = await chart(page);
    assert.equal(c.bars.length, 300);
    assert.equal(c.childCount, 300);
    assert.deepEqual(c.bars.map((b) => b.label), ids(0, 300), 'the first 300 in order');
    await draw(page, ['5', '999', '299'], [12, 40, 22]);
    c = await chart(page);
    assert.equal(c.bars.length, 300);
    assert.deepEqual([c.bars[5].text, c.bars[299].text], ['12', '22'], 'known bars keep changing');
    assert.ok(!c.bars.some((b) => b.label === '999'));
    const warned = await warnings();
    assert.equal(warned.length, 1, warned.join('\n'));
    assert.match(warned[0], /300/);
    assert.match(warned[0], /"300"/, 'names the first satellite dropped');
  });
});
