// The Receiver pane in the Satellites view, fed through the stand-in port,
// the frame finder and the read loop: every line hidden until something fed
// it, then filled from NMEA sentences, UBX frames and RTCM frames; receiver
// strings shown as text, never as markup; the jamming baseline's button; a
// new connection starts the pane afresh. In a plain page, in the Linux
// program's page and in the Windows program's (the engine's serial).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, nmea, setClock, nextFrame,
} from './harness/page.mjs';
import { openInProgram } from './harness/program.mjs';
import { bytesOf } from './harness/frames.mjs';
import { navPvt, monVer, monRf, rtcm1005, msm } from './harness/receiver-frames.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 5_000_000;
const LINES = ['receiver-identity', 'pvt-position', 'pvt-accuracy', 'pvt-solution', 'rf-antenna', 'rf-jamming',
  'rf-agc', 'rf-noise', 'rtcm-base', 'rtcm-messages'];

// The lines shown, by id, with their text; whether the pane says it has
// nothing yet, whether the baseline button shows, and the pane's elements
// other than its lines, heading, button and placeholder (markup from a
// receiver string would add some).
function pane(page) {
  return page.evaluate(async (ids) => {
    await window.__drawn();
    const seen = (e) => e.getClientRects().length > 0;
    const root = document.getElementById('receiver-pane');
    const shown = {};
    for (const id of ids) {
      const e = document.getElementById(id);
      if (seen(e)) shown[id] = e.textContent;
    }
    return {
      shown,
      empty: [...root.querySelectorAll('.receiver-empty')].some(seen),
      button: seen(document.getElementById('rfBaselineBtn')),
      elements: root.querySelectorAll('*').length,
    };
  }, LINES);
}

const MODES = [
  ['in a browser', () => openPage(browser)],
  ['in the Linux program', () => openInProgram(browser, { hostSerial: true })],
  ['in the Windows program', () => openInProgram(browser, { hostSerial: false })],
];

for (const [mode, open] of MODES) {
  test(`the Receiver pane fills from NMEA, UBX and RTCM, ${mode}`, async () => {
    const { page, pageErrors } = await open();
    await setClock(page, T0);
    await connect(page, { baud: 115200 });
    await page.click('#satellitesBtn');
    const fresh = await pane(page);
    assert.deepEqual(fresh.shown, {}, 'every line hidden until fed');
    assert.equal(fresh.empty, true);
    assert.equal(fresh.button, false);

    // NMEA: boot text (a module name with markup in it), the fix, GST.
    await send(page, [
      nmea('GNTXT,01,01,02,u-blox AG - www.u-blox.com'), nmea('GNTXT,01,01,02,HW UBX-M8030 00080000'),
      nmea('GNTXT,01,01,02,FWVER=SPG 3.01'), nmea('GNTXT,01,01,02,PROTVER=18.00'),
      nmea('GNTXT,01,01,02,MOD=<b>NEO</b>-M8N'), nmea('GNTXT,01,01,02,ANTSTATUS=OPEN'),
      nmea('GNGGA,120000.00,5222.27224,N,00453.71302,E,4,12,0.6,12.4,M,46.9,M,1.0,0042'),
      nmea('GNRMC,120000.00,A,5222.27224,N,00453.71302,E,11.2,213.4,181226,,,R'),
      nmea('GNGST,120000.00,1.2,0.9,0.7,45.0,0.6,0.5,1.1'),
    ].join(''));
    const fromNmea = await pane(page);
    assert.deepEqual(fromNmea.shown, {
      'receiver-identity': 'u-blox <b>NEO</b>-M8N · FW SPG 3.01 · PROTVER 18.00',
      'pvt-position': '52.3712040° N 4.8952170° E · 12.4 m above MSL · course 213.4°',
      'pvt-accuracy': 'σ lat 0.6 m · σ lon 0.5 m · σ alt 1.1 m (GST)',
      'pvt-solution': 'RTK fixed',
      'rf-antenna': 'Antenna open circuit',
    });
    assert.equal(fromNmea.empty, false);
    assert.equal(fromNmea.elements, fresh.elements, 'the receiver\'s markup is text');
    assert.deepEqual(await page.evaluate(() => receiverIdentity()),
      { model: 'u-blox <b>NEO</b>-M8N', firmware: 'SPG 3.01', protocol: 18, family: 'ublox' });

    // UBX: NAV-PVT takes over from the sentences, MON-VER names the
    // receiver, MON-RF tells the RF front end's state.
    await send(page, bytesOf(
      navPvt({ lat: 52.3712, lon: 4.8952, heightMsl: 10.2, heightEllipsoid: 57.1, speed: 0.02, carrier: 'float', hAcc: 0.04, vAcc: 0.06 }),
      monVer('ROM CORE 3.01 (107888)', '00080000', ['FWVER=HPG 1.13', 'PROTVER=27.12', 'MOD=ZED-F9P']),
      monRf({ antenna: 'OK', noise: 98, agc: 5160, jamming: 12 }),
    ));
    const fromUbx = await pane(page);
    assert.deepEqual(fromUbx.shown, {
      'receiver-identity': 'u-blox ZED-F9P · FW HPG 1.13 · PROTVER 27.12',
      'pvt-position': '52.3712000° N 4.8952000° E · 10.2 m above MSL',
      'pvt-accuracy': '±0.04 m horizontal · ±0.06 m vertical (receiver\'s estimate)',
      'pvt-solution': 'RTK float',
      'rf-antenna': 'Antenna OK',
      'rf-jamming': 'Jamming indicator 12 of 255 · baseline 12',
      'rf-agc': 'AGC 63 %',
      'rf-noise': 'Noise 98 per ms',
    });
    assert.equal(fromUbx.button, true);

    // RTCM: the base station 681 m east, 1077 every second.
    await send(page, bytesOf(rtcm1005(2101, 52.3712, 4.9052, 57.1), msm(1077, 18)));
    await setClock(page, T0 + 1000);
    await send(page, bytesOf(msm(1077, 18)));
    const fromRtcm = await pane(page);
    assert.equal(fromRtcm.shown['rtcm-base'], 'Base station 2101 · 52.3712° N 4.9052° E · 57.1 m · 681 m away');
    assert.equal(fromRtcm.shown['rtcm-messages'], '1005 once, 1 s ago · 1077 1/s (18 sats)');
    // Silence: the pane's own second timer brings "stopped" without
    // anything received.
    await setClock(page, T0 + 7000);
    await page.waitForFunction(() => document.getElementById('rtcm-messages').textContent.includes('1077 stopped 6 s ago'));

    // After the first minute, a jammer; the button takes the last minute's
    // median (the jammer's alone) as the baseline.
    await setClock(page, T0 + 61_000);
    await send(page, bytesOf(monRf({ antenna: 'OK', noise: 120, agc: 2048, jamming: 60 })));
    assert.equal((await pane(page)).shown['rf-jamming'], 'Jamming indicator 60 of 255 · baseline 12');
    await page.click('#rfBaselineBtn');
    assert.equal((await pane(page)).shown['rf-jamming'], 'Jamming indicator 60 of 255 · baseline 60');

    // A new connection starts the pane afresh, before any data comes.
    await disconnect(page);
    await setClock(page, T0 + 100_000);
    await connect(page, { baud: 115200 });
    assert.deepEqual((await pane(page)).shown, {});
    await send(page, nmea('GPGGA,120000.00,5222.27224,N,00453.71302,E,1,08,0.9,12.4,M,46.9,M,,'));
    assert.deepEqual((await pane(page)).shown, {
      'pvt-position': '52.3712040° N 4.8952170° E · 12.4 m above MSL', 'pvt-solution': 'GNSS',
    });
    assert.deepEqual(await page.evaluate(() => receiverIdentity()), { model: null, firmware: null, protocol: null, family: null });
    await nextFrame(page);
    assert.deepEqual(pageErrors, []);
  });
}

test('fed while the view is closed, the pane shows everything once it opens', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page, { baud: 115200 });
  await send(page, nmea('PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,') + nmea('GPTXT,01,01,02,ANTENNA SHORT'));
  await nextFrame(page);
  await page.click('#satellitesBtn');
  assert.deepEqual((await pane(page)).shown, {
    'receiver-identity': 'QUECTEL-L70 · AXN_2.51_3339_19071200', 'rf-antenna': 'Antenna short circuit',
  });
  assert.deepEqual(pageErrors, []);
});
