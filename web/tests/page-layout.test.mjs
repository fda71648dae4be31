// The page's files, head, element contract and layout in headless Chromium.
// Leaves a screenshot of the connected page with live data in
// web/test-results/page-connected.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import {
  launchBrowser, openPage, connect, send, nextFrame, pageDir, resultsDir, PAGE_ORIGIN, GREETING,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// RIFF chunks of a WebP file: [{ id, data }].
function webpChunks(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 8, 12), 'WEBP');
  const chunks = [];
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    chunks.push({ id: bytes.toString('latin1', at, at + 4), data: bytes.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return chunks;
}

test('page files', async (t) => {
  await t.test('index.html is UTF-8 with CR LF line endings only', async () => {
    const text = (await readFile(path.join(pageDir, 'index.html'))).toString('utf8');
    assert.ok(!text.includes('\ufffd'));
    assert.ok(text.includes('\r\n'));
    assert.equal(text.replace(/\r\n/g, '').search(/[\r\n]/), -1, 'a bare CR or LF');
  });
  await t.test('logo.webp: extended layout, 4639x720, lossless alpha over lossy colour', async () => {
    const chunks = webpChunks(await readFile(path.join(pageDir, 'logo.webp')));
    assert.deepEqual(chunks.map((c) => c.id), ['VP8X', 'ALPH', 'VP8 ']);
    const vp8x = chunks[0].data;
    assert.ok(vp8x[0] & 0x10, 'alpha flag');
    assert.equal(vp8x.readUIntLE(4, 3) + 1, 4639);
    assert.equal(vp8x.readUIntLE(7, 3) + 1, 720);
    assert.equal(chunks[1].data[0] & 0x03, 1, 'alpha compressed without loss');
  });
  await t.test('favicon.webp: lossless, 240x240, with alpha', async () => {
    const chunks = webpChunks(await readFile(path.join(pageDir, 'favicon.webp')));
    assert.deepEqual(chunks.map((c) => c.id), ['VP8L']);
    const bits = chunks[0].data.readUInt32LE(1);
    assert.equal(chunks[0].data[0], 0x2f);
    assert.equal((bits & 0x3fff) + 1, 240);
    assert.equal(((bits >>> 14) & 0x3fff) + 1, 240);
    assert.ok((bits >>> 28) & 1, 'alpha used');
  });
});

test('head, element contract and texts as loaded', async () => {
  const { page, requests, pageErrors } = await openPage(browser);
  const head = await page.evaluate(() => [...document.head.children].map((e) => [e.tagName.toLowerCase(),
    e.getAttribute('charset') ?? e.getAttribute('content') ?? e.getAttribute('rel') ?? e.getAttribute('src') ?? e.dataset.source ?? (e.tagName === 'STYLE' ? e.textContent.trim().slice(0, 5) : e.textContent)]));
  assert.deepEqual(head, [
    ['meta', 'UTF-8'],
    ['meta', 'width=device-width, initial-scale=1.0'],
    ['title', 'Velmora Live GPS Analyzer'],
    ['link', 'icon'],
    ['script', 'gpsvm.js'],
    ['style', '/* In'],
    ['style', 'gpsvm'],
  ], 'the utility styles are appended after the page style sheet');

  const page1 = await page.evaluate(() => {
    const text = (sel) => document.querySelector(sel).textContent.trim();
    const icon = document.querySelector('link[rel=icon]');
    const support = document.querySelector('a');
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    return {
      lang: document.documentElement.lang,
      icon: [icon.getAttribute('type'), icon.getAttribute('href')],
      styleSheetLinks: document.querySelectorAll('link[rel=stylesheet]').length,
      logo: [document.querySelector('img').getAttribute('src'), document.querySelector('img').alt,
        document.querySelector('img').naturalWidth, document.querySelector('img').naturalHeight],
      links: document.querySelectorAll('a').length,
      support: [new URL(support.href).protocol, /(^|\.)example\.com$/.test(new URL(support.href).hostname), support.target, support.rel, support.textContent.trim()],
      duplicateIds: ids.filter((id, i) => ids.indexOf(id) !== i),
      h1: text('h1'),
      subtitle: text('h1 + p'),
      baud: [document.getElementById('baudrate').value,
        [...document.getElementById('baudrate').options].map((o) => `${o.value}=${o.textContent}`)],
      force: [text('#restartBtn'), document.getElementById('restartBtn').title, document.getElementById('restartBtn').className],
      connect: [text('#connectBtn'), document.getElementById('connectBtn').className],
      cards: [...document.querySelectorAll('.card h2')].map((h) => h.textContent),
      console: document.getElementById('console').textContent,
      chart: [document.getElementById('signalBars').childNodes.length, document.getElementById('signalBars').textContent],
      legend: [...document.querySelectorAll('.rounded-full.w-2\\.5')].map((d) => `${d.className.match(/bg-\w+-500/)[0]} ${d.nextElementSibling.textContent}`),
      boxes: [...document.querySelectorAll('.metric-box')].map((b) => `${b.querySelector('label').textContent}|${b.querySelector('.value').id}|${b.querySelector('.value').textContent}`),
      footer: [...document.querySelectorAll('footer p')].map((p) => p.textContent),
      lastChild: document.body.lastElementChild.tagName,
    };
  });
  assert.deepEqual(page1, {
    lang: 'en',
    icon: ['image/webp', 'favicon.webp'],
    styleSheetLinks: 0,
    logo: ['logo.webp', 'Velmora Logo', 4639, 720],
    links: 1,
    // The maker's site has no address yet: a placeholder under the reserved example.com.
    support: ['https:', true, '_blank', 'noopener noreferrer', 'ZQR-47 Support Website'],
    duplicateIds: [],
    h1: 'Velmora Live GPS Analyzer',
    subtitle: 'Connect USB GPS Receiver to view coordinates',
    baud: ['9600', ['4800=4800 Baud', '9600=9600 Baud', '38400=38400 Baud', '115200=115200 Baud']],
    force: ['Force Signal', 'Force GPS module to wake up and send data', 'glossy-btn btn-force w-full md:w-auto hidden'],
    connect: ['Connect Receiver', 'glossy-btn btn-connect w-full md:w-auto'],
    cards: ['Raw Data Output (Diagnostic)', 'Satellite Signal Strength (C/No dB-Hz)', 'Parsed Navigation Metrics'],
    console: GREETING,
    chart: [1, 'No signal data available'],
    legend: ['bg-green-500 Strong (>30)', 'bg-yellow-500 Fair (>20)', 'bg-red-500 Weak'],
    boxes: ['Fix Status|ui-fix|-', 'Satellites In Use|ui-sats|-', 'Latitude|ui-lat|-', 'Longitude|ui-lon|-',
      'Speed (Knots)|ui-speed|-', 'HDOP|ui-hdop|-', 'UTC Time|ui-time|-', 'UTC Date|ui-date|-'],
    footer: ['', 'Powered by Corvantis'],
    lastChild: 'SCRIPT',
  });
  const outside = requests.filter((u) => !u.startsWith(`${PAGE_ORIGIN}/`));
  assert.deepEqual(outside, [], 'no request leaves the page origin');
  assert.deepEqual(pageErrors, []);
});

// Geometry of the page at a given view size.
function geometry(page) {
  return page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const columns = (els) => new Set(els.map((e) => Math.round(box(e).left))).size;
    const cards = [...document.querySelectorAll('.grid-layout > .card')];
    const controls = document.getElementById('connectBtn').parentElement;
    return {
      cardColumns: columns(cards),
      metricColumns: columns([...document.querySelectorAll('.metric-box')]),
      controlsBesideTitle: Math.round(box(controls).top) < Math.round(box(document.querySelector('h1').parentElement).bottom),
      logoHeight: box(document.querySelector('img')).height,
      supportFontSize: getComputedStyle(document.querySelector('a')).fontSize,
      pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
    };
  });
}

test('layout by view width', async (t) => {
  const rows = [
    ['1400x900, the window', { width: 1400, height: 900 }, { cardColumns: 2, metricColumns: 4, controlsBesideTitle: true, logoHeight: 40, supportFontSize: '16px' }],
    ['1024 wide', { width: 1024, height: 900 }, { cardColumns: 2, metricColumns: 2, controlsBesideTitle: true, logoHeight: 40, supportFontSize: '16px' }],
    ['900 wide', { width: 900, height: 900 }, { cardColumns: 1, metricColumns: 2, controlsBesideTitle: true, logoHeight: 40, supportFontSize: '16px' }],
    ['700 wide', { width: 700, height: 900 }, { cardColumns: 1, metricColumns: 2, controlsBesideTitle: false, logoHeight: 40, supportFontSize: '16px' }],
    ['600 wide', { width: 600, height: 900 }, { cardColumns: 1, metricColumns: 2, controlsBesideTitle: false, logoHeight: 32, supportFontSize: '14px' }],
  ];
  for (const [name, viewport, expected] of rows) {
    await t.test(name, async () => {
      const { page } = await openPage(browser, { viewport });
      assert.deepEqual(await geometry(page), { ...expected, pageScrolls: false }, name);
    });
  }
});

test('styles at 1400x900: cascade, controls idle and connected, chart and console', async () => {
  const { page } = await openPage(browser);
  const styles = () => page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const btn = (id) => {
      const s = getComputedStyle(document.getElementById(id));
      return [s.display, s.color, s.textTransform, s.backgroundImage.match(/rgb\([^)]*\)/g)?.slice(0, 2).join(' ')];
    };
    return {
      body: cs('body').backgroundColor,
      h2: [cs('.card h2').fontSize, cs('.card h2').fontWeight, cs('.card h2').marginBottom, cs('.card h2').color],
      label: [cs('.metric-box label').fontSize, cs('.metric-box label').textTransform, cs('.metric-box label').color],
      value: [cs('.metric-box .value').fontSize, cs('.metric-box .value').fontWeight, cs('.metric-box .value').marginTop],
      h1: [cs('h1').fontSize, cs('h1').marginTop, cs('h1').color],
      console: [cs('#console').overflowY, cs('#console').whiteSpace, cs('#console').backgroundColor],
      cardsSameHeight: new Set([...document.querySelectorAll('.grid-layout > .card')].map((c) => c.getBoundingClientRect().height)).size === 1,
      connect: btn('connectBtn'),
      force: btn('restartBtn'),
    };
  });
  const idle = await styles();
  assert.deepEqual(idle, {
    body: 'rgb(249, 250, 251)',
    h2: ['16px', '700', '8px', 'rgb(234, 88, 12)'],
    label: ['11px', 'uppercase', 'rgb(234, 88, 12)'],
    value: ['16px', '700', '2px'],
    h1: ['20px', '0px', 'rgb(234, 88, 12)'],
    console: ['scroll', 'pre-wrap', 'rgb(0, 0, 0)'],
    cardsSameHeight: true,
    // inline-flex, shown as flex inside the controls' flex row
    connect: ['flex', 'rgb(255, 255, 255)', 'uppercase', 'rgb(255, 159, 67) rgb(230, 92, 0)'],
    force: ['none', 'rgb(255, 255, 255)', 'uppercase', 'rgb(174, 182, 191) rgb(93, 109, 126)'],
  });

  await connect(page, { baud: 115200 });
  const sentences = [
    '$GNGGA,092751.00,5321.6802,N,00630.3372,W,1,12,0.87,61.7,M,55.2,M,,*5C',
    '$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.012,,150325,,,A*7E',
    '$GNGSA,A,3,02,05,14,27,,,,,,,,,1.52,0.87,1.25*1A',
    '$GPGSV,3,1,10,02,41,083,46,05,17,308,29,12,07,344,,14,22,228,19*75',
    '$GLGSV,2,1,06,65,33,041,35,66,12,099,22,72,55,210,41,81,08,330,14*6B',
    '$GAGSV,2,2,07,27,42,110,38,30,12,301,,33,64,045,47,7*4E',
    '$GBGSV,1,1,03,201,45,120,44,206,30,250,31,211,10,030,8*52',
  ];
  await send(page, sentences.join('\r\n') + '\r\n');
  await page.waitForFunction(() => document.querySelectorAll('.bar-wrapper').length === 12);
  const connected = await styles();
  assert.deepEqual(connected.connect, ['flex', 'rgb(255, 255, 255)', 'uppercase', 'rgb(255, 77, 77) rgb(179, 0, 0)']);
  assert.deepEqual(connected.force, ['flex', 'rgb(255, 255, 255)', 'uppercase', 'rgb(174, 182, 191) rgb(93, 109, 126)']);

  // Bars stand on a common base line and never drop below 20px.
  const bars = await page.evaluate(() => [...document.querySelectorAll('.bar')].map((b) => {
    const r = b.getBoundingClientRect();
    return { bottom: Math.round(r.bottom), height: r.height };
  }));
  assert.equal(new Set(bars.map((b) => b.bottom)).size, 1, 'common base line');
  assert.ok(bars.every((b) => b.height >= 20), 'minimum bar height');

  await page.waitForTimeout(400); // let the bars' 0.3 s height animation finish before the picture
  await mkdir(resultsDir, { recursive: true });
  await page.screenshot({ path: path.join(resultsDir, 'page-connected.png') });

  // Many satellites: the chart scrolls sideways, every bar at least 28px wide.
  await page.evaluate(() => renderSignalBars(Array.from({ length: 40 }, (_, i) => String(100 + i)), Array.from({ length: 40 }, () => 1)));
  await nextFrame(page);                                // the bars are drawn at the next frame
  const wide = await page.evaluate(() => {
    const area = document.getElementById('signalBars');
    return { scrolls: area.scrollWidth > area.clientWidth, narrowest: Math.min(...[...area.children].map((w) => w.getBoundingClientRect().width)) };
  });
  assert.equal(wide.scrolls, true);
  assert.ok(wide.narrowest >= 28, `narrowest bar ${wide.narrowest}px`);

  // The chart's scroll bar reaches exactly the last bar, and a sideways wheel
  // over the bars moves it; the bars follow.
  const chartScroll = () => page.evaluate(() => {
    const scroll = document.getElementById('signalScroll');
    const row = document.getElementById('signalBars');
    const inner = document.getElementById('signalChart').getBoundingClientRect().right - 13;   // border and padding
    return {
      at: scroll.scrollLeft, range: scroll.scrollWidth - scroll.clientWidth, overflow: row.scrollWidth - row.clientWidth,
      first: row.firstElementChild.getBoundingClientRect().left, lastRight: row.lastElementChild.getBoundingClientRect().right, inner,
    };
  });
  await nextFrame(page);
  const start = await chartScroll();
  assert.equal(start.at, 0);
  assert.ok(start.range > 0 && Math.abs(start.range - start.overflow) <= 1, `scroll range ${start.range}px for ${start.overflow}px of bars out of view`);
  await page.evaluate(() => { const scroll = document.getElementById('signalScroll'); scroll.scrollLeft = scroll.scrollWidth; });
  await nextFrame(page);
  const end = await chartScroll();
  assert.ok(Math.abs(end.lastRight - end.inner) <= 1, `at the end the last bar ends at ${end.lastRight}px, the chart's inside at ${end.inner}px`);
  assert.ok(Math.abs(start.first - end.first - end.at) <= 1, 'the bars moved by the scroll');
  await page.evaluate(() => { document.getElementById('signalScroll').scrollLeft = 0; });
  await nextFrame(page);                                // the row follows at the scroll event of the next frame
  const firstBar = await page.locator('#signalBars .bar').first().boundingBox();
  await page.mouse.move(firstBar.x + firstBar.width / 2, firstBar.y + firstBar.height / 2);
  await page.mouse.wheel(120, 0);
  await page.waitForFunction(() => document.getElementById('signalScroll').scrollLeft > 0);
  await nextFrame(page);
  const wheeled = await chartScroll();
  assert.ok(Math.abs(start.first - wheeled.first - wheeled.at) <= 1, `wheel: scrolled ${wheeled.at}px, bars moved ${start.first - wheeled.first}px`);
});

// The elements the page showed before the link health strip and Find Baud
// Rate came, as { name: [left, top, width, height] }.
function shownBefore(page) {
  return page.evaluate(() => {
    const controlBar = document.getElementById('connectBtn').parentElement.parentElement;
    const elements = [
      ['header', document.querySelector('header')], ['logo', document.querySelector('header img')],
      ['support link', document.querySelector('header a')], ['control bar', controlBar],
      ['title', document.querySelector('h1')], ['subtitle', document.querySelector('h1 + p')],
      ['baud selector', document.getElementById('baudrate')], ['Force Signal', document.getElementById('restartBtn')],
      ['connect button', document.getElementById('connectBtn')],
      ...[...document.querySelectorAll('.grid-layout > .card')].map((c, k) => [`card ${k + 1}`, c]),
      ['console', document.getElementById('console')], ['chart', document.getElementById('signalBars')],
      ['legend', document.getElementById('signalBars').nextElementSibling],
      ['metrics panel', document.querySelector('.metrics-grid').parentElement],
      ...[...document.querySelectorAll('.metric-box')].map((b) => [b.querySelector('label').textContent, b]),
      ['footer', document.querySelector('footer')],
    ];
    return Object.fromEntries(elements.map(([name, e]) => {
      const r = e.getBoundingClientRect();
      return [name, [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100)];
    }));
  });
}

test('at 1400x900 the link health strip and Find Baud Rate fit: verdict and main figures in view, nothing else resized or pushed out', async (t) => {
  const states = [
    ['idle', async () => {}],
    ['connected, the widest figures', async (page) => {
      await connect(page, { baud: 115200 });
      // The once-a-second figures would replace these with the connection's own.
      await page.evaluate(() => clearInterval(linkHealthTimer));
      await page.evaluate(() => showLinkHealth({ verdict: 'No data for 12345 s', look: 'quiet', failed: 123456, checksum: '123,456 of 1,234,567', other: '1,234,567',
        rate: '11520 B/s · 1152 lines/s', load: '100%', mix: ['GSV 12/s', 'GSA 12/s', 'GGA 12/s', 'RMC 12/s', 'GLL 12/s', 'VTG 12/s'], ttff: '1234.5 s' }));
    }],
    ['connected, the card open', async (page) => {
      await connect(page);
      await page.click('#healthStripBtn');
    }],
  ];
  for (const [name, reach] of states) {
    await t.test(name, async () => {
      const { page } = await openPage(browser);
      await reach(page);
      await nextFrame(page);                              // the figures are written at the next frame
      const withThem = await shownBefore(page);
      const placed = await page.evaluate(() => {
        const box = (e) => e.getBoundingClientRect();
        const strip = box(document.getElementById('healthStripBtn'));
        const inView = (r) => r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
        const inside = (r, outer) => r.left >= outer.left - 0.5 && r.right <= outer.right + 0.5 && r.top >= outer.top - 0.5 && r.bottom <= outer.bottom + 0.5;
        const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        // The checksum errors show while there are any; the data rate is the card's.
        const shown = document.getElementById('health-checksum').getClientRects().length > 0;
        const figures = ['verdict', 'load', ...(shown ? ['checksum'] : [])].map((n) => document.getElementById(`health-${n}`));
        const card = document.getElementById('healthCard');
        return {
          figuresInStrip: figures.filter((e) => !(inView(box(e)) && inside(box(e), strip))).map((e) => e.id),
          stripApart: [apart(strip, box(document.querySelector('h1').parentElement)), apart(strip, box(document.getElementById('connectBtn').parentElement))],
          cardInView: card.classList.contains('hidden') || inView(box(card)),
        };
      });
      assert.deepEqual(placed, { figuresInStrip: [], stripApart: [true, true], cardInView: true }, name);
      for (const [element, [left, top, width, height]] of Object.entries(withThem)) {
        if (width === 0) continue;                         // Force Signal while idle
        assert.ok(left >= 0 && top >= 0 && left + width <= 1400 && top + height <= 900, `${name}: ${element} in view`);
      }
      await page.evaluate(() => { document.getElementById('healthStrip').remove(); document.getElementById('findBaudBtn').remove(); });
      const without = await shownBefore(page);
      for (const [element, [, , width, height]] of Object.entries(without)) {
        assert.deepEqual(withThem[element].slice(2), [width, height], `${name}: ${element} keeps its size`);
      }
    });
  }
});

test('at 1400x900 nothing in the control bar moves when the link health verdict or its figures change', async (t) => {
  const { openInProgram } = await import('./harness/program.mjs');
  // The long figures with checksum errors (their row in the strip shows),
  // the short ones without.
  const long = { failed: 123456, checksum: '123,456 of 1,234,567', other: '1,234,567', rate: '11520 B/s · 1152 lines/s', load: '100%',
    mix: ['GSV 12/s', 'RTCM 1077 12/s', 'UBX NAV-PVT 12/s', 'GGA 12/s', 'PMTK001 12/s', 'VTG 12/s'], binary: '123,456 UBX · 123,456 RTCM 3', ttff: '1234.5 s' };
  const short = { failed: 0, checksum: '0 of 4', other: '0', rate: '96 B/s · 1 lines/s', load: '1%', mix: ['GGA 1/s'], binary: '-', ttff: '-' };
  const states = [
    { verdict: 'Healthy', look: 'healthy', ...short },
    { verdict: 'Wrong baud rate?', look: 'baud', ...long },
    { verdict: 'No line endings', look: 'endings', ...long },
    { verdict: 'No data for 123 s', look: 'quiet', ...long },
    { verdict: 'Disconnected', look: 'disconnected', ...long },
  ];
  // Every box of the control bar once every face is in and every
  // transition has ended.
  const boxes = (page) => page.evaluate(async () => {
    await window.__drawn();
    await new Promise((done) => requestAnimationFrame(done));
    await Promise.all([...document.fonts].map((face) => face.load()));
    await Promise.all(document.getAnimations()
      .filter((motion) => motion.effect && motion.effect.getComputedTiming().endTime !== Infinity)
      .map((motion) => motion.finished.catch(() => {})));
    const controls = [...document.getElementById('connectBtn').parentElement.children].filter((e) => !e.classList.contains('hidden'));
    return Object.fromEntries([document.querySelector('h1'), document.getElementById('healthStripBtn'), ...controls].map((e) => {
      const r = e.getBoundingClientRect();
      return [e.id || e.tagName, [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100)];
    }));
  });
  const layouts = [
    ['five buttons (the Windows program)', false, ['baudrate', 'findBaudBtn', 'openRecordingBtn', 'analyseRecordingBtn', 'saveLogBtn', 'connectBtn']],
    ['four buttons (the Linux program)', true, ['baudrate', 'findBaudBtn', 'analyseRecordingBtn', 'saveLogBtn', 'connectBtn']],
  ];
  for (const [name, hostSerial, controls] of layouts) {
    await t.test(name, async () => {
      const { page } = await openInProgram(browser, { hostSerial });
      await page.evaluate(() => showSaveLog());
      const first = await boxes(page);
      assert.equal(await page.evaluate(() => document.getElementById('health-verdict').textContent), '-', 'as loaded');
      assert.deepEqual(Object.keys(first), ['H1', 'healthStripBtn', ...controls]);
      for (const figures of states) {
        await page.evaluate((f) => showLinkHealth(f), figures);
        const now = await boxes(page);
        assert.equal(await page.evaluate(() => document.getElementById('health-verdict').textContent), figures.verdict);
        assert.deepEqual(now, first, `${name}: ${figures.verdict}`);
      }
      const spacing = await page.evaluate(() => [...document.querySelectorAll('.health-label, .health-grid dt')]
        .map((e) => getComputedStyle(e).letterSpacing));
      assert.ok(spacing.length >= 3 && spacing.every((s) => s !== 'normal' && parseFloat(s) > 0), `letter spacing: ${spacing}`);
    });
  }
});

// The strip and the card with the widest figures they can show, at the
// window widths the page is made for, in a browser and in the Windows
// program (four buttons beside the strip while idle). Every element with
// text keeps it inside its own box, and every element stays inside the
// strip or the card: nothing is cut short.
test('the link health strip and card fit their widest figures from 1024 px wide', async (t) => {
  const { openInProgram } = await import('./harness/program.mjs');
  const names = ['UBX NAV-HPPOSECEF', 'UBX NAV-RELPOSNED', 'UBX MON-COMMS', 'UBX RXM-RAWX', 'UBX 0x0A 0xFE',
    'RTCM 1077', 'RTCM 1087', 'RTCM 1097', 'RTCM 1127', 'RTCM 1230', 'RTCM 1005', 'RTCM 4095',
    'PMTK001', 'PUBX', 'GSV', 'GSA', 'GGA', 'RMC', 'GLL', 'VTG', 'ZDA', 'GNS', 'GST', 'TXT', 'VDM'];
  const widest = {
    look: 'quiet', failed: 1234567, checksum: '1,234,567 of 12,345,678', other: '12,345,678',
    rate: '115200 B/s · 1152 lines/s', load: '100%', mix: names.map((name) => `${name} 1152/s`),
    binary: '12,345,678 UBX · 12,345,678 RTCM 3', ttff: '86400.0 s',
  };
  const verdicts = ['No data for 99999 s', 'Wrong baud rate?', 'Waiting for data', 'Checksum errors', 'No line endings', 'Disconnected'];
  // Texts outside their element, elements outside the strip or the card.
  const outside = (page) => page.evaluate(async () => {
    await window.__drawn();
    const found = [];
    for (const root of [document.getElementById('healthStripBtn'), document.getElementById('healthCard')]) {
      const outer = root.getBoundingClientRect();
      if (outer.left < 0 || outer.right > innerWidth || outer.top < 0 || outer.bottom > innerHeight) {
        found.push(`${root.id} out of view: ${[outer.left, outer.top, outer.right, outer.bottom].map(Math.round)}`);
      }
      for (const element of [root, ...root.querySelectorAll('*')]) {
        if (element.getClientRects().length === 0) continue;                // not shown
        const box = element.getBoundingClientRect();
        const name = element.id || element.className.baseVal || element.className || element.tagName;
        // The card scrolls where it is taller than the room below the strip.
        const across = box.left < outer.left - 0.5 || box.right > outer.right + 0.5;
        const down = root.id === 'healthStripBtn' && (box.top < outer.top - 0.5 || box.bottom > outer.bottom + 0.5);
        if (across || down) found.push(`${name} outside ${root.id}`);
        for (const node of element.childNodes) {
          if (node.nodeType !== Node.TEXT_NODE || node.data.trim() === '') continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          const text = range.getBoundingClientRect();
          if (text.left < box.left - 0.5 || text.right > box.right + 0.5) {
            found.push(`"${node.data}" ${Math.round(text.width)} px in ${name} ${Math.round(box.width)} px`);
          }
        }
      }
      if (root.scrollWidth > root.clientWidth) found.push(`${root.id} scrolls sideways`);
      // Each entry of the sentence mix on one line.
      for (const entry of root.querySelectorAll('.health-mix-entry')) {
        if (entry.getClientRects().length !== 1) found.push(`"${entry.textContent}" broken over lines`);
      }
    }
    return found;
  });
  const modes = [
    ['in a browser', (viewport) => openPage(browser, { viewport })],
    ['in the Windows program', (viewport) => openInProgram(browser, { hostSerial: false, viewport })],
  ];
  for (const [mode, open] of modes) {
    for (const width of [1024, 1400, 1920]) {
      await t.test(`${mode}, ${width} px`, async () => {
        const { page } = await open({ width, height: 900 });
        await page.evaluate(() => showSaveLog());
        for (const connected of [false, true]) {
          if (connected) {
            await connect(page, { baud: 115200 });
            await page.evaluate(() => clearInterval(linkHealthTimer));
          }
          await page.evaluate(() => setHealthCardOpen(true));
          for (const verdict of verdicts) {
            await page.evaluate((f) => showLinkHealth(f), { ...widest, verdict });
            const shown = await page.evaluate(async () => {
              await window.__drawn();
              return ['verdict', 'load', 'checksum'].map((n) => document.getElementById(`health-${n}`))
                .filter((e) => e.getClientRects().length > 0).length;
            });
            assert.equal(shown, 3, 'verdict, load and checksum errors in the strip');
            assert.deepEqual(await outside(page), [], `${connected ? 'connected' : 'idle'}, ${verdict}`);
          }
        }
        // The mix wraps over several lines, most frequent first as given.
        const mix = await page.evaluate(() => {
          const entries = [...document.querySelectorAll('#health-mix .health-mix-entry')];
          return { texts: entries.map((e) => e.textContent), lines: new Set(entries.map((e) => Math.round(e.getBoundingClientRect().top))).size };
        });
        assert.deepEqual(mix.texts, widest.mix.map((entry, k) => (k < widest.mix.length - 1 ? `${entry} ·` : entry)));
        assert.ok(mix.lines >= 5, `${mix.lines} lines of sentence mix`);
      });
    }
  }
});

// Inter draws an x between digits as a multiplication sign: figures and the
// console show "0x01" as typed. Each element's "0x01" is as wide as the same
// text in its own font with the alternates off, and that differs from it
// with them on (so the font does swap the glyph here).
test('figures and console text show "0x01" as typed', async () => {
  const { page } = await openPage(browser);
  await connect(page);
  await send(page, '$GPGSV,1,1,01,07,40,083,46*7B\r\n');
  await page.waitForFunction(() => document.querySelector('.bar') !== null);
  await page.evaluate(() => clearInterval(linkHealthTimer));
  await nextFrame(page);
  // The card open, and the Satellites view (in place of the metrics) last.
  const widths = (selectors) => page.evaluate(async (named) => {
    await Promise.all([...document.fonts].map((face) => face.load()));
    setHealthCardOpen(true);
    const elements = Object.fromEntries(Object.entries(named).map(([name, selector]) => [name, document.querySelector(selector)]));
    const result = {};
    for (const [name, element] of Object.entries(elements)) {
      if (!element) { result[name] = 'missing'; continue; }
      // A span inside the element takes its font; null keeps its features.
      const measure = (features) => {
        const span = document.createElement('span');
        span.textContent = '0x01';
        span.style.whiteSpace = 'pre';
        if (features !== null) span.style.fontFeatureSettings = features;
        element.append(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
      };
      result[name] = { shown: measure(null), off: measure('"calt" 0'), on: measure('"calt" 1') };
    }
    return result;
  }, selectors);
  const page1 = await widths({
    console: '#console', metric: '#ui-hdop', 'strip figure': '#health-load', verdict: '#health-verdict',
    'card figure': '#health-ttff', 'bar label': '.bar', 'bar number': '.sat-id',
  });
  await page.click('#satellitesBtn');
  await nextFrame(page);
  const all = { ...page1, ...await widths({ 'Satellites view': '#sat-table td, #sat-summary dd' }) };
  for (const [name, w] of Object.entries(all)) {
    assert.notEqual(w, 'missing', name);
    assert.equal(w.shown, w.off, `${name}: "0x01" as typed`);
  }
  // Where the font is Inter, turning the alternates on does swap the x.
  const inter = Object.entries(all).filter(([name]) => name !== 'console');
  for (const [name, w] of inter) assert.notEqual(w.on, w.off, `${name}: the font draws "0×01" with its alternates on`);
});
