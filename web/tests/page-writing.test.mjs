// Writing to the port is the user's act alone: the page writes nothing on its
// own (no probe at connect, no keep-alive, nothing on Force Signal or on
// disconnect), and a command's bytes go out as one write.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, disconnect, send, serialLog, nmea } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the page never writes to the port on its own', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page, { baud: 9600 });
  await send(page, nmea('GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,'),
    nmea('GPGSV,1,1,02,01,40,083,41,02,17,308,35'));
  await page.waitForFunction(() => document.getElementById('ui-sats').textContent === '8');
  await page.click('#restartBtn');
  await page.waitForFunction(() => window.__fakeSerial.log.filter((l) => l.startsWith('setSignals')).length >= 4);
  await disconnect(page);
  const port = await page.evaluate(() => ({
    written: window.__fakeSerial.port.written, looks: window.__fakeSerial.port.writableLooks,
  }));
  assert.deepEqual(port, { written: [], looks: 0 });
  assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('write')), []);
  assert.deepEqual(pageErrors, []);
});

test('a command built by the page goes out as one write of its bytes', async () => {
  const { page } = await openPage(browser);
  await connect(page, { baud: 9600 });
  const written = await page.evaluate(async () => {
    const writer = window.__fakeSerial.port.writable.getWriter();
    for (const command of [RECEIVER_FAMILIES.mtk.identify(), parseCommandInput('UBX 0A 04')]) {
      await writer.write(command.bytes);
    }
    writer.releaseLock();
    return window.__fakeSerial.port.written;
  });
  assert.deepEqual(written, [
    [...Buffer.from('$PMTK605*31\r\n')],
    [0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34],
  ]);
  assert.deepEqual((await serialLog(page)).filter((l) => l.startsWith('write')),
    ['write $PMTK605*31\\r\\n', 'write <b5>b\\n<04><00><00><0e>4']);
  // The page's own checksum check is still the one its scripts share.
  assert.equal(await page.evaluate(() => nmeaChecksum('$PMTK605*31') === CHECKSUM_OK), true);
});
