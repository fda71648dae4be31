// Line framing, the diagnostic console and the read loop, driven through the
// stand-in serial port: bytes in, console text, decoded boxes and the partial
// line out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, consoleText, serialLog, metrics,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BANNER = '--- Connected at 9600 Baud ---\nWaiting for data...\n';
const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const GGA_BOXES = { time: '09:27:51 UTC', lat: '5321.6802 N', lon: '00630.3372 W', sats: '8', hdop: '1.03', fix: 'GPS SPS Fix (2D/3D)' };
// The GGA padded with an unused last field to exactly 4,096 characters.
const GGA4096 = `${GGA},${'z'.repeat(4096 - GGA.length - 1)}`;

const partialLine = (page) => page.evaluate(() => inputBuffer);
const waitPartial = (page, text) => page.waitForFunction((t) => inputBuffer === t, text);
const waitConsoleEnds = (page, tail) => page.waitForFunction(
  (t) => document.getElementById('console').textContent.endsWith(t), tail);

// Every row sends its chunks on a fresh connection, then a marker line, and
// compares what the console shows after the banner and which boxes changed.
const rows = [
  { name: 'GGA in three chunks shows nothing until its LF',
    chunks: ['$GPGGA,0927', '51.00,5321.68', '02,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77\r\n'],
    lines: [GGA], boxes: GGA_BOXES },
  { name: 'CR at the end of one chunk and LF at the start of the next are one ending',
    chunks: ['A line\r', '\nB line\n'], lines: ['A line', 'B line'] },
  { name: 'a lone CR stays in the line',
    chunks: ['A\rB\n'], lines: ['A\rB'] },
  { name: 'blank lines are dropped',
    chunks: ['\r\n\r\n', ' \t \n', '\u00a0\u2028\ufeff\r\n', 'x\n'], lines: ['x'] },
  { name: 'lines without a leading $ are shown, not decoded',
    chunks: [` ${GGA}\r\n`, `${GGA.slice(1)}\r\n`], lines: [` ${GGA}`, GGA.slice(1)], boxes: {} },
  { name: 'CR CR LF keeps one CR, which reaches the decoder',
    chunks: ['$GPRMC,,,,,,,1.5,,150325\r\r\n'], lines: ['$GPRMC,,,,,,,1.5,,150325\r'], boxes: { speed: '1.5' } },
  { name: 'a byte-order mark at the start of the stream is dropped',
    chunks: [[0xef, 0xbb, 0xbf], `${GGA}\r\n`], lines: [GGA], boxes: GGA_BOXES },
  { name: '0xFF 0xFE show as two replacement characters',
    chunks: ['AB', [0xff, 0xfe], 'CD\n'], lines: ['AB\ufffd\ufffdCD'] },
  { name: 'a character split between chunks is decoded whole',
    chunks: [[0x24, 0xc3], [0xa9, 0x0a]], lines: ['$\u00e9'] },
  // Runs longer than 4,096 characters, with or without their line ending,
  // are shown in pieces of 4,096; no piece of them is decoded.
  { name: 'a run of 10,000 characters is shown in pieces of 4,096',
    chunks: ['a'.repeat(10000), '\n'], lines: ['a'.repeat(4096), 'a'.repeat(4096), 'a'.repeat(1808)] },
  { name: 'a sentence longer than 4,096 characters is cut and not decoded',
    chunks: [`${GGA},${'x'.repeat(5000)}\r\n`],
    lines: [`${GGA},${'x'.repeat(4095 - GGA.length)}`, 'x'.repeat(GGA.length + 905)], boxes: {} },
  { name: 'a piece that starts with $ is part of a cut run and not decoded',
    chunks: [`${'q'.repeat(4096)}${GGA}\r\n`], lines: ['q'.repeat(4096), GGA], boxes: {} },
  { name: 'a sentence of exactly 4,096 characters whose CR LF is split after the CR stays whole',
    chunks: [`${GGA4096}\r`, '\n'], lines: [GGA4096], boxes: GGA_BOXES },
  { name: 'a character after that CR makes it content, and the line is cut',
    chunks: [`${GGA4096}\r`, 'X\n'], lines: [GGA4096, '\rX'], boxes: {} },
  { name: 'a character beyond the BMP at the cut stays whole',
    chunks: [`${'c'.repeat(4095)}\u{1F600}d\n`], lines: ['c'.repeat(4095), '\u{1F600}d'] },
];

for (const row of rows) {
  test(`framing: ${row.name}`, async () => {
    const { page } = await openPage(browser);
    await connect(page);
    const before = await metrics(page);
    await send(page, ...row.chunks, 'END\n');
    await waitConsoleEnds(page, 'END\n');
    assert.equal(await consoleText(page), BANNER + [...row.lines, 'END'].join('\n') + '\n', row.name);
    const after = await metrics(page);
    assert.deepEqual(after, { ...before, ...(row.boxes ?? {}) }, `${row.name}: decoded boxes`);
    assert.equal(await partialLine(page), '', row.name);
  });
}

test('nothing is shown or decoded before the line ending arrives', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, '$GPGGA,0927', '51.00,5321.68');
  await waitPartial(page, '$GPGGA,092751.00,5321.68');
  assert.equal(await consoleText(page), BANNER);
  assert.equal((await metrics(page)).time, '-');
});

test('the console keeps the newest 49 lines', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  const sent = Array.from({ length: 60 }, (_, i) => `line ${i + 1}`);
  await send(page, sent.join('\r\n') + '\r\n');
  await waitConsoleEnds(page, 'line 60\n');
  const text = await consoleText(page);
  assert.equal(text, sent.slice(11).join('\n') + '\n', 'received lines 12 to 60, banner gone');
  assert.equal(text.split('\n').length, 50);
  // The console follows the newest line.
  await page.waitForFunction(() => {
    const c = document.getElementById('console');
    return c.scrollTop > 0 && Math.abs(c.scrollTop + c.clientHeight - c.scrollHeight) <= 1;
  });
});

test('a run passing 4,096 characters shows its first 4,096 at once; the rest waits, and is not decoded', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  const head = '$GPGGA,235959.00,';
  const filler = 'x'.repeat(1000);
  const upToLimit = head + filler.repeat(3) + 'x'.repeat(4096 - head.length - 3000);
  // Up to 4,096 characters the text waits for its ending.
  await send(page, head, filler, filler, filler, 'x'.repeat(4096 - head.length - 3000));
  await waitPartial(page, upToLimit);
  assert.equal(await consoleText(page), BANNER);
  // One character more and the first 4,096 become a line of their own.
  await send(page, 'y');
  await waitConsoleEnds(page, 'x\n');
  assert.equal(await consoleText(page), BANNER + upToLimit + '\n');
  assert.equal(await partialLine(page), 'y');
  // The rest of the run ends with its line ending; framing goes on normally.
  await send(page, `\r\n${GGA}\r\n`);
  await waitConsoleEnds(page, '*77\n');
  assert.equal(await consoleText(page), `${BANNER}${upToLimit}\ny\n${GGA}\n`);
  assert.equal((await metrics(page)).time, '09:27:51 UTC', 'only the sentence after the run was decoded');
});

test('a flood without line endings: at most 49 lines of 4,096 characters', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  // 1 MB and 1,000 bytes of printable text in reads of 64 KB.
  const tail = await page.evaluate(() => {
    const bytes = new Uint8Array((1 << 20) + 1000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = 0x21 + ((i * 7) % 90);
    window.__fakeSerial.port.stream(bytes, 1 << 16);
    return new TextDecoder().decode(bytes.subarray(bytes.length - 1000));
  });
  await page.waitForFunction(() => inputBuffer.length === 1000, null, { timeout: 120000 });
  assert.equal(await partialLine(page), tail);
  const lines = (await consoleText(page)).split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, 49);
  assert.ok(lines.every((l) => l.length === 4096), 'every line 4,096 characters');
});

test('a line that fails to decode is logged and the next line is handled', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await page.evaluate(() => {
    window.renderSignalBars = () => { throw new Error('chart broke'); };
  });
  await send(page, '$GPGSV,1,1,01,07,40,100,45*70\r\n', `${GGA}\r\n`);
  await waitConsoleEnds(page, '*77\n');
  assert.equal((await metrics(page)).time, '09:27:51 UTC', 'the line after the failure was decoded');
  const log = await serialLog(page);
  assert.ok(log.some((l) => l.startsWith('error: ') && l.includes('$GPGSV,1,1,01') && l.includes('chart broke')), log.join('\n'));
  assert.equal(await page.evaluate(() => document.getElementById('connectBtn').textContent), 'Disconnect');
});

test('a recoverable read error: logged, reading goes on, the cut line continues', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, '$GPGGA,0927');
  await waitPartial(page, '$GPGGA,0927');
  await page.evaluate(() => window.__fakeSerial.port.fail('recoverable'));
  await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('error: Read error:')));
  await send(page, '51.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77\r\n');
  await waitConsoleEnds(page, '*77\n');
  assert.equal(await consoleText(page), `${BANNER}${GGA}\n`);
  assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('error')),
    ['error: Read error: BufferOverrunError: A buffer overrun has been detected.']);
  assert.equal(await page.evaluate(() => document.getElementById('connectBtn').textContent), 'Disconnect');
});

test('the partial line survives a disconnect and joins the next connection\'s text', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, 'ABC');
  await waitPartial(page, 'ABC');
  await disconnect(page);
  assert.equal(await partialLine(page), 'ABC');
  await connect(page);
  await send(page, 'DEF\n');
  await waitConsoleEnds(page, 'ABCDEF\n');
  assert.equal(await consoleText(page), `${BANNER}ABCDEF\n`);
});
