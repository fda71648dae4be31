// The page with no network: nothing it asks for, from load through a
// session with a receiver, leaves its origin, and its text is drawn in the
// Inter that comes with the page files, not in a fallback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchBrowser, openPage, connect, disconnect, send, PAGE_ORIGIN,
} from './harness/page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('no request leaves the page origin, from load to disconnect', async () => {
  const { page, requests, pageErrors } = await openPage(browser);
  await page.evaluate(() => document.fonts.ready);
  await connect(page);
  await send(page, '$GPGGA,092751.00,5321.6802,N,00630.3372,W,1,08,1.03,61.7,M,55.2,M,,*77\r\n',
    '$GPGSV,1,1,02,07,40,100,45,12,10,200,22*70\r\n');
  await page.waitForFunction(() => document.querySelectorAll('#signalBars .bar-wrapper').length === 2);
  await page.click('#restartBtn');
  await disconnect(page);
  await page.evaluate(() => document.fonts.ready);
  assert.deepEqual(requests.filter((u) => !u.startsWith(`${PAGE_ORIGIN}/`)), [], 'requests outside the page origin');
  assert.ok(requests.includes(`${PAGE_ORIGIN}/fonts/inter-latin-700.woff2`), requests.join('\n'));
  assert.deepEqual(pageErrors, []);
});

test('text is drawn in the bundled Inter', async () => {
  const { page } = await openPage(browser);
  await page.evaluate(() => document.fonts.ready);
  // What the engine really drew each element's text with.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument');
  const rows = [
    ['heading', 'h1', 'Inter-Bold'],
    ['subtitle', 'h1 + p', 'Inter-Regular'],
    ['baud selector', '#baudrate', 'Inter-Medium'],
    ['connect button', '#connectBtn', 'Inter-Bold'],
    ['metric label', '.metric-box label', 'Inter-Bold'],
  ];
  for (const [name, selector, face] of rows) {
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    // isCustomFont: a face of the page's @font-face rules, not one installed on the machine.
    assert.deepEqual(fonts.map((f) => [f.postScriptName, f.isCustomFont]), [[face, true]], name);
  }
  // Each weight's file serves, 600 included, which no text uses yet.
  const faces = await page.evaluate(async () => {
    const inter = [...document.fonts].filter((f) => f.family.replace(/["']/g, '') === 'Inter');
    await Promise.all(inter.map((f) => f.load().catch(() => {})));
    return inter.map((f) => `${f.weight} ${f.status}`);
  });
  assert.deepEqual(faces, ['400 loaded', '500 loaded', '600 loaded', '700 loaded']);
});
