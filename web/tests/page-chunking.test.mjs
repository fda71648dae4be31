// However a byte stream is split into reads, the page ends in the same
// state: the same lines shown, the same console text, boxes, bars and
// partial line as when the whole stream arrives in one read. Streams and
// read sizes come from fixed seeds, so a failure repeats.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, connect, metrics, chart, consoleText } from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// mulberry32: a small seeded generator, numbers in [0, 1).
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const END_MARK = 'END-OF-STREAM';
const utf8 = (text) => [...Buffer.from(text, 'utf8')];

// A stream of sentences, noise and long runs, as bytes.
function makeStream(seed) {
  const random = generator(seed);
  const int = (n) => Math.floor(random() * n);
  const pick = (list) => list[int(list.length)];
  const ending = () => pick(['\r\n', '\r\n', '\n', '\r\r\n', '\r', '']);
  const printable = (n) => Array.from({ length: n }, () => String.fromCharCode(0x20 + int(95))).join('');
  const satId = () => pick([String(1 + int(32)), String(int(10)).padStart(2, '0'), String(int(1000)), String(int(100000)), 'x1', '']);
  const sentences = [
    () => `$GPGGA,${String(int(240000)).padStart(6, '0')}.00,53${int(60)}.6802,N,00630.3372,W,${int(8)},${int(13)},1.${int(99)},61.7,M,55.2,M,,*77`,
    () => `$GNRMC,092751.00,A,5321.6802,N,00630.3372,W,0.${int(999)},,${String(1 + int(28)).padStart(2, '0')}0325,,,A*7E`,
    () => `$GPGSV,3,1,10,${Array.from({ length: 1 + int(6) }, () => `${satId()},41,083,${pick(['', '00', String(int(60))])}`).join(',')}*75`,
    () => ` $GPGGA,1234,,,,,${int(9)},x,,*62`,
  ];
  const bytes = [];
  for (let segment = 0; segment < 80; segment++) {
    const kind = random();
    if (kind < 0.45) {
      bytes.push(...utf8(pick(sentences)() + ending()));
    } else if (kind < 0.6) {
      // Garbage, as at a wrong baud rate: any byte, invalid UTF-8 included.
      for (let n = 1 + int(120); n > 0; n--) bytes.push(int(256));
    } else if (kind < 0.7) {
      bytes.push(...utf8(pick(['\u00e9', '\u20ac', '\u{1F600}', 'A', '\r', '\n']).repeat(1 + int(5))));
      if (random() < 0.3) bytes.push(pick([0xc3, 0xe2, 0xf0]));   // a sequence cut short
    } else if (kind < 0.8) {
      bytes.push(...utf8(pick(['\r\n', ' \t\n', '\u00a0\r\n', '\n\n'])));
    } else if (kind < 0.9) {
      // A long run, with or without an ending, sometimes opening like a sentence.
      const head = pick(['', '$GPGGA,', '$']);
      bytes.push(...utf8(head + printable(1000 + int(7000)) + ending()));
    } else {
      // Lines at the cut: 4,095 to 4,097 characters, with a CR LF, a lone CR or
      // a character beyond the BMP around the 4,096th.
      const body = `$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77,${printable(4020)}`;
      const line = body.slice(0, 4095 + int(3) - pick([0, 1]));
      bytes.push(...utf8(line + pick(['\r\n', '\r', '\u{1F600}\n', 'x\r\n'])));
    }
  }
  bytes.push(...utf8(`\r\n${END_MARK}\r\n`));
  return Uint8Array.from(bytes);
}

// Read sizes from 1 to `most` bytes.
function chunkSizes(seed, total, most) {
  const random = generator(seed * 7919 + most);
  const sizes = [];
  for (let left = total; left > 0;) {
    const size = Math.min(left, 1 + Math.floor(random() * most));
    sizes.push(size);
    left -= size;
  }
  return sizes;
}

// Feeds the stream in reads of the given sizes and returns the page's state.
async function feed(stream, sizes) {
  const { page } = await openPage(browser);
  await page.evaluate(() => {
    window.__lines = [];
    const show = updateConsole;
    window.updateConsole = (text) => { window.__lines.push(text); show(text); };
  });
  await connect(page);
  await page.evaluate(([base64, list]) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    let at = 0;
    for (const size of list) {
      window.__fakeSerial.port.push(bytes.subarray(at, at + size));
      at += size;
    }
  }, [Buffer.from(stream).toString('base64'), sizes]);
  await page.waitForFunction((mark) => window.__lines.includes(mark), END_MARK, { timeout: 120000 });
  return page.evaluate(() => ({
    lines: window.__lines,
    partial: inputBuffer,
  })).then(async (state) => ({ ...state, console: await consoleText(page), boxes: await metrics(page), chart: await chart(page) }));
}

for (const seed of [1, 2, 3]) {
  test(`seed ${seed}: reads of any size end in the same state as one read`, async (t) => {
    const stream = makeStream(seed);
    const whole = await feed(stream, [stream.length]);
    // The stream reaches what it is meant to: pieces of cut runs, replacement
    // characters, decoded boxes and bars.
    assert.ok(whole.lines.some((l) => l.length === 4096), 'a run was cut');
    assert.ok(whole.lines.every((l) => l.length <= 4096), 'no line over 4,096 characters');
    assert.ok(whole.lines.some((l) => l.includes('\ufffd')), 'invalid UTF-8 shown');
    assert.notEqual(whole.boxes.time, '-', 'sentences decoded');
    assert.ok(whole.chart.bars.length > 0, 'bars drawn');

    for (const most of [16, 300, 10000]) {
      await t.test(`reads of 1 to ${most} bytes`, async () => {
        const sizes = chunkSizes(seed, stream.length, most);
        const chunked = await feed(stream, sizes);
        const row = `seed ${seed}, reads of 1 to ${most} bytes`;
        const count = Math.max(whole.lines.length, chunked.lines.length);
        const first = Array.from({ length: count }, (_, k) => k).find((k) => whole.lines[k] !== chunked.lines[k]);
        assert.deepEqual(chunked.lines, whole.lines, `${row}: lines shown, first difference at line ${first}`);
        assert.equal(chunked.console, whole.console, `${row}: console text`);
        assert.deepEqual(chunked.boxes, whole.boxes, `${row}: boxes`);
        assert.deepEqual(chunked.chart, whole.chart, `${row}: chart`);
        assert.equal(chunked.partial, whole.partial, `${row}: partial line`);
      });
    }
  });
}
