// UBX values in the page: one epoch of a multi-band receiver sent as NMEA
// 4.11 only, as UBX only and both ways gives one picture (table, summary,
// used set, metric boxes); the chart's bars from NAV-SIG when no GSV comes;
// NAV-PVT over GGA while fresh; malformed frames and the receiver's own time
// to first fix in the Link Health card. Run in a plain page (the host keeps
// the bytes) and in the program on the engine's serial (the page keeps them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, send, nmea, setClock, metrics, chart } from './harness/page.mjs';
import { openInProgram } from './harness/program.mjs';
import { bytesOf, ubx } from './harness/frames.mjs';
import { dumpReceiver } from './harness/site-test.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 7_000_000;

// ---- One epoch, described once ----
// UTC 2025-03-15 09:27:51, 53°21.68020' N 6°30.33720' W, 61.7 m, 0.012 kn,
// a 3D fix from 8 satellites, PDOP 1.80, HDOP 0.90, VDOP 1.50.
// Satellites: [UBX gnssId, own number, NMEA talker, NMEA number, elevation,
// azimuth, used, signals: [NMEA signal ID, UBX sigId, C/N0]].
const SKY = [
  [0, 7, 'GP', 7, 40, 100, true, [['1', 0, 45], ['7', 6, 40]]],
  [0, 10, 'GP', 10, 30, 200, true, [['1', 0, 42]]],
  [0, 21, 'GP', 21, 12, 300, false, [['1', 0, 24]]],
  [1, 133, 'GP', 46, 25, 210, false, [['1', 0, 37]]],
  [6, 2, 'GL', 66, 35, 270, true, [['1', 0, 39], ['3', 2, 35]]],
  [6, 18, 'GL', 82, 60, 45, true, [['1', 0, 44]]],
  [2, 3, 'GA', 3, 60, 10, true, [['7', 0, 44], ['1', 3, 41]]],
  [2, 11, 'GA', 11, 15, 90, false, [['7', 0, 33]]],
  [3, 12, 'GB', 12, 50, 150, true, [['1', 0, 38], ['5', 7, 36]]],
  [3, 25, 'GB', 25, 20, 330, true, [['1', 0, 35]]],
];
const SYSTEM_ID = { GP: 1, GL: 2, GA: 3, GB: 4 };

function le(bytes, at, value, size) {
  for (let k = 0; k < size; k++) bytes[at + k] = Math.floor(value / 256 ** k) % 256;
}
const frameOf = (cls, id, payload) => ubx(cls, id, payload.length, { fill: (i) => payload[i] });

function navPvt({ second = 51, fixType = 3, flags = 0x01, numSV = 8, speedMmS = 6 } = {}) {
  const p = new Array(92).fill(0);
  le(p, 4, 2025, 2); p[6] = 3; p[7] = 15; p[8] = 9; p[9] = 27; p[10] = second; p[11] = 0x07;
  p[20] = fixType; p[21] = flags; p[23] = numSV;
  le(p, 24, 2 ** 32 - 65056200, 4);            // lon −6.5056200°
  le(p, 28, 533613367, 4);                      // lat 53.3613367°
  le(p, 36, 61700, 4);
  le(p, 60, speedMmS, 4);
  le(p, 76, 180, 2);
  return frameOf(0x01, 0x07, p);
}

function navSat() {
  const p = new Array(8 + 12 * SKY.length).fill(0);
  p[5] = SKY.length;
  SKY.forEach(([gnss, sv, , , el, az, used, signals], k) => {
    const at = 8 + 12 * k;
    p[at] = gnss; p[at + 1] = sv; p[at + 2] = Math.max(...signals.map((s) => s[2]));
    p[at + 3] = el; le(p, at + 4, az, 2); p[at + 8] = 7 | (used ? 8 : 0);
  });
  return frameOf(0x01, 0x35, p);
}

function navSig() {
  const blocks = [];
  for (const [gnss, sv, , , , , used, signals] of SKY) {
    for (const [, sigId, cno] of signals) {
      blocks.push([gnss, sv, sigId, cno, used]);
      // Galileo E1 comes as E1 C and E1 B: one row, the stronger.
      if (gnss === 2 && sigId === 0) blocks.push([gnss, sv, 1, cno - 3, false]);
    }
  }
  const p = new Array(8 + 16 * blocks.length).fill(0);
  p[5] = blocks.length;
  blocks.forEach(([gnss, sv, sigId, cno, used], k) => {
    const at = 8 + 16 * k;
    p[at] = gnss; p[at + 1] = sv; p[at + 2] = sigId; p[at + 6] = cno; p[at + 7] = 7; p[at + 10] = used ? 8 : 0;
  });
  return frameOf(0x01, 0x43, p);
}

function navDop() {
  const p = new Array(18).fill(0);
  le(p, 6, 180, 2); le(p, 10, 150, 2); le(p, 12, 90, 2);
  return frameOf(0x01, 0x04, p);
}

// NMEA 4.11: GGA, RMC, a GSA per system with its system ID, a GSV series
// per system and signal carrying the signal ID.
function nmeaEpoch(second = 51) {
  const time = `0927${second}.00`;
  const head = [
    nmea(`GNGGA,${time},5321.68020,N,00630.33720,W,1,08,0.90,61.7,M,55.2,M,,`),
    nmea(`GNRMC,${time},A,5321.68020,N,00630.33720,W,0.012,,150325,,,A,V`),
  ];
  const rest = [];
  for (const talker of ['GP', 'GL', 'GA', 'GB']) {
    const sats = SKY.filter((s) => s[2] === talker);
    const used = sats.filter((s) => s[6]).map((s) => String(s[3]).padStart(2, '0'));
    rest.push(nmea(['GNGSA', 'A', '3', ...Array.from({ length: 12 }, (_, k) => used[k] ?? ''),
      '1.80', '0.90', '1.50', SYSTEM_ID[talker]].join(',')));
    const ids = [...new Set(sats.flatMap((s) => s[7].map((g) => g[0])))];
    for (const id of ids) {
      const groups = sats.filter((s) => s[7].some((g) => g[0] === id)).map((s) => {
        const cno = s[7].find((g) => g[0] === id)[2];
        return `${String(s[3]).padStart(2, '0')},${s[4]},${String(s[5]).padStart(3, '0')},${cno}`;
      });
      const total = Math.ceil(groups.length / 4);
      for (let m = 0; m < total; m++) {
        rest.push(nmea([`${talker}GSV`, total, m + 1, groups.length, ...groups.slice(4 * m, 4 * m + 4), id].join(',')));
      }
    }
  }
  return { head, rest };
}

// An epoch as the simulated receiver orders it: GGA and RMC, NAV-PVT, the
// other sentences, then NAV-SAT, NAV-SIG and NAV-DOP.
const STREAMS = {
  'NMEA only': (second) => { const e = nmeaEpoch(second); return bytesOf(...e.head, ...e.rest); },
  'UBX only': (second) => bytesOf(navPvt({ second }), navSat(), navSig(), navDop()),
  'both': (second) => { const e = nmeaEpoch(second); return bytesOf(...e.head, navPvt({ second }), ...e.rest, navSat(), navSig(), navDop()); },
};

const modes = [
  { name: 'host keeps the bytes', open: () => openPage(browser) },
  { name: 'page keeps the bytes', open: () => openInProgram(browser, { hostSerial: false }) },
];

async function sendAndWait(page, ...chunks) {
  await send(page, ...chunks, 'END\n');
  await page.waitForFunction(() => document.getElementById('console').textContent.endsWith('END\n'));
}

function picture(page) {
  return page.evaluate(async () => {
    await window.__drawn();
    return {
      rows: [...document.querySelectorAll('#sat-table tbody tr')].map((r) =>
        [r.dataset.sat, r.dataset.signal, ...[...r.cells].map((c) => c.textContent)].join(' | ')),
      markers: [...document.querySelectorAll('#sky-plot g.sky-sat')].map((g) => `${g.dataset.sat} ${g.dataset.used}`),
      summary: Object.fromEntries(['fix-mode', 'dop-p', 'dop-h', 'dop-v', 'sat-used', 'sat-systems', 'sat-bands', 'sat-band-diff']
        .map((id) => [id, document.getElementById(id).textContent])),
      labels: [...document.querySelectorAll('#sat-summary dt')].slice(0, 5).map((dt) => dt.textContent),
    };
  });
}

for (const mode of modes) {
  test(`${mode.name}: one epoch as NMEA only, UBX only and both gives one picture`, async () => {
    const seen = {};
    for (const [name, stream] of Object.entries(STREAMS)) {
      const { page, pageErrors } = await mode.open();
      await setClock(page, T0);
      await connect(page, { baud: 115200 });
      await sendAndWait(page, stream(51));
      await setClock(page, T0 + 1000);
      await sendAndWait(page, stream(52));
      // The main view's boxes are drawn before the view covers them.
      await page.evaluate(() => window.__drawn());
      await page.click('#satellitesBtn');
      const shown = await picture(page);
      seen[name] = { ...shown, metrics: await metrics(page), labels: undefined };
      const source = name === 'NMEA only' ? 'GSA' : 'UBX';
      assert.deepEqual(shown.labels, [`Fix mode (${source})`, `PDOP (${source})`, `HDOP (${source})`, `VDOP (${source})`,
        `Satellites (${source})`], `${name}: the summary names its source`);
      if (name === 'UBX only') {
        // The chart in u-blox's extended numbering: GPS 1-32, SBAS 33-64,
        // GLONASS 65-96, Galileo 301-336, BeiDou 401-463.
        assert.deepEqual((await chart(page)).bars.map((b) => `${b.label} ${b.text}`),
          ['7 45', '10 42', '21 24', '46 37', '66 39', '82 44', '303 44', '311 33', '412 38', '425 35']);
      }
      assert.deepEqual(pageErrors, [], name);
    }
    const expected = seen['NMEA only'];
    assert.deepEqual(expected.metrics, {
      fix: 'GPS SPS Fix (2D/3D)', sats: '8', lat: '5321.68020 N', lon: '00630.33720 W', speed: '0.012', hdop: '0.90',
      time: '09:27:52 UTC', date: '2025-03-15',
    });
    assert.deepEqual(expected.summary, {
      'fix-mode': '3D', 'dop-p': '1.80', 'dop-h': '0.90', 'dop-v': '1.50', 'sat-used': '7 used of 10 tracked',
      'sat-systems': 'GPS 2/3 · GLONASS 2/2 · Galileo 1/2 · BeiDou 2/2 · SBAS 0/1',
      'sat-bands': 'L1 38.1 dB-Hz (10) · L2 35.0 dB-Hz (1) · L5 39.0 dB-Hz (3)',
      'sat-band-diff': 'GPS L5 − L1 −5.0 dB (1) · GLONASS G2 − G1 −4.0 dB (1) · Galileo E5a − E1 −3.0 dB (1) · BeiDou B2a − B1 −2.0 dB (1)',
    });
    assert.deepEqual(expected.rows.slice(0, 3), [
      'GPS:7 | L1 C/A | GPS | 7 | L1 C/A | 45 | 40 | 100 | Yes',
      'GPS:7 | L5-I |  |  | L5-I | 40 |  |  | ',
      'GPS:10 | L1 C/A | GPS | 10 | L1 C/A | 42 | 30 | 200 | Yes',
    ]);
    assert.equal(expected.rows.length, 14);
    assert.deepEqual(expected.markers.filter((m) => m.endsWith('true')).length, 7);
    assert.deepEqual(seen['UBX only'], expected, 'UBX only');
    assert.deepEqual(seen.both, expected, 'both');
  });
}

// ---- The parts on their own ----

test('NAV-PVT writes the boxes alone while fresh; GGA and RMC again 2 s after the last', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  const gga = nmea('GNGGA,092759.00,5321.6802,N,00630.3372,W,2,09,1.10,61.7,M,55.2,M,,');
  await sendAndWait(page, navPvt({ second: 58, flags: 0x83, numSV: 12 }), gga);   // carrSoln fixed
  assert.deepEqual(await metrics(page), {
    fix: 'RTK Fixed', sats: '12', lat: '5321.68020 N', lon: '00630.33720 W', speed: '0.012', hdop: '-',
    time: '09:27:58 UTC', date: '2025-03-15',
  });
  await setClock(page, T0 + 2001);
  await sendAndWait(page, gga);
  assert.deepEqual(await metrics(page), {
    fix: 'DGPS Fix', sats: '9', lat: '5321.6802 N', lon: '00630.3372 W', speed: '0.012', hdop: '1.10',
    time: '09:27:59 UTC', date: '2025-03-15',
  });
  assert.deepEqual(pageErrors, []);
});

test('bars come from NAV-SIG only while no GSV came for 10 s', async () => {
  const { page, pageErrors } = await openPage(browser);
  await setClock(page, T0);
  await connect(page);
  await sendAndWait(page, nmea('GPGSV,1,1,01,07,40,100,45,1'), navSig());
  assert.deepEqual((await chart(page)).bars.map((b) => b.label), ['07'], 'a receiver that sends GSV keeps its chart');
  await setClock(page, T0 + 10_001);
  await sendAndWait(page, navSig());
  assert.deepEqual((await chart(page)).bars.map((b) => b.label),
    ['07', '7', '10', '21', '46', '66', '82', '303', '311', '412', '425']);
  assert.deepEqual(pageErrors, []);
});

test('Link Health: malformed frames counted, never half-read; the receiver\'s own time to first fix', async () => {
  const { page, pageErrors } = await openPage(browser);
  await connect(page);
  // A NAV-SAT whose count says 11 while its blocks hold 10, and a NAV-PVT a
  // byte short, each with a valid check.
  const sat = navSat();
  const badSat = ubx(0x01, 0x35, sat.length - 8, { fill: (i) => (i === 5 ? 11 : sat[6 + i]) });
  const status = new Array(16).fill(0);
  le(status, 8, 27400, 4);
  await sendAndWait(page, badSat, ubx(0x01, 0x07, 91), frameOf(0x01, 0x03, status));
  await page.click('#satellitesBtn');
  await page.waitForFunction(() => document.getElementById('health-binary').textContent.includes('malformed'));
  assert.equal(await page.textContent('#health-binary'), '3 UBX · 2 malformed');
  await page.waitForFunction(() => document.getElementById('health-ttff').textContent !== '-');
  assert.equal(await page.textContent('#health-ttff'), '27.4 s, by the receiver');
  const shown = await picture(page);
  assert.deepEqual([shown.rows, shown.summary['sat-used']], [[], '0 used of 0 tracked'], 'nothing of a malformed frame is read');
  assert.equal((await metrics(page)).fix, '-');
  assert.deepEqual(pageErrors, []);
});

// ---- The simulated receiver's own epochs ----
// Three seconds of the simulated receiver sending NMEA 4.11 on two bands
// and UBX beside it, split into the same epochs as NMEA only, UBX only and
// both: one picture, whichever way the page was fed.
function splitStream(bytes) {
  const nmeaOnly = [];
  const ubxOnly = [];
  for (let i = 0; i < bytes.length;) {
    if (bytes[i] === 0xB5 && bytes[i + 1] === 0x62) {
      const end = i + 8 + (bytes[i + 4] | (bytes[i + 5] << 8));
      ubxOnly.push(...bytes.subarray(i, end));
      i = end;
    } else if (bytes[i] === 0x24) {
      const end = bytes.indexOf(0x0A, i) + 1;
      assert.ok(end > i, 'every sentence of the dump is whole');
      nmeaOnly.push(...bytes.subarray(i, end));
      i = end;
    } else {
      assert.fail(`the dump holds only sentences and UBX frames, not byte ${bytes[i]} at ${i}`);
    }
  }
  return { 'NMEA only': nmeaOnly, 'UBX only': ubxOnly, both: [...bytes] };
}

test('the simulated receiver\'s epochs as NMEA only, UBX only and both give one picture', async () => {
  const streams = splitStream(dumpReceiver(3, ['--multiband', '--ubx', '--seed', '3']));
  assert.ok(streams['NMEA only'].length > 0 && streams['UBX only'].length > 0);
  const seen = {};
  for (const [name, bytes] of Object.entries(streams)) {
    const { page, pageErrors } = await openPage(browser);
    await setClock(page, T0);
    await connect(page, { baud: 115200 });
    await sendAndWait(page, bytes);
    await page.click('#satellitesBtn');
    const shown = await picture(page);
    seen[name] = { rows: shown.rows, markers: shown.markers, summary: shown.summary, metrics: await metrics(page) };
    assert.deepEqual(pageErrors, [], name);
  }
  const expected = seen['NMEA only'];
  assert.ok(expected.rows.length >= 20, `a multi-band sky: ${expected.rows.length} rows`);
  assert.ok(expected.markers.some((m) => m.endsWith('true')), 'some satellites used');
  assert.notEqual(expected.metrics.lat, '-');
  assert.deepEqual(seen['UBX only'], expected, 'UBX only');
  assert.deepEqual(seen.both, expected, 'both');
});
