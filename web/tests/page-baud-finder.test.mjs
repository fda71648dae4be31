// Find Baud Rate: the rates it tries and their order, the connect when one
// carries NMEA data, and the end when none does, with the stand-in serial
// port. The time each rate is listened to ends when the test says so
// (baudProbeTime), or earlier when two good sentences arrive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, send, consoleText, serialLog, planPort, GREETING, disconnect, clearLog,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const GGA = '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77';
const RMC = '$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E';
const PROBE_END = ['stream cancelled', 'close'];

async function holdProbes(page) {
  await page.evaluate(() => {
    window.__probes = [];
    window.baudProbeTime = () => new Promise((resolve) => window.__probes.push(resolve));
  });
}

// Waits until the finder listens at the rate (the port opened at it, the
// console says so, the button disabled), delivers the chunk if any and makes
// sure the page has taken it from the port.
async function atRate(page, rate, chunk) {
  await page.waitForFunction((r) => window.__probes.length === 1
    && window.__fakeSerial.log.at(-1) === `open ${r}`, rate);
  assert.ok((await consoleText(page)).endsWith(`--- Trying ${rate} Baud ---\n`), `console at ${rate}`);
  assert.equal(await page.evaluate(() => findBaudBtn.disabled), true, `button disabled at ${rate}`);
  if (chunk !== undefined) {
    await send(page, chunk);
    await page.waitForFunction(() => window.__fakeSerial.port.controller.desiredSize === 1);
  }
}
const endProbe = (page) => page.evaluate(() => window.__probes.shift()());

function controls(page) {
  return page.evaluate(() => ({
    port: port !== null,
    baud: baudSelect.value,
    connect: connectBtn.textContent,
    find: [findBaudBtn.classList.contains('hidden'), findBaudBtn.disabled],
    force: restartBtn.classList.contains('hidden'),
  }));
}

test('tries 9600, 4800, 38400 in turn and connects at the first with two good sentences', async () => {
  const { page, pageErrors } = await openPage(browser);
  await holdProbes(page);
  await planPort(page, {});
  await page.click('#findBaudBtn');
  await atRate(page, 9600, `garbage\r\n${GGA}\r\n`);         // one good sentence is not enough
  await endProbe(page);
  await atRate(page, 4800, `${GGA.replace('*77', '*76')}\r\n${RMC.replace('*7E', '*7F')}\r\n${GGA.slice(0, -3)}\r\n`);
  await endProbe(page);                                    // bad checksums, and none at all, do not count
  await atRate(page, 38400);
  await send(page, `${GGA}\r\n`, `${RMC}\r\n`);
  // No end of the probe is needed: the second good sentence ends it.
  await page.waitForFunction(() => connectBtn.textContent === 'Disconnect' && reader !== null);
  assert.deepEqual(await serialLog(page), ['requestPort',
    'open 9600', ...PROBE_END, 'open 4800', ...PROBE_END, 'open 38400', ...PROBE_END,
    'open 38400', 'setSignals false false', 'setSignals true true']);
  assert.deepEqual(await controls(page),
    { port: true, baud: '38400', connect: 'Disconnect', find: [true, false], force: false });
  assert.equal(await consoleText(page), '--- Connected at 38400 Baud ---\nWaiting for data...\n', 'the banner, as Connect Receiver shows it');
  assert.equal(await page.evaluate(() => document.getElementById('health-verdict').textContent), 'Waiting for data');
  await send(page, `${GGA}\r\n`);
  await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('*77\n'));
  assert.deepEqual(pageErrors, []);
});

test('no rate carries NMEA data: every rate tried, the port released, the message shown', async () => {
  const { page } = await openPage(browser);
  await holdProbes(page);
  await planPort(page, {});
  await page.click('#findBaudBtn');
  const noise = [undefined, 'garbage\r\n', [0xff, 0xfe, 0x0a], `$GP${'\ufffd'.repeat(20)}*00\r\n`];
  for (const [k, rate] of [9600, 4800, 38400, 115200].entries()) {
    await atRate(page, rate, noise[k]);
    // Connect is not taken while the search runs.
    await page.evaluate(() => connectBtn.click());
    await endProbe(page);
  }
  await page.waitForFunction(() => !findBaudBtn.disabled);
  assert.equal(await consoleText(page), `${GREETING}\n--- Trying 9600 Baud ---\n--- Trying 4800 Baud ---\n`
    + '--- Trying 38400 Baud ---\n--- Trying 115200 Baud ---\n'
    + '--- No NMEA data found at 4800, 9600, 38400 or 115200 Baud ---\n');
  assert.deepEqual(await serialLog(page), ['requestPort',
    'open 9600', ...PROBE_END, 'open 4800', ...PROBE_END, 'open 38400', ...PROBE_END, 'open 115200', ...PROBE_END]);
  assert.deepEqual(await controls(page),
    { port: false, baud: '9600', connect: 'Connect Receiver', find: [false, false], force: true });
});

test('a chooser closed without a choice: the alert, as for Connect Receiver, and nothing else', async () => {
  const { page } = await openPage(browser);
  await planPort(page, { reject: { name: 'NotFoundError', message: 'No port selected by the user.' } });
  await page.click('#findBaudBtn');
  await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
  await page.waitForFunction(() => !findBaudBtn.disabled);
  assert.deepEqual(await serialLog(page),
    ['requestPort', 'error: NotFoundError: No port selected by the user.', 'alert: Error: No port selected by the user.']);
  assert.equal(await consoleText(page), GREETING);
  assert.deepEqual(await controls(page),
    { port: false, baud: '9600', connect: 'Connect Receiver', find: [false, false], force: true });
});

// The page as a browser shows it, and inside the Windows program (where it
// reads the engine's serial port and keeps the received bytes itself).
const PAGE_MODES = [
  ['in a browser', (b) => openPage(b)],
  ['in the Windows program', async (b) => (await import('./harness/program.mjs')).openInProgram(b, { hostSerial: false })],
];

for (const [mode, open] of PAGE_MODES) test(`binary frames are evidence; two good sentences among more bad lines are not enough (${mode})`, async () => {
  const { bytesOf, ubx, NAV_PVT, RTCM_1077 } = await import('./harness/frames.mjs');
  const { page, pageErrors } = await open(browser);
  await holdProbes(page);
  await planPort(page, {});
  await page.click('#findBaudBtn');
  // Blank lines are no bad lines; a frame whose check fails is text, and so a bad line.
  await atRate(page, 9600, bytesOf('noise\r\n', `${GGA}\r\n`, ubx(0x01, 0x07, 92, { badCheck: true }), '\r\n', `${RMC}\r\n`));
  await endProbe(page);
  await atRate(page, 4800, bytesOf('noise\r\n\r\n \r\n', `${GGA}\r\n`, RTCM_1077));
  await page.waitForFunction(() => connectBtn.textContent === 'Disconnect' && reader !== null);
  assert.deepEqual(await serialLog(page), ['requestPort',
    'open 9600', ...PROBE_END, 'open 4800', ...PROBE_END,
    'open 4800', 'setSignals false false', 'setSignals true true']);
  await disconnect(page);

  // A receiver that sends only UBX.
  await clearLog(page);
  await holdProbes(page);
  await planPort(page, {});
  await page.click('#findBaudBtn');
  await atRate(page, 9600, bytesOf(NAV_PVT, NAV_PVT));
  await page.waitForFunction(() => connectBtn.textContent === 'Disconnect' && reader !== null);
  assert.deepEqual(await serialLog(page), ['requestPort', 'open 9600', ...PROBE_END,
    'open 9600', 'setSignals false false', 'setSignals true true']);
  assert.deepEqual(pageErrors, []);
});
