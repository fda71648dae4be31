// Binary frames in the received bytes, through the read loop: each frame is a
// console line of its own, the text around it is framed into lines as
// before (a line a frame cuts is shown but not decoded), and a frame whose
// check fails stays text. Run in a plain page (the Linux program's way: the
// host keeps the bytes) and in the program on the engine's serial (the
// Windows program's way: the page keeps every byte for Save Log).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, send, consoleText, metrics } from './harness/page.mjs';
import { openInProgram, savedBytes } from './harness/program.mjs';
import { bytesOf, ubx, RTCM_1077 } from './harness/frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BANNER = '--- Connected at 9600 Baud ---\nWaiting for data...\n';
const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const GGA_BOXES = { time: '09:27:51 UTC', lat: '5321.6802 N', lon: '00630.3372 W', sats: '8', hdop: '1.03', fix: 'GPS SPS Fix (2D/3D)' };
// A frame the page only frames: a NAV-PVT's values would write the boxes
// themselves (and keep GGA off them for 2 s).
const NAV_ORB = ubx(0x01, 0x34, 92);
const ORB_LINE = '[UBX NAV-ORB · 100 bytes]';

// A NAV-PVT whose check fails, with a printable payload: as text it is one
// line (0xB5 shows as U+FFFD, the header's other bytes as they are).
const BAD_PVT = ubx(0x01, 0x07, 92, { badCheck: true, fill: (i) => 0x41 + (i % 26) });
const BAD_PVT_TEXT = new TextDecoder().decode(Uint8Array.from(BAD_PVT));

const rows = [
  { name: 'a NAV-ORB between sentences',
    chunks: [bytesOf(`${GGA}\r\n`, NAV_ORB, `${GGA}\r\n`)], lines: [GGA, ORB_LINE, GGA], boxes: GGA_BOXES },
  { name: 'a frame in the middle of a sentence: both pieces shown, neither decoded',
    chunks: [bytesOf(GGA.slice(0, 40), NAV_ORB, `${GGA.slice(40)}\r\n`)],
    lines: [GGA.slice(0, 40), ORB_LINE, GGA.slice(40)], boxes: {} },
  { name: 'a whole sentence cut from its line ending by a frame is not decoded',
    chunks: [bytesOf(GGA, RTCM_1077, '\r\n')], lines: [GGA, '[RTCM 3 1077 · 231 bytes]'], boxes: {} },
  { name: 'a sentence directly after a frame is decoded',
    chunks: [bytesOf(RTCM_1077, NAV_ORB, `${GGA}\r\n`)], lines: ['[RTCM 3 1077 · 231 bytes]', ORB_LINE, GGA], boxes: GGA_BOXES },
  { name: 'a frame whose check fails stays text',
    chunks: [bytesOf('x', BAD_PVT, '\r\n')], lines: [`x${BAD_PVT_TEXT}`], boxes: {} },
  { name: 'a frame split over several reads',
    chunks: [bytesOf(`${GGA}\r\n`, NAV_ORB.slice(0, 1)), NAV_ORB.slice(1, 5), NAV_ORB.slice(5, 60), bytesOf(NAV_ORB.slice(60), 'tail\r\n')],
    lines: [GGA, ORB_LINE, 'tail'], boxes: GGA_BOXES },
];

const modes = [
  { name: 'host keeps the bytes', open: () => openPage(browser), keeps: false },
  { name: 'page keeps the bytes', open: () => openInProgram(browser, { hostSerial: false }), keeps: true },
];

test('the fixture: the failed frame is one line of text', () => {
  assert.ok(!/[\r\n]/.test(BAD_PVT_TEXT) && BAD_PVT_TEXT.startsWith('\ufffdb'));
});

for (const mode of modes) {
  for (const row of rows) {
    test(`${mode.name}: ${row.name}`, async () => {
      const { page, pageErrors } = await mode.open();
      // The clock stands still: a frame split over reads is found however
      // slowly the reads come.
      await page.evaluate(() => { window.pageClock = () => 1_000_000; });
      await connect(page);
      const before = await metrics(page);
      await send(page, ...row.chunks, 'END\n');
      await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('END\n'));
      assert.equal(await consoleText(page), BANNER + [...row.lines, 'END'].join('\n') + '\n');
      assert.deepEqual(await metrics(page), { ...before, ...row.boxes }, 'decoded boxes');
      if (mode.keeps) {
        await page.click('#saveLogBtn');
        await page.waitForFunction(() => window.__bridge.requests.some((r) => r.name === 'save_log'));
        assert.deepEqual(await savedBytes(page), [...row.chunks.flat(), ...bytesOf('END\n')], 'Save Log keeps every byte, frames included');
      }
      assert.deepEqual(pageErrors, []);
    });
  }
}
