// Save Log on the page: the button appears with the first bytes received and
// stays; a click asks the host (the command bridge, a stub here) to save; a
// cancelled dialog shows nothing, a failed write shows "Error: " and the
// host's message; the host's note that the bound was passed shows once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, consoleText, serialLog, clearLog } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A stand-in for the host's command bridge: window.__bridgeStub.calls lists
// the commands in order, .answers holds the next replies ({ ok, value }),
// .emit(event, payload) runs the page's listeners.
function installBridgeStub() {
  const listeners = new Map();
  const stub = { calls: [], answers: [] };
  stub.emit = (event, payload) => { for (const handler of listeners.get(event) ?? []) handler(payload); };
  window.__bridgeStub = stub;
  window.__velmora = {
    invoke(name, args) {
      stub.calls.push(`${name} ${JSON.stringify(args)}`);
      const answer = stub.answers.shift() ?? { ok: true, value: { saved: false } };
      return answer.ok ? Promise.resolve(answer.value) : Promise.reject(answer.value);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return () => {};
    },
  };
}

async function openWithBridge() {
  const opened = await openPage(browser);
  await opened.context.addInitScript(installBridgeStub);
  await opened.page.reload();
  return opened;
}

const hidden = (page) => page.evaluate(() => document.getElementById('saveLogBtn').classList.contains('hidden'));
const calls = (page) => page.evaluate(() => window.__bridgeStub.calls.slice());

test('the button shows from the first bytes received on, in the page\'s button style', async () => {
  const { page } = await openWithBridge();
  assert.equal(await hidden(page), true, 'hidden on load');
  await connect(page);
  assert.equal(await hidden(page), true, 'hidden while nothing has arrived');
  await send(page, 'x');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  await disconnect(page);
  assert.equal(await hidden(page), false, 'still shown after a disconnect');
  const look = await page.evaluate(() => {
    const style = getComputedStyle(document.getElementById('saveLogBtn'));
    return { text: style.textTransform, radius: style.borderRadius, classes: [...document.getElementById('saveLogBtn').classList] };
  });
  assert.equal(look.text, 'uppercase');
  assert.equal(look.radius, '50px');
  assert.ok(look.classes.includes('glossy-btn'));
});

test('a click saves through the host; cancel is silent, failures show "Error: " and the message', async (t) => {
  const rows = [
    { name: 'saved', answer: { ok: true, value: { saved: true, path: '/home/u/Documents/a.nmea', bytes: 3 } }, alert: null },
    { name: 'cancelled', answer: { ok: true, value: { saved: false } }, alert: null },
    { name: 'write failed (text)', answer: { ok: false, value: 'No space left on device (/media/u/a.nmea)' },
      alert: 'alert: Error: No space left on device (/media/u/a.nmea)' },
    { name: 'write failed (structured)', answer: { ok: false, value: { name: 'WriteError', message: 'Permission denied (/a.nmea)' } },
      alert: 'alert: Error: Permission denied (/a.nmea)' },
  ];
  const { page } = await openWithBridge();
  await connect(page);
  await send(page, '$GPGGA,1\r\n');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  for (const row of rows) {
    await t.test(row.name, async () => {
      await clearLog(page);
      const before = await consoleText(page);
      await page.evaluate((a) => { window.__bridgeStub.calls.length = 0; window.__bridgeStub.answers.push(a); }, row.answer);
      await page.click('#saveLogBtn');
      await page.waitForFunction(() => window.__bridgeStub.calls.length === 1);
      // Let the reply's handling run to its end.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual(await calls(page), ['save_log {}']);
      const alerts = (await serialLog(page)).filter((line) => line.startsWith('alert: '));
      assert.deepEqual(alerts, row.alert ? [row.alert] : []);
      assert.equal(await consoleText(page), before, 'the console is left alone');
    });
  }
});

test('without the host the click says so instead of failing silently', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, 'x');
  await page.waitForFunction(() => !document.getElementById('saveLogBtn').classList.contains('hidden'));
  await page.click('#saveLogBtn');
  await page.waitForFunction(() => window.__fakeSerial.log.some((l) => l.startsWith('alert: ')));
  const alerts = (await serialLog(page)).filter((line) => line.startsWith('alert: '));
  assert.deepEqual(alerts, ['alert: Error: Saving needs the Velmora GPS Live Analyzer program.']);
});

test('the host\'s note that the 64 MiB bound was passed shows in the console', async () => {
  const { page } = await openWithBridge();
  await connect(page);
  await send(page, 'line\n');
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('line\n'));
  await page.evaluate(() => window.__bridgeStub.emit('save_log_trimmed', { limit: 64 * 1024 * 1024 }));
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('MiB'));
  assert.equal(await consoleText(page),
    '--- Connected at 9600 Baud ---\nWaiting for data...\nline\n'
    + '--- Over 64 MiB received: Save Log keeps only the newest 64 MiB ---\n');
});
