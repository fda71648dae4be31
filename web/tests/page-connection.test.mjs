// The serial connection controller: connect, disconnect, Force Signal, unload
// and unplug, with the port calls, developer-console lines, alerts and console
// texts in the order in which they happen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, consoleText, serialLog, clearLog, planPort, metrics, nextFrame, GREETING,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const TOGGLE = ['setSignals false false', 'setSignals true true'];
const PORT_BUSY = 'alert: Connection failed. The port is already open in another program. Please close other programs using it.';

// The page's whole connection state and controls in one object.
function state(page) {
  return page.evaluate(() => ({
    port: port !== null,
    reader: reader !== null,
    pipe: readableStreamClosed !== null,
    keepReading,
    caption: connectBtn.textContent,
    connectClasses: [...connectBtn.classList].filter((c) => c.startsWith('btn-')),
    forceHidden: restartBtn.classList.contains('hidden'),
  }));
}
const IDLE = { port: false, reader: false, pipe: false, caption: 'Connect Receiver', connectClasses: ['btn-connect'], forceHidden: true };
const CONNECTED = { port: true, reader: true, pipe: true, keepReading: true, caption: 'Disconnect', connectClasses: ['btn-disconnect'], forceHidden: false };

const waitIdle = (page) => page.waitForFunction(() => connectBtn.textContent === 'Connect Receiver' && port === null);

test('connect at 115200 then disconnect', async () => {
  const { page } = await openPage(browser);
  assert.deepEqual(await state(page), { ...IDLE, keepReading: true });
  await connect(page, { baud: 115200 });
  assert.deepEqual(await serialLog(page), ['requestPort', 'open 115200', ...TOGGLE]);
  assert.deepEqual(await state(page), CONNECTED);
  assert.equal(await consoleText(page), '--- Connected at 115200 Baud ---\nWaiting for data...\n');

  await send(page, 'line one\r\nhalf');
  await page.waitForFunction(() => inputBuffer === 'half');
  await clearLog(page);
  await disconnect(page);
  assert.deepEqual(await serialLog(page), ['stream cancelled', 'close']);
  assert.deepEqual(await state(page), { ...IDLE, keepReading: false });
  assert.equal(await consoleText(page),
    '--- Connected at 115200 Baud ---\nWaiting for data...\nline one\n\n--- Disconnected ---\n');
  assert.equal(await page.evaluate(() => inputBuffer), 'half', 'the partial line is kept');
});

test('the selector is read at connect time only; a reconnect shows only the new banner', async () => {
  const { page } = await openPage(browser);
  await connect(page, { baud: 4800 });
  await page.selectOption('#baudrate', '38400');
  await send(page, '$GPRMC,,,,,,,2.5,,010125\r\n');
  await page.waitForFunction(() => document.getElementById('ui-speed').textContent === '2.5');
  assert.ok((await consoleText(page)).startsWith('--- Connected at 4800 Baud ---\n'));
  await disconnect(page);
  await clearLog(page);
  await connect(page);
  assert.deepEqual(await serialLog(page), ['requestPort', 'open 38400', ...TOGGLE]);
  assert.equal(await consoleText(page), '--- Connected at 38400 Baud ---\nWaiting for data...\n');
  const boxes = await metrics(page);
  assert.equal(boxes.speed, '2.5', 'metrics survive the reconnect');
  assert.equal(boxes.date, '2025-01-01');
});

test('Force Signal, working and failing', async (t) => {
  const rows = [
    { name: 'succeeds; a line received during the pause shows between the two texts',
      // The receiver sends a line as the lines go low (the third request:
      // connecting made the first two), so it arrives during the pause.
      plan: { pushOnSignals: { call: 3, chunk: 'mid-toggle line\n' } },
      log: [...TOGGLE],
      console: '\n--- Sending Force Signal (DTR/RTS Toggle) ---\nmid-toggle line\n--- Wake-up Signal Sent Successfully ---\n\n' },
    { name: 'the first request fails: no pause, no second request', plan: { signalsFailFrom: 3 },
      log: ['setSignals false false', 'warn: NetworkError: Failed to set control signals.'],
      console: '\n--- Sending Force Signal (DTR/RTS Toggle) ---\n--- Force Signal Not Supported by Hardware ---\n\n' },
    { name: 'the second request fails', plan: { signalsFailFrom: 4 },
      log: [...TOGGLE, 'warn: NetworkError: Failed to set control signals.'],
      console: '\n--- Sending Force Signal (DTR/RTS Toggle) ---\n--- Force Signal Not Supported by Hardware ---\n\n' },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { page } = await openPage(browser);
      await connect(page, { plan: row.plan });
      await clearLog(page);
      const banner = await consoleText(page);
      await page.click('#restartBtn');
      await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('---\n\n'));
      assert.equal(await consoleText(page), banner + row.console, row.name);
      assert.deepEqual(await serialLog(page), row.log, row.name);
      assert.deepEqual(await state(page), CONNECTED, row.name);
    });
  }
});

test('Force Signal with no port held does nothing', async () => {
  const { page } = await openPage(browser);
  await page.evaluate(() => forceSignal());
  assert.deepEqual(await serialLog(page), []);
  assert.equal(await consoleText(page), GREETING);
});

test('a port that cannot set DTR/RTS still connects', async (t) => {
  const warning = 'warn: Hardware DTR/RTS signals not supported by this port, continuing anyway.';
  const rows = [
    ['first request fails', { signalsFailFrom: 1 }, ['requestPort', 'open 9600', 'setSignals false false', warning]],
    ['second request fails', { signalsFailFrom: 2 }, ['requestPort', 'open 9600', ...TOGGLE, warning]],
  ];
  for (const [name, plan, log] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await connect(page, { plan });
      assert.deepEqual(await serialLog(page), log, name);
      assert.deepEqual(await state(page), CONNECTED, name);
      await send(page, 'data\n');
      await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('data\n'));
    });
  }
});

test('failed connects: an error in the developer console, then the alert; nothing else changes', async (t) => {
  const rows = [
    ['chooser closed without a choice', { reject: { name: 'NotFoundError', message: 'No port selected by the user.' } },
      ['requestPort', 'error: NotFoundError: No port selected by the user.', 'alert: Error: No port selected by the user.']],
    ['request refused', { reject: { name: 'SecurityError', message: 'Access denied.' } },
      ['requestPort', 'error: SecurityError: Access denied.', 'alert: Error: Access denied.']],
    ['port held by another program', { openError: { name: 'NetworkError', message: 'Failed to open serial port.' } },
      ['requestPort', 'open 9600', 'error: NetworkError: Failed to open serial port.', PORT_BUSY]],
    ['port reports that it is already open', { openError: { name: 'InvalidStateError', message: 'The port is already open.' } },
      ['requestPort', 'open 9600', 'error: InvalidStateError: The port is already open.', PORT_BUSY]],
    ['any other open failure', { openError: { name: 'UnknownError', message: 'Something broke.' } },
      ['requestPort', 'open 9600', 'error: UnknownError: Something broke.', 'alert: Error: Something broke.']],
  ];
  for (const [name, plan, log] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await planPort(page, plan);
      await page.click('#connectBtn');
      await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
      assert.deepEqual(await serialLog(page), log, name);
      assert.deepEqual(await state(page), { ...IDLE, keepReading: true }, name);
      assert.equal(await consoleText(page), GREETING, name);
    });
  }
});

// The Linux program's host tells who holds a port it could not open; after
// the alert the console names them. The lines' own rules are tested with
// portHolderLines (port-holders.test.mjs).
test('a port held by another program: the alert, then who holds it in the console', async (t) => {
  const busy = { name: 'NetworkError', message: 'Failed to open serial port.', port: '/dev/ttyACM0' };
  const dialout = 'Permission to open /dev/ttyACM0 was denied by the system. Add your user to the \'dialout\' group '
    + '(sudo usermod -aG dialout $USER), then log out and back in.';
  const rows = [
    { name: 'a lock of one program and an open by ModemManager',
      openError: { ...busy, holders: [{ pid: 3120, program: 'gps-logger', via: 'lock' }, { pid: 655, program: 'ModemManager', via: 'open' }] },
      alert: PORT_BUSY,
      lines: ['--- /dev/ttyACM0 is held by ModemManager (pid 655) ---', '--- /dev/ttyACM0 is held by gps-logger (pid 3120) ---',
        'ModemManager probes this device; a udev rule with ENV{ID_MM_DEVICE_IGNORE}="1" for it keeps it away'] },
    { name: 'no holder in sight, gpsd runs',
      openError: { ...busy, holders: [], suspects: [{ pid: 402, program: 'gpsd' }] },
      alert: PORT_BUSY,
      lines: ['--- gpsd (pid 402) is running and may hold /dev/ttyACM0 ---',
        'gpsd is reading this receiver; stop it, or read from gpsd instead'] },
    { name: 'a refused permission keeps its own hint and names nobody',
      openError: { name: 'SecurityError', message: dialout },
      alert: `alert: Error: ${dialout}`, lines: [] },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const { page } = await openPage(browser);
      await page.evaluate(() => {
        const alerted = window.alert;
        window.alert = (message) => {
          // The console's text as the page holds it: the element shows it only at the next frame.
          window.__consoleAtAlert = consolePieces.join('\n');
          alerted(message);
        };
      });
      await planPort(page, { openError: row.openError });
      await page.click('#connectBtn');
      await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
      await nextFrame(page);
      assert.equal((await serialLog(page)).at(-1), row.alert);
      assert.equal(await page.evaluate(() => window.__consoleAtAlert), GREETING, 'nothing before the alert');
      assert.equal(await consoleText(page), row.lines.length ? `${GREETING}\n${row.lines.join('\n')}\n` : GREETING);
      assert.deepEqual(await state(page), { ...IDLE, keepReading: true });
    });
  }
});

test('without the Web Serial API a click only alerts', async () => {
  const { page } = await openPage(browser, { serial: false });
  await page.click('#connectBtn');
  await page.waitForFunction(() => window.__fakeSerial.log.length > 0);
  assert.deepEqual(await serialLog(page),
    ['alert: The Web Serial API is not supported by your browser. Please use Google Chrome or Microsoft Edge.']);
  assert.deepEqual(await state(page), { ...IDLE, keepReading: true });
  assert.equal(await consoleText(page), GREETING);
});

test('a port that is open already is read without opening it again', async () => {
  const { page } = await openPage(browser);
  await connect(page, { baud: 115200, plan: { alreadyOpen: true } });
  assert.deepEqual(await serialLog(page), ['requestPort', 'warn: Port is already open. Proceeding to read.', ...TOGGLE]);
  assert.equal(await consoleText(page), '--- Connected at 115200 Baud ---\nWaiting for data...\n');
  await send(page, 'x\n');
  await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('x\n'));
});

test('unloading the page starts the tear-down when a port is held', async (t) => {
  await t.test('connected', async () => {
    const { page } = await openPage(browser);
    await connect(page);
    await clearLog(page);
    await page.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
    await waitIdle(page);
    assert.deepEqual(await serialLog(page), ['stream cancelled', 'close']);
    assert.ok((await consoleText(page)).endsWith('\n\n--- Disconnected ---\n'));
  });
  await t.test('idle', async () => {
    const { page } = await openPage(browser);
    await page.evaluate(() => window.dispatchEvent(new Event('beforeunload')));
    assert.deepEqual(await serialLog(page), []);
    assert.equal(await consoleText(page), GREETING);
  });
});

test('an unplugged receiver: the page notices and tears down, tolerating what no longer applies', async (t) => {
  const rows = [
    ['port closes', {}, ['error: Read error: NetworkError: The device has been lost.', 'close']],
    ['closing the lost port fails too', { closeError: { name: 'NetworkError', message: 'The device has been lost.' } },
      ['error: Read error: NetworkError: The device has been lost.', 'warn: Port close failed: NetworkError: The device has been lost.']],
  ];
  for (const [name, plan, log] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await connect(page, { plan });
      await send(page, 'last line\n');
      await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('last line\n'));
      await clearLog(page);
      await page.evaluate(() => window.__fakeSerial.port.fail('fatal'));
      await waitIdle(page);
      assert.deepEqual(await serialLog(page), log, name);
      assert.deepEqual(await state(page), { ...IDLE, keepReading: false }, name);
      assert.ok((await consoleText(page)).endsWith('last line\n\n--- Disconnected ---\n'), name);
      // And the page connects again normally.
      await clearLog(page);
      await connect(page);
      assert.deepEqual(await serialLog(page), ['requestPort', 'open 9600', ...TOGGLE], name);
    });
  }
});

// A frozen page never answers, so the test's time limit is what catches it.
test('a port whose every stream ends at once does not freeze the page', { timeout: 60_000 }, async () => {
  const { page } = await openPage(browser);
  await planPort(page, { endlessEmptyStreams: true });
  await page.click('#connectBtn');
  await page.waitForFunction(() => connectBtn.textContent === 'Disconnect');
  // The page still answers, and Disconnect still works.
  assert.equal(await page.evaluate(() => document.title), 'Velmora Live GPS Analyzer');
  await clearLog(page);
  await disconnect(page);
  assert.deepEqual(await serialLog(page), ['close']);
  assert.deepEqual(await state(page), { ...IDLE, keepReading: false });
});

test('clicks while a connect or a Force Signal is under way are ignored', async (t) => {
  // The 200 ms pause of the DTR/RTS toggle waits until the test ends it, so
  // the clicks surely arrive while the action is under way. They are
  // dispatched as clicks on the elements, hidden or not.
  const holdPauses = (page) => page.evaluate(() => {
    window.__pauses = [];
    window.sleep = () => new Promise((resolve) => window.__pauses.push(resolve));
  });
  const inPause = (page) => page.waitForFunction(() => window.__pauses.length === 1);
  const endPause = (page) => page.evaluate(() => window.__pauses.shift()());
  const click = (page, ...ids) => page.evaluate((list) => list.forEach((id) => document.getElementById(id).click()), ids);

  await t.test('during a connect: Connect and Force Signal', async () => {
    const { page } = await openPage(browser);
    await holdPauses(page);
    await planPort(page, {});
    await click(page, 'connectBtn');
    await inPause(page);
    await click(page, 'connectBtn', 'restartBtn', 'connectBtn');
    await endPause(page);
    await page.waitForFunction(() => connectBtn.textContent === 'Disconnect' && reader !== null);
    assert.deepEqual(await serialLog(page), ['requestPort', 'open 9600', ...TOGGLE]);
    assert.deepEqual(await state(page), CONNECTED);
    assert.equal(await consoleText(page), '--- Connected at 9600 Baud ---\nWaiting for data...\n');
  });

  await t.test('during a Force Signal: Force Signal and Disconnect; afterwards clicks work again', async () => {
    const { page } = await openPage(browser);
    await connect(page);
    await holdPauses(page);
    await clearLog(page);
    const banner = await consoleText(page);
    await click(page, 'restartBtn');
    await inPause(page);
    await click(page, 'restartBtn', 'connectBtn');
    await endPause(page);
    await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('---\n\n'));
    assert.deepEqual(await serialLog(page), TOGGLE);
    assert.equal(await consoleText(page), `${banner}\n--- Sending Force Signal (DTR/RTS Toggle) ---\n--- Wake-up Signal Sent Successfully ---\n\n`);
    assert.deepEqual(await state(page), CONNECTED);
    await disconnect(page);
    assert.deepEqual(await state(page), { ...IDLE, keepReading: false });
  });
});
