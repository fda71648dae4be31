// Talking to the receiver from the page: the command line under the console
// (sent lines, replies, refusals, timeouts, history), the Receiver menu
// (family, actions a family cannot do, confirmations), the baud switch
// without a reconnect, the epoch count after a rate change and the time to
// first fix after a restart. The stand-in port records every write; the
// tests answer as a receiver would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, consoleText, nmea, setClock, nextFrame } from './harness/page.mjs';
import { openInProgram, savedBytes } from './harness/program.mjs';
import * as frames from './harness/frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const MODES = [
  ['in a browser', () => openPage(browser)],
  ['in the Linux program', () => openInProgram(browser, { hostSerial: true })],
  ['in the Windows program', () => openInProgram(browser, { hostSerial: false })],
];

// What the page wrote, one text per write (bytes that are no text as <hh>).
const written = (page) => page.evaluate(() => (window.__fakeSerial.port?.written ?? []).map((bytes) => bytes.map((b) => (
  b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : b === 13 ? '\\r' : b === 10 ? '\\n' : `<${b.toString(16).padStart(2, '0')}>`)).join('')));
const waitWritten = (page, count) => page.waitForFunction((n) => window.__fakeSerial.port.written.length >= n, count);
const waitConsole = async (page, text) => {
  try {
    await page.waitForFunction((t) => document.getElementById('console').textContent.includes(t), text, { timeout: 10000 });
  } catch (error) {
    throw new Error(`no "${text}" in the console:\n${await consoleText(page)}\n${(await page.evaluate(() => window.__fakeSerial.log)).join('\n')}`);
  }
};
const sentSpans = (page) => page.evaluate(async () => {
  await window.__drawn();
  return [...document.querySelectorAll('#console .console-sent')].map((s) => s.textContent);
});
const typeCommand = async (page, text) => {
  await page.fill('#command-input', text);
  await page.press('#command-input', 'Enter');
};
// Opens the Receiver menu unless it is open.
const openMenu = async (page) => {
  await page.waitForFunction(() => !document.getElementById('receiverMenuBtn').classList.contains('hidden'));
  if (await page.evaluate(() => document.getElementById('receiver-menu').classList.contains('hidden'))) {
    await page.click('#receiverMenuBtn');
  }
  await page.waitForFunction(() => !document.getElementById('receiver-menu').classList.contains('hidden'));
  await nextFrame(page);                                // placed below its button
};
const chooseFamily = async (page, family) => {
  await openMenu(page);
  await page.selectOption('#receiver-family-select', family);
};
const pick = async (page, action) => {
  await openMenu(page);
  await page.click(`[data-action="${action}"]`);
};
const menuState = (page) => page.evaluate(async () => {
  await window.__drawn();
  return {
    family: document.getElementById('receiver-family').textContent,
    actions: Object.fromEntries([...document.querySelectorAll('#receiver-menu [data-action]')]
      .map((b) => [b.dataset.action, b.disabled ? b.title : 'enabled'])),
  };
});
// A GGA of the epoch at hhmmss.ss, with a fix or without.
const gga = (time, fix = true) => nmea(fix ? `GPGGA,${time},5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,`
  : `GPGGA,${time},,,,,0,00,99.99,,,,,,`);

for (const [mode, open] of MODES) {
  test(`the command line sends what is typed, shows it apart and matches its reply, ${mode}`, async () => {
    const { page, pageErrors } = await open();
    assert.deepEqual(await page.evaluate(() => [document.getElementById('command-input').disabled,
      document.getElementById('command-send').disabled, document.getElementById('command-input').placeholder]),
    [true, true, 'Command for the receiver, e.g. PMTK220,100 or UBX 06 08 64 00 01 00 01 00']);
    await connect(page, { baud: 9600 });
    await page.waitForFunction(() => !document.getElementById('command-input').disabled);
    await send(page, gga('092751.00'));
    await waitConsole(page, '$GPGGA,092751.00');

    await typeCommand(page, 'PMTK220,100');
    await waitWritten(page, 1);
    await send(page, nmea('PMTK001,220,3'));
    await waitConsole(page, '← PMTK220 acknowledged');
    await typeCommand(page, '$PMTK220,100*2E');
    await waitConsole(page, '--- Checksum *2E is wrong (*2F); nothing sent ---');
    await page.fill('#command-input', 'UBX 06 08 64 00 01 00 01 00');
    await page.click('#command-send');
    await waitWritten(page, 2);
    await send(page, frames.ubx(0x05, 0x00, 2, { fill: (i) => [0x06, 0x08][i] }));
    await waitConsole(page, '← CFG-RATE refused');

    assert.deepEqual(await written(page), ['$PMTK220,100*2F\\r\\n', '<b5>b<06><08><06><00>d<00><01><00><01><00>z<12>']);
    assert.deepEqual(await sentSpans(page), ['→ $PMTK220,100*2F', '→ [UBX CFG-RATE · 14 bytes]']);
    const text = await consoleText(page);
    const tail = text.slice(text.indexOf('$GPGGA,092751.00')).split('\n').slice(1);
    assert.deepEqual(tail, ['→ $PMTK220,100*2F', '$PMTK001,220,3*30', '← PMTK220 acknowledged',
      '--- Checksum *2E is wrong (*2F); nothing sent ---', '→ [UBX CFG-RATE · 14 bytes]', '[UBX ACK-NAK · 10 bytes]',
      '← CFG-RATE refused', '']);
    // Sent lines count in no Link Health figure: the one non-NMEA line is none of them.
    await page.evaluate(() => updateLinkHealth());
    assert.equal(await page.evaluate(async () => { await window.__drawn(); return document.getElementById('health-other').textContent; }), '0');

    // ↑ and ↓ step through what was typed, back to the draft.
    await page.fill('#command-input', 'draft');
    await page.press('#command-input', 'ArrowUp');
    assert.equal(await page.inputValue('#command-input'), 'UBX 06 08 64 00 01 00 01 00');
    await page.press('#command-input', 'ArrowUp');
    assert.equal(await page.inputValue('#command-input'), '$PMTK220,100*2E');
    await page.press('#command-input', 'ArrowDown');
    await page.press('#command-input', 'ArrowDown');
    assert.equal(await page.inputValue('#command-input'), 'draft');
    if (mode === 'in the Windows program') {
      // Save Log's bytes are what was received, not what was sent.
      await page.click('#saveLogBtn');
      await page.waitForFunction(() => window.__bridge.requests.some((r) => r.name === 'save_log'));
      const saved = Buffer.from(await savedBytes(page)).toString('latin1');
      assert.ok(saved.startsWith('$GPGGA,092751.00') && !saved.includes('PMTK220,100'), saved);
    }
    await disconnect(page);
    assert.equal(await page.evaluate(async () => {
      await window.__drawn();
      return document.getElementById('command-input').disabled;
    }), true);
    assert.deepEqual(pageErrors, []);
  });
}

test('no reply within 1.5 s says so; refusals write nothing; a failed write says why', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page, { plan: { writeError: { name: 'NetworkError', message: 'The device has been lost.' } } });
  const refusals = [
    ['PMTK220,1Ö', '--- Only printable ASCII can be sent, not "Ö" (U+00D6); nothing sent ---'],
    ['UBX 06 08 6', '--- "6" has an odd number of hex digits; nothing sent ---'],
    [`HEX ${'00 '.repeat(1025)}`, '--- 1025 bytes are over 1,024; nothing sent ---'],
  ];
  for (const [typed, line] of refusals) {
    await typeCommand(page, typed);
    await waitConsole(page, line);
  }
  assert.deepEqual(await written(page), []);
  await typeCommand(page, 'PMTK605');
  await waitConsole(page, '--- Could not send PMTK605: The device has been lost. ---');
  const lines = (await consoleText(page)).split('\n');
  assert.ok(!lines.some((l) => l.startsWith('--- No reply')), 'a command that was not sent waits for nothing');
  await disconnect(page);

  const second = await openPage(browser);
  await connect(second.page);
  await typeCommand(second.page, 'PMTK220,100');
  await waitConsole(second.page, '--- No reply to PMTK220 within 1.5 s ---');
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(second.pageErrors, []);
});

test('a connected receiver that nobody asked anything wakes no reply clock; a command runs it until its wait ends', async () => {
  const { page, pageErrors } = await openPage(browser);
  // The page's 100 ms timers that are running.
  await page.evaluate(() => {
    const live = window.__liveTicks = new Set();
    const set = window.setInterval;
    const clear = window.clearInterval;
    window.setInterval = (fn, ms, ...rest) => {
      const id = set(fn, ms, ...rest);
      if (ms === 100) live.add(id);
      return id;
    };
    window.clearInterval = (id) => { live.delete(id); clear(id); };
  });
  const ticking = () => page.evaluate(() => window.__liveTicks.size);
  await connect(page);
  await send(page, gga('092751.00'));
  await waitConsole(page, gga('092751.00').trim());
  assert.equal(await ticking(), 0, 'nothing waits: no timer');
  await typeCommand(page, 'PMTK220,100');
  await waitWritten(page, 1);
  assert.equal(await ticking(), 1, 'a reply is waited for');
  await waitConsole(page, '--- No reply to PMTK220 within 1.5 s ---');
  await page.waitForFunction(() => window.__liveTicks.size === 0);
  await disconnect(page);
  assert.deepEqual(pageErrors, []);
});

test('the family comes from the traffic or the choice, and actions a family cannot do are disabled with the reason', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page);
  await openMenu(page);
  const unknown = await menuState(page);
  assert.equal(unknown.family, 'Unknown');
  assert.equal(unknown.actions.identify, 'enabled');
  assert.equal(unknown.actions['rate-10'], 'Identify the receiver or choose its family first');
  await send(page, nmea('PMTK011,MTKGPS'));
  await page.waitForFunction(() => document.getElementById('receiver-family').textContent === 'MediaTek, PMTK');
  const mtk = await menuState(page);
  assert.equal(mtk.actions.save, 'MediaTek, PMTK receivers have no command for this here');
  assert.deepEqual(Object.entries(mtk.actions).filter(([, v]) => v !== 'enabled').map(([k]) => k), ['save']);
  // By hand: Quectel has no restart here; back to the traffic's family with auto.
  await chooseFamily(page, 'pqtm');
  const pqtm = await menuState(page);
  assert.equal(pqtm.family, 'Quectel, PQTM');
  assert.deepEqual(Object.entries(pqtm.actions).filter(([, v]) => v !== 'enabled').map(([k]) => k),
    ['hot-start', 'warm-start', 'cold-start']);
  await chooseFamily(page, 'auto');
  assert.equal((await menuState(page)).family, 'MediaTek, PMTK');
  // A new connect forgets what the traffic said.
  await disconnect(page);
  await connect(page);
  await send(page, frames.ubx(0x01, 0x07, 92, { fill: () => 0 }));
  await page.waitForFunction(() => document.getElementById('receiver-family').textContent === 'u-blox, UBX');
  assert.deepEqual(await written(page), [], 'nothing was written by any of it');
  assert.deepEqual(pageErrors, []);
});

test('what the receiver says of itself (the Receiver pane\'s identity) names the family over the traffic; a choice over both', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page, { baud: 115200 });
  const family = async (name) => {
    await page.waitForFunction((n) => document.getElementById('receiver-family').textContent === n, name);
    return (await menuState(page)).family;
  };
  await send(page, nmea('PMTK011,MTKGPS'));
  assert.equal(await family('MediaTek, PMTK'), 'MediaTek, PMTK');
  // u-blox 8 boot text, no Identify: an older u-blox, whose rate goes as CFG-RATE at once.
  await send(page, nmea('GNTXT,01,01,02,MOD=NEO-M8N-0'), nmea('GNTXT,01,01,02,PROTVER=18.00'));
  assert.equal(await family('u-blox 8 and older, UBX'), 'u-blox 8 and older, UBX');
  assert.deepEqual(await page.evaluate(() => receiverIdentity()),
    { model: 'u-blox NEO-M8N-0', firmware: null, protocol: 18, family: 'ublox' });
  await pick(page, 'rate-5');
  await waitWritten(page, 1);
  assert.deepEqual(await written(page), ['<b5>b<06><08><06><00><c8><00><01><00><01><00><de>j']);
  // A MON-VER of protocol 27 in the traffic: the newer generation.
  await send(page, monVer(['FWVER=HPG 1.13', 'PROTVER=27.11', 'MOD=ZED-F9P']));
  assert.equal(await family('u-blox, UBX'), 'u-blox, UBX');
  await chooseFamily(page, 'pair');
  assert.equal(await family('Airoha, PAIR'), 'Airoha, PAIR');
  await chooseFamily(page, 'auto');
  assert.equal(await family('u-blox, UBX'), 'u-blox, UBX');
  // A new connection forgets the last receiver's identity: the traffic names it again.
  await disconnect(page);
  await connect(page, { baud: 115200 });
  assert.equal(await family('Unknown'), 'Unknown');
  await send(page, nmea('PAIR001,050,0'));
  assert.equal(await family('Airoha, PAIR'), 'Airoha, PAIR');
  assert.deepEqual(pageErrors, []);
});

// A MON-VER payload: software, hardware, then 30-byte extensions.
function monVer(extensions) {
  const field = (text, size) => Array.from({ length: size }, (_, i) => (i < text.length ? text.charCodeAt(i) : 0));
  const payload = [...field('ROM CORE 3.01 (107888)', 30), ...field('00080000', 10), ...extensions.flatMap((e) => field(e, 30))];
  return frames.ubx(0x0A, 0x04, payload.length, { fill: (i) => payload[i] });
}

test('Identify of an unknown receiver asks each family in turn and stops at the first answer', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page);
  await pick(page, 'identify');
  await waitWritten(page, 2);
  await send(page, nmea('PMTK705,AXN_5.1.7_3333,0003,5632,1.0'));
  await waitConsole(page, '--- Receiver: MediaTek AXN_5.1.7_3333, 0003, 5632, 1.0 ---');
  await waitConsole(page, '← PMTK605 answered');
  assert.equal((await menuState(page)).family, 'MediaTek, PMTK');
  await page.waitForTimeout(1500);                     // the next step would have been sent by now
  assert.deepEqual(await written(page), ['<b5>b\\n<04><00><00><0e>4', '$PMTK605*31\\r\\n']);

  // A u-blox answer of protocol 18 makes it an older u-blox.
  await chooseFamily(page, 'ublox');
  await pick(page, 'identify');
  await waitWritten(page, 3);
  await send(page, monVer(['FWVER=SPG 3.01', 'PROTVER=18.00', 'MOD=NEO-M8N-0']));
  await waitConsole(page, '--- Receiver: u-blox NEO-M8N-0, firmware SPG 3.01, protocol 18.00, hardware 00080000 ---');
  await chooseFamily(page, 'auto');
  assert.equal((await menuState(page)).family, 'u-blox 8 and older, UBX');
  assert.deepEqual(pageErrors, []);
});

test('a new update rate is confirmed by the epochs a second; u-blox of unknown generation falls back after a NAK', async () => {
  const { page, pageErrors } = await openPage(browser);
  // At 115200 baud the line carries 10 Hz of these with room to spare: no offer.
  await connect(page, { baud: 115200 });
  await send(page, nmea('PMTK011,MTKGPS'), gga('100000.00'));
  await page.waitForFunction(() => document.getElementById('receiver-family').textContent === 'MediaTek, PMTK');
  await pick(page, 'rate-10');
  await waitWritten(page, 1);
  await send(page, nmea('PMTK001,220,3'));
  // Ten epochs in each second from 10:00:01 on.
  const epochs = [];
  for (let s = 1; s <= 3; s++) for (let k = 0; k < 10; k++) epochs.push(gga(`10000${s}.${k}0`));
  await send(page, ...epochs);
  await waitConsole(page, '--- 10 epochs a second ---');
  assert.deepEqual(await written(page), ['$PMTK220,100*2F\\r\\n']);
  await disconnect(page);

  // u-blox seen only by its frames: CFG-VALSET first, CFG-RATE after the NAK.
  const second = await openPage(browser);
  await connect(second.page, { baud: 115200 });
  await send(second.page, frames.ubx(0x01, 0x07, 92, { fill: () => 0 }));
  await second.page.waitForFunction(() => document.getElementById('receiver-family').textContent === 'u-blox, UBX');
  await pick(second.page, 'rate-5');
  await waitWritten(second.page, 1);
  await send(second.page, frames.ubx(0x05, 0x00, 2, { fill: (i) => [0x06, 0x8A][i] }));
  await waitWritten(second.page, 2);
  const [valset, rate] = await written(second.page);
  assert.ok(valset.startsWith('<b5>b<06><8a>'), valset);
  assert.equal(rate, '<b5>b<06><08><06><00><c8><00><01><00><01><00><de>j');
  assert.equal((await menuState(second.page)).family, 'u-blox 8 and older, UBX');
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(second.pageErrors, []);
});

test('a rate the line cannot carry is offered a faster baud rate first; cancelled, nothing is sent', async () => {
  const { page, pageErrors } = await openPage(browser);
  // The page's clock stands still, so the line's load is what the test set
  // however slowly it runs.
  await setClock(page, 9_000_000);
  await connect(page, { baud: 9600 });
  await chooseFamily(page, 'mtk');
  // 600 bytes a second at one epoch a second: 10 Hz would take 625 % of 9600 baud.
  await page.evaluate(() => {
    const health = linkHealth;
    for (let k = 0; k < 5; k++) health.seconds[k] = { ...newHealthSecond(), index: k, bytes: 600 };
    health.start = pageClock() - 5500;
    receiverState.epochs.rate = 1;
  });
  await pick(page, 'rate-10');
  await page.waitForFunction(() => document.getElementById('receiver-confirm').open);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('receiver-confirm-text').textContent,
    document.getElementById('receiverConfirmBtn').textContent]),
  ['At 10 Hz the data would take about 625 % of the line at 9600 baud. Raise the baud rate to 115200 first?', 'Raise to 115200 first']);
  await page.click('#receiverCancelBtn');
  await page.waitForFunction(() => !document.getElementById('receiver-confirm').open);
  await nextFrame(page);
  assert.deepEqual(await written(page), []);
  assert.deepEqual(pageErrors, []);
});

for (const [mode, open] of MODES.slice(1)) {
  test(`the baud switch reopens the same port at the new rate and keeps everything, or goes back without data, ${mode}`, async () => {
    const { page, pageErrors } = await open();
    await connect(page, { baud: 9600 });
    await chooseFamily(page, 'mtk');
    await send(page, gga('120000.00'), nmea('GPGSV,1,1,01,07,40,083,41'));
    await page.waitForFunction(() => document.getElementById('ui-sats').textContent === '8');
    const before = await page.evaluate(() => ({ connected: linkHealth.connected, ports: window.__fakeSerial.ports.length }));
    await page.evaluate(() => { window.__fakeSerial.log.length = 0; });

    await pick(page, 'baud-115200');
    await page.waitForFunction(() => window.__fakeSerial.log.includes('open 115200'));
    await send(page, gga('120001.00'), gga('120002.00'));
    await waitConsole(page, '--- Now at 115200 baud ---');
    const after = await page.evaluate(async () => {
      await window.__drawn();
      return {
        baud: document.getElementById('baudrate').value, lineRate: linkHealth.baudRate, connected: linkHealth.connected,
        ports: window.__fakeSerial.ports.length, button: document.getElementById('connectBtn').textContent,
        log: window.__fakeSerial.log.filter((l) => !l.startsWith('warn')),
      };
    });
    assert.deepEqual(after, {
      baud: '115200', lineRate: 115200, connected: before.connected, ports: before.ports, button: 'Disconnect',
      log: ['write $PMTK251,115200*1F\\r\\n', 'stream cancelled', 'close', 'open 115200'],
    });
    const text = await consoleText(page);
    assert.ok(text.startsWith('--- Connected at 9600 Baud ---'), 'the console goes on, no new banner');
    assert.ok(text.includes('$GPGGA,120000.00') && text.includes('--- Switching to 115200 baud ---\n→ $PMTK251,115200*1F'), text);
    assert.equal((await page.evaluate(() => document.querySelectorAll('.bar-wrapper').length)), 1, 'the chart keeps its bars');
    // The acknowledgement at the old rate may be lost with the reopen (here
    // it never came): the data at the new rate answered, so past the reply
    // window no "No reply" line follows.
    await page.waitForTimeout(2000);
    assert.ok(!(await consoleText(page)).includes('--- No reply'), await consoleText(page));

    // No data at the new rate: back at the old one, and data flows again.
    await page.evaluate(() => { window.__fakeSerial.log.length = 0; });
    await pick(page, 'baud-38400');
    await waitConsole(page, '--- No data at 38400 baud; back at 115200 ---');
    await send(page, gga('120009.00'));
    await page.waitForFunction(() => document.getElementById('ui-time').textContent === '12:00:09 UTC');
    const fallback = await page.evaluate(() => ({
      baud: document.getElementById('baudrate').value, lineRate: linkHealth.baudRate,
      opens: window.__fakeSerial.log.filter((l) => l.startsWith('open')),
    }));
    assert.deepEqual(fallback, { baud: '115200', lineRate: 115200, opens: ['open 38400', 'open 115200'] });
    if (mode === 'in the Windows program') {
      await page.click('#saveLogBtn');
      await page.waitForFunction(() => window.__bridge.requests.some((r) => r.name === 'save_log'));
      const saved = Buffer.from(await savedBytes(page)).toString('latin1');
      assert.ok(saved.startsWith('$GPGGA,120000.00') && saved.includes('$GPGGA,120009.00'), 'Save Log keeps the bytes from before the switch');
    }
    assert.deepEqual(pageErrors, []);
  });
}

test('a cold start asks first, then times the first fix; it replaces the card\'s time to first fix', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page);
  await chooseFamily(page, 'mtk');
  await send(page, gga('080000.00'));
  await waitConsole(page, '$GPGGA,080000.00');
  await pick(page, 'cold-start');
  await page.waitForFunction(() => document.getElementById('receiver-confirm').open);
  assert.equal(await page.evaluate(() => document.getElementById('receiver-confirm-text').textContent),
    'The receiver forgets its almanac, ephemeris and position; the first fix can take a minute or more');
  await page.click('#receiverCancelBtn');
  await nextFrame(page);
  assert.deepEqual(await written(page), []);

  // The page's clock from here on is the test's (ahead of the real one, so
  // that Link Health's seconds go on).
  const t0 = Math.ceil(await page.evaluate(() => performance.now())) + 1000;
  await setClock(page, t0);
  await pick(page, 'cold-start');
  await page.waitForFunction(() => document.getElementById('receiver-confirm').open);
  // The write takes 0.4 s: the receiver has the command before the page
  // hears the write is done, and its time to first fix counts from then.
  await page.evaluate((t) => {
    const written = window.__fakeSerial.port.written;
    const push = written.push.bind(written);
    written.push = (bytes) => { window.__now = t; return push(bytes); };
  }, t0 + 400);
  await page.click('#receiverConfirmBtn');
  await waitWritten(page, 1);
  // The epoch in flight still has its fix; then none; the first fix 27.4 s on.
  await send(page, gga('080001.00'));
  await waitConsole(page, '$GPGGA,080001.00');
  await page.evaluate((t) => { window.__now = t; }, t0 + 2000);
  await send(page, gga('080002.00', false));
  await page.evaluate((t) => { window.__now = t; }, t0 + 27400);
  await send(page, gga('080028.00'));
  await waitConsole(page, '--- Cold start: first fix after 27.4 s ---');
  await page.evaluate(() => updateLinkHealth());
  await nextFrame(page);
  assert.equal(await page.evaluate(() => document.getElementById('health-ttff').textContent), '27.4 s after a cold start');
  assert.deepEqual(await written(page), ['$PMTK103*30\\r\\n']);
  const lines = (await consoleText(page)).split('\n');
  assert.equal(lines.filter((l) => l.startsWith('--- Cold start')).length, 1);
  assert.deepEqual(pageErrors, []);
});

test('saving asks for confirmation and sends the family\'s save command only then', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page);
  await chooseFamily(page, 'ublox');
  await pick(page, 'save');
  await page.waitForFunction(() => document.getElementById('receiver-confirm').open);
  assert.equal(await page.evaluate(() => document.getElementById('receiver-confirm-text').textContent),
    'Keep the receiver\'s current settings at every power-up?');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('receiver-confirm').open);
  await nextFrame(page);
  assert.deepEqual(await written(page), []);
  await pick(page, 'save');
  await page.waitForFunction(() => document.getElementById('receiver-confirm').open);
  await page.click('#receiverConfirmBtn');
  await waitWritten(page, 1);
  await send(page, frames.ubx(0x05, 0x01, 2, { fill: (i) => [0x06, 0x09][i] }));
  await waitConsole(page, '← CFG-CFG acknowledged');
  assert.deepEqual(await sentSpans(page), ['→ [UBX CFG-CFG · 21 bytes]']);
  assert.deepEqual(pageErrors, []);
});
