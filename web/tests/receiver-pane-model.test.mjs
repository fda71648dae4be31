// The Receiver pane's model in a bare context (no DOM, no window), run after
// the decoders it uses as the page loads them: frames built field by field
// and sentences in, the pane's line texts and the receiver's identity out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runParts } from './harness/page-script.mjs';
import {
  ubxFrame, navPvt, monVer, monRf, monHw, rtcm1005, msm, rtcmOther,
} from './harness/receiver-frames.mjs';

const { createReceiverModel } = runParts(
  ['binary-frames.js', 'ubx-decode.js', 'rtcm-decode.js', 'Page helpers', 'Receiver pane: model'],
  ['createReceiverModel'], { TextDecoder });

// "$" + body + "*" + the checksum.
function nmea(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i++) sum ^= body.charCodeAt(i);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}`;
}

// Feeds [input, now] pairs: a string is a sentence body, an array a frame.
function modelAfter(inputs, connectedAt = 0) {
  const model = createReceiverModel();
  model.reset(connectedAt);
  for (const [input, now] of inputs) {
    if (typeof input === 'string') model.feedSentence(nmea(input), now);
    else model.feedFrame(Uint8Array.from(input), now);
  }
  return model;
}

const at = (now, ...inputs) => inputs.map((input) => [input, now]);
const texts = (model, now) => ({ ...model.texts(now) });

const NOTHING = {
  identity: null, position: null, accuracy: null, solution: null, antenna: null,
  jamming: null, agc: null, noise: null, base: null, messages: null,
};

test('identity from MON-VER, u-blox boot text and the other makers\' replies', async (t) => {
  const rows = [
    ['MON-VER, extensions "KEY=value"',
      [monVer('ROM CORE 3.01 (107888)', '00080000', ['FWVER=SPG 3.01', 'PROTVER=18.00', 'MOD=NEO-M8N-0', 'GPS;GLO;GAL;BDS'])],
      'u-blox NEO-M8N-0 · FW SPG 3.01 · PROTVER 18.00', { model: 'u-blox NEO-M8N-0', firmware: 'SPG 3.01', protocol: 18, family: 'ublox' }],
    ['MON-VER, older extensions "KEY value": the firmware is the software version',
      [monVer('2.01 (75331)', '00080000', ['PROTVER 16.00', 'MOD LEA-M8F-0', 'GPS;SBAS;GLO;QZSS'])],
      'u-blox LEA-M8F-0 · FW 2.01 (75331) · PROTVER 16.00', { model: 'u-blox LEA-M8F-0', firmware: '2.01 (75331)', protocol: 16, family: 'ublox' }],
    ['MON-VER without a module: the hardware version',
      [monVer('1.00 (59842)', '00070000', ['PROTVER 14.00'])],
      'u-blox HW 00070000 · FW 1.00 (59842) · PROTVER 14.00', { model: 'u-blox HW 00070000', firmware: '1.00 (59842)', protocol: 14, family: 'ublox' }],
    ['MON-VER with bytes that are no text: replaced',
      [monVer('ROM\x01CORE', '0008\xff000', ['FWVER=S<b>G\x7f', 'PROTVER=abc'])],
      'u-blox HW 0008\uFFFD000 · FW S<b>G\uFFFD · PROTVER abc', { model: 'u-blox HW 0008\uFFFD000', firmware: 'S<b>G\uFFFD', protocol: null, family: 'ublox' }],
    ['u-blox 8 boot text, one piece a line',
      ['GNTXT,01,01,02,u-blox AG - www.u-blox.com', 'GNTXT,01,01,02,HW UBX-M8030 00080000', 'GNTXT,01,01,02,ROM CORE 3.01 (107888)',
        'GNTXT,01,01,02,FWVER=SPG 3.01', 'GNTXT,01,01,02,PROTVER=18.00', 'GNTXT,01,01,02,MOD=NEO-M8N-0', 'GNTXT,01,01,02,GPS;GLO;GAL;BDS'],
      'u-blox NEO-M8N-0 · FW SPG 3.01 · PROTVER 18.00', { model: 'u-blox NEO-M8N-0', firmware: 'SPG 3.01', protocol: 18, family: 'ublox' }],
    ['u-blox 7 boot text: the chip, the ROM core without its date',
      ['GPTXT,01,01,02,HW  UBX-G70xx   00070000 ', 'GPTXT,01,01,02,ROM CORE 1.00 (59842) Jun 27 2012 17:43:52', 'GPTXT,01,01,02,PROTVER 14.00'],
      'u-blox UBX-G70xx · FW 1.00 (59842) · PROTVER 14.00', { model: 'u-blox UBX-G70xx', firmware: '1.00 (59842)', protocol: 14, family: 'ublox' }],
    ['PMTK705: model and release',
      ['PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,'],
      'QUECTEL-L70 · AXN_2.51_3339_19071200', { model: 'QUECTEL-L70', firmware: 'AXN_2.51_3339_19071200', protocol: null, family: 'mtk' }],
    ['PMTK705 with a control character in the model',
      ['PMTK705,AXN_5.1.7_3333_19020118,0027,SIM\x07MTK,1.0'],
      'SIM\uFFFDMTK · AXN_5.1.7_3333_19020118', { model: 'SIM\uFFFDMTK', firmware: 'AXN_5.1.7_3333_19020118', protocol: null, family: 'mtk' }],
    ['PQTMVERNO: the module from the version, the build date',
      ['PQTMVERNO,LC29HDANR11A03S_RSA,2023/05/24,18:01:45'],
      'Quectel LC29H · LC29HDANR11A03S_RSA (2023/05/24 18:01:45)',
      { model: 'Quectel LC29H', firmware: 'LC29HDANR11A03S_RSA (2023/05/24 18:01:45)', protocol: null, family: 'pqtm' }],
    ['PAIR021: the chip from the firmware',
      ['PAIR021,AG3352Q_V2.5.0.AG3352_20230420,S,N,fe9a803,2304201800,2b7,2,,,d5ae0a6d'],
      'AG3352Q · AG3352Q_V2.5.0.AG3352_20230420', { model: 'AG3352Q', firmware: 'AG3352Q_V2.5.0.AG3352_20230420', protocol: null, family: 'pair' }],
    ['a later reply replaces what an earlier one said',
      ['PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,', monVer('ROM CORE 3.01 (107888)', '00080000', ['FWVER=SPG 3.01', 'PROTVER=18.00', 'MOD=NEO-M8N-0'])],
      'u-blox NEO-M8N-0 · FW SPG 3.01 · PROTVER 18.00', { model: 'u-blox NEO-M8N-0', firmware: 'SPG 3.01', protocol: 18, family: 'ublox' }],
    ['PQTMVERNO answering an error, and an empty PAIR021: nothing',
      ['PQTMVERNO,ERROR,1', 'PAIR021,,S'], null, { model: null, firmware: null, protocol: null, family: null }],
  ];
  for (const [name, inputs, text, identity] of rows) {
    await t.test(name, () => {
      const model = modelAfter(at(1000, ...inputs));
      assert.equal(model.texts(1000).identity, text);
      assert.deepEqual({ ...model.identity() }, identity);
    });
  }
});

test('the identity\'s revision moves when the receiver says who it is, and at a reset, not with other lines', () => {
  const model = createReceiverModel();
  model.reset(0);
  const revision = () => model.identityRevision();
  const seen = [revision()];
  const feed = (...bodies) => { for (const body of bodies) model.feedSentence(nmea(body), 10); seen.push(revision()); };
  feed('GPGGA,120000.00,5222.27224,N,00453.71302,E,1,08,0.9,12.4,M,46.9,M,,', 'GPTXT,01,01,02,ANTSTATUS=OK', 'PAIR021,,S');
  feed('GNTXT,01,01,02,PROTVER=18.00');
  feed('PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,');
  model.reset(20);
  seen.push(revision());
  assert.equal(seen[1], seen[0], 'a fix, the antenna and an empty reply are no identity');
  assert.equal(new Set(seen.slice(1)).size, 4, `${seen}`);
  assert.equal(model.identity().family, null);
});

test('a sentence whose checksum fails, and garbage, change nothing', () => {
  const model = createReceiverModel();
  model.reset(0);
  const bad = [
    '$PMTK705,AXN_2.51_3339_19071200,0000,QUECTEL-L70,*00', '$GPTXT,01,01,02,ANTSTATUS=OPEN*00',
    '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*00',
    '$GPGGA', '$GPTXT', '$GPTXT,01,01', '$PMTK705', '$PAIR021', '$', '', '$GPRMC,,V,,,,,,,,,,N', '$GPGST,1,2,3',
    `$GPGGA,${'9'.repeat(5000)}`, nmea('GPGGA,1,xx,N,yy,E,x'), nmea('GPRMC,1,A,5221.x,N,00453.7,E,,,'),
  ];
  for (const sentence of bad) model.feedSentence(sentence, 10);
  for (const frame of [[0xB5, 0x62, 0x0A, 0x04, 0x05, 0, 1, 2, 3, 4, 5, 0, 0], [0xD3, 0, 0, 0, 0, 0], [1, 2, 3], []]) {
    model.feedFrame(Uint8Array.from(frame), 10);
  }
  // A malformed MON-VER (a length no extension fits) is left out whole.
  model.feedFrame(Uint8Array.from(ubxFrame(0x0A, 0x04, 45, [[0, 'text', 'ROM CORE 3.01', 30], [40, 'text', 'MOD=X', 5]])), 10);
  assert.deepEqual(texts(model, 10), NOTHING);
  assert.deepEqual({ ...model.identity() }, { model: null, firmware: null, protocol: null, family: null });
});

test('position, accuracy and solution from NAV-PVT, or from GGA, RMC and GST', async (t) => {
  const GGA = 'GPGGA,120000.00,5222.27224,N,00453.71302,E,1,08,0.9,12.4,M,46.9,M,,';
  const RMC = 'GPRMC,120000.00,A,5222.27224,N,00453.71302,E,11.2,213.4,181226,,,A';
  const GST = 'GPGST,120000.00,1.2,0.9,0.7,45.0,0.6,0.5,1.1';
  const rows = [
    ['NAV-PVT moving', at(0, navPvt({ speed: 5, heading: 213.4 })), 0, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL · course 213.4°',
      accuracy: '±0.8 m horizontal · ±1.2 m vertical (receiver\'s estimate)', solution: 'GNSS',
    }],
    ['NAV-PVT standing still: no course', at(0, navPvt({ speed: 0.03, heading: 97 })), 0, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL',
      accuracy: '±0.8 m horizontal · ±1.2 m vertical (receiver\'s estimate)', solution: 'GNSS',
    }],
    ['NAV-PVT without a fix: no position, no accuracy', at(0, navPvt({ fixType: 0, fixOk: false, lat: 0, lon: 0 })), 0,
      { position: null, accuracy: null, solution: 'No fix' }],
    ['GGA and RMC, as people copy it into a map', at(0, GGA, RMC), 0, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL · course 213.4°', accuracy: null, solution: 'GNSS',
    }],
    ['GGA south and west, below sea level; RMC without a course', at(0,
      'GNGGA,1,3351.0000,S,15112.0000,W,2,08,0.9,-3.24,M,20.0,M,,', 'GNRMC,1,A,3351.0000,S,15112.0000,W,0.01,,181226,,,D'), 0, {
      position: '33.8500000° S 151.2000000° W · 3.2 m below MSL', accuracy: null, solution: 'DGNSS',
    }],
    ['RMC alone: no height', at(0, RMC), 0, { position: '52.3712040° N 4.8952170° E · course 213.4°', accuracy: null, solution: null }],
    ['GST', at(0, GGA, GST), 0, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL', accuracy: 'σ lat 0.6 m · σ lon 0.5 m · σ alt 1.1 m (GST)', solution: 'GNSS',
    }],
    ['RTK: centimetres', at(0, navPvt({ carrier: 'fixed', hAcc: 0.014, vAcc: 0.094 }), 'GPGST,1,0.02,0.01,0.01,0,0.012,0.011,0.1'), 0, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL',
      accuracy: '±0.01 m horizontal · ±0.09 m vertical (receiver\'s estimate)', solution: 'RTK fixed',
    }],
    ['GST in centimetres', at(0, 'GPGST,1,0.02,0.01,0.01,0,0.012,0.011,0.1'), 0, {
      position: null, accuracy: 'σ lat 0.01 m · σ lon 0.01 m · σ alt 0.1 m (GST)', solution: null,
    }],
    ['NAV-PVT takes over while fresh', [...at(0, navPvt({ lat: 1.5, lon: 2.5, heightMsl: 3 })), ...at(1500, GGA, GST)], 2000, {
      position: '1.5000000° N 2.5000000° E · 3.0 m above MSL',
      accuracy: '±0.8 m horizontal · ±1.2 m vertical (receiver\'s estimate)', solution: 'GNSS',
    }],
    ['after 2 s without one, GGA and GST again', [...at(0, navPvt({ lat: 1.5, lon: 2.5, heightMsl: 3, carrier: 'fixed' })), ...at(2500, GGA, GST)], 2500, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL', accuracy: 'σ lat 0.6 m · σ lon 0.5 m · σ alt 1.1 m (GST)', solution: 'GNSS',
    }],
    ['a stale NAV-PVT still shows when nothing else came', at(0, navPvt()), 60000, {
      position: '52.3712040° N 4.8952170° E · 12.4 m above MSL',
      accuracy: '±0.8 m horizontal · ±1.2 m vertical (receiver\'s estimate)', solution: 'GNSS',
    }],
  ];
  for (const [name, inputs, now, expected] of rows) {
    await t.test(name, () => {
      const { position, accuracy, solution } = modelAfter(inputs).texts(now);
      assert.deepEqual({ position, accuracy, solution }, expected);
    });
  }
});

test('solution names', async (t) => {
  const rows = [
    [navPvt({ carrier: 'fixed', diff: true }), 'RTK fixed'],
    [navPvt({ carrier: 'float', diff: true }), 'RTK float'],
    [navPvt({ diff: true }), 'DGNSS'],
    [navPvt({ fixType: 2 }), 'GNSS'],
    [navPvt({ fixType: 4 }), 'GNSS'],
    [navPvt({ fixType: 1 }), 'Dead reckoning'],
    [navPvt({ fixType: 3, fixOk: false }), 'No fix'],
    [navPvt({ fixType: 5 }), 'No fix'],
    ['GPGGA,1,,,,,0,00,99.99,,,,,,', 'No fix'],
    ['GPGGA,1,5222.27224,N,00453.71302,E,1,08,0.9,12.4,M,46.9,M,,', 'GNSS'],
    ['GPGGA,1,5222.27224,N,00453.71302,E,2,08,0.9,12.4,M,46.9,M,,', 'DGNSS'],
    ['GPGGA,1,5222.27224,N,00453.71302,E,4,08,0.9,12.4,M,46.9,M,,', 'RTK fixed'],
    ['GPGGA,1,5222.27224,N,00453.71302,E,5,08,0.9,12.4,M,46.9,M,,', 'RTK float'],
    ['GPGGA,1,5222.27224,N,00453.71302,E,6,08,0.9,12.4,M,46.9,M,,', 'Dead reckoning'],
  ];
  for (const [input, name] of rows) {
    await t.test(name, () => assert.equal(modelAfter(at(0, input)).texts(0).solution, name));
  }
});

test('antenna, AGC and noise from MON-RF, MON-HW and the boot text', async (t) => {
  const rows = [
    ['MON-RF, antenna OK', [monRf({ antenna: 'OK', noise: 98, agc: 5160, jamming: 12 })],
      { antenna: 'Antenna OK', agc: 'AGC 63 %', noise: 'Noise 98 per ms' }],
    ['MON-RF, open circuit', [monRf({ antenna: 'OPEN', noise: 82, agc: 8191, jamming: 0 })],
      { antenna: 'Antenna open circuit', agc: 'AGC 100 %', noise: 'Noise 82 per ms' }],
    ['MON-RF, two blocks: the first one\'s figures, the worse antenna', [monRf(
      { antenna: 'OK', noise: 90, agc: 0, jamming: 3 }, { antenna: 'SHORT', noise: 120, agc: 4000, jamming: 40 })],
    { antenna: 'Antenna short circuit', agc: 'AGC 0 %', noise: 'Noise 90 per ms' }],
    ['MON-HW, short circuit', [monHw({ antenna: 'SHORT', noise: 110, agc: 2048, jamming: 30 })],
      { antenna: 'Antenna short circuit', agc: 'AGC 25 %', noise: 'Noise 110 per ms' }],
    ['MON-HW, no supervisor', [monHw({ antenna: 'DONTKNOW', noise: 110, agc: 2048, jamming: 30 })],
      { antenna: 'Antenna status unknown', agc: 'AGC 25 %', noise: 'Noise 110 per ms' }],
    ['$GxTXT ANTSTATUS=OPEN', ['GNTXT,01,01,02,ANTSTATUS=OPEN'], { antenna: 'Antenna open circuit', agc: null, noise: null }],
    ['$GxTXT ANTSTATUS=SHORT after OK', ['GPTXT,01,01,02,ANTSTATUS=OK', 'GPTXT,01,01,02,ANTSTATUS=SHORT'],
      { antenna: 'Antenna short circuit', agc: null, noise: null }],
    ['"ANTENNA OPEN"', ['GPTXT,01,01,02,ANTENNA OPEN'], { antenna: 'Antenna open circuit', agc: null, noise: null }],
    ['"ANTENNA OK" after a MON-RF open circuit', [monRf({ antenna: 'OPEN', noise: 82, agc: 4096, jamming: 0 }), 'GPTXT,01,01,02,ANTENNA OK'],
      { antenna: 'Antenna OK', agc: 'AGC 50 %', noise: 'Noise 82 per ms' }],
  ];
  for (const [name, inputs, expected] of rows) {
    await t.test(name, () => {
      const { antenna, agc, noise } = modelAfter(at(0, ...inputs)).texts(0);
      assert.deepEqual({ antenna, agc, noise }, expected);
    });
  }
});

test('jamming: the baseline is the median of the first 60 s after connect; the button takes the last 60 s\' median', () => {
  const rf = (jamming) => monRf({ antenna: 'OK', noise: 90, agc: 4000, jamming });
  const connected = 100_000;
  const model = createReceiverModel();
  model.reset(connected);
  const feed = (seconds, jamming) => model.feedFrame(Uint8Array.from(rf(jamming)), connected + seconds * 1000);
  feed(0, 9);
  assert.equal(model.texts(connected).jamming, 'Jamming indicator 9 of 255 · baseline 9');
  feed(5, 8);
  assert.equal(model.texts(connected + 5000).jamming, 'Jamming indicator 8 of 255 · baseline 8.5', 'two values: their mean');
  // The first minute, every 5 s: 9, 8 up to 25 s, 12 from 30 s to 55 s.
  for (let s = 10; s < 60; s += 5) feed(s, s < 30 ? 8 : 12);
  assert.equal(model.texts(connected + 55_000).jamming, 'Jamming indicator 12 of 255 · baseline 10.5');
  // A rising jammer from 60 s on (a fifth of the second): the baseline stays.
  for (let s = 60; s <= 180; s += 5) feed(s, s / 5);
  assert.equal(model.texts(connected + 180_000).jamming, 'Jamming indicator 36 of 255 · baseline 10.5');
  // The button: the median of the last 60 s, 25 to 36 from 125 s to 180 s.
  assert.equal(model.takeJammingBaseline(connected + 180_000), true);
  assert.equal(model.texts(connected + 180_000).jamming, 'Jamming indicator 36 of 255 · baseline 30.5');
  feed(185, 12);
  assert.equal(model.texts(connected + 185_000).jamming, 'Jamming indicator 12 of 255 · baseline 30.5');
  // A new connection starts again.
  model.reset(connected + 200_000);
  assert.equal(model.texts(connected + 200_000).jamming, null);
  assert.equal(model.takeJammingBaseline(connected + 200_000), false, 'nothing to take');
});

test('the base station from 1005, with its distance to the current position', () => {
  const base = rtcm1005(0, 52.3712, 4.8952, 12.4);
  let model = modelAfter(at(0, base));
  assert.equal(model.texts(0).base, 'Base station 0 · 52.3712° N 4.8952° E · 12.4 m');
  // 0.0288° of latitude north at 52.37°: 3.2 km on the ground.
  model = modelAfter(at(0, base, navPvt({ lat: 52.4000, lon: 4.8952, heightEllipsoid: 12.4 })));
  assert.equal(model.texts(0).base, 'Base station 0 · 52.3712° N 4.8952° E · 12.4 m · 3.2 km away');
  // From GGA: its height above the ellipsoid is altitude plus separation.
  model = modelAfter(at(0, rtcm1005(4095, -33.85, -151.2, 40), 'GPGGA,1,3351.0000,S,15112.0000,W,1,08,0.9,20.0,M,20.0,M,,'));
  assert.equal(model.texts(0).base, 'Base station 4095 · 33.8500° S 151.2000° W · 40.0 m · 0.0 m away');
  model = modelAfter(at(0, rtcm1005(7, 52.3712, 4.8952, 12.4), 'GPGGA,1,5222.27200,N,00453.71200,E,1,08,0.9,-34.5,M,46.9,M,,'));
  assert.equal(model.texts(0).base, 'Base station 7 · 52.3712° N 4.8952° E · 12.4 m · 0.0 m away');
  // A new 1005 replaces the base.
  model.feedFrame(Uint8Array.from(rtcm1005(7, 52.3712, 4.9052, 12.4)), 0);
  assert.equal(model.texts(0).base, 'Base station 7 · 52.3712° N 4.9052° E · 12.4 m · 681 m away');
});

test('RTCM message rates, satellites per MSM, and a type that stopped', () => {
  const model = createReceiverModel();
  model.reset(0);
  const feed = (frame, ms) => model.feedFrame(Uint8Array.from(frame), ms);
  const s1005 = rtcm1005(0, 52.3712, 4.8952, 12.4);
  const m1077 = msm(1077, 18);
  const m1087 = msm(1087, 12);
  // 1005 every 10 s, the MSM every second, with the arrival times a little
  // uneven as the page sees them.
  for (let t = 0; t <= 40; t++) {
    const ms = t * 1000 + (t % 3) * 40;
    if (t % 10 === 0) feed(s1005, ms);
    feed(m1077, ms + 5);
    feed(m1087, ms + 9);
  }
  feed(rtcmOther(1230), 38_000);
  assert.equal(model.texts(40_500).messages, '1005 0.1/s · 1077 1/s (18 sats) · 1087 1/s (12 sats) · 1230 once, 2 s ago');
  // 1077 and 1087 last came at 40,0xx ms; silent for more than three
  // intervals but not yet 5 s: still at their rate.
  assert.match(model.texts(44_900).messages, /^1005 0\.1\/s · 1077 1\/s \(18 sats\) · 1087 1\/s/);
  const after5 = model.texts(45_100).messages;
  assert.equal(after5, '1005 0.1/s · 1077 stopped 5 s ago · 1087 stopped 5 s ago · 1230 once, 7 s ago');
  // 1005 (last at 40,040 ms, every 10,040 ms) stops after more than three
  // of those.
  assert.match(model.texts(70_160).messages, /^1005 0\.1\/s · 1077 stopped 30 s ago/);
  assert.match(model.texts(70_200).messages, /^1005 stopped 30 s ago · /);
  // It comes back: its rate again.
  feed(m1077, 71_000);
  assert.match(model.texts(71_000).messages, / · 1077 1\/s \(18 sats\) · /);
  // One MSM of one satellite.
  feed(msm(1127, 1), 71_000);
  feed(msm(1127, 1), 72_000);
  assert.match(model.texts(72_000).messages, / · 1127 1\/s \(1 sat\)/);
  // 1087 back at a fifth of its rate: its rate follows within eight.
  for (let ms = 75_000; ms <= 115_000; ms += 5000) feed(m1087, ms);
  assert.match(model.texts(115_000).messages, / · 1087 0\.2\/s \(12 sats\) · /);
});

test('a flood of message types: the first 24 by number, the rest counted', () => {
  const model = createReceiverModel();
  model.reset(0);
  for (let type = 4095; type >= 3000; type--) model.feedFrame(Uint8Array.from(rtcmOther(type)), 1000);
  const parts = model.texts(1000).messages.split(' · ');
  assert.equal(parts.length, 25);
  assert.equal(parts[0], '3000 once, 0 s ago');
  assert.equal(parts[23], '3023 once, 0 s ago');
  assert.equal(parts[24], '1072 more types');
});
