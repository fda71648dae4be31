// The link interceptor (host/scripts/link_interceptor.js) in headless
// Chromium: which clicks become an `open_link` request, with which `url`, and
// which keep their default action. A recording stand-in replaces the command
// bridge; it is installed before the interceptor, as the host installs its
// bridge before the components' page scripts.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, webDir } from './harness/page.mjs';

const ORIGIN = 'http://links.localhost';
const interceptorPath = path.resolve(webDir, '..', 'host', 'scripts', 'link_interceptor.js');

// Every link the rows click. The page's own listener runs after the
// interceptor's (page scripts come after start-up scripts), records whether
// the default action was prevented, then prevents it so nothing navigates.
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>links</title></head><body>
<a id="blank" href="https://example.com/support?q=1#top" target="_blank">blank</a>
<a id="same" href="https://example.com/same">same window</a>
<a id="http" href="http://example.com/plain" target="_blank">http</a>
<a id="mailto" href="mailto:help@example.com?subject=GPS" target="_blank">mail</a>
<a id="tel" href="tel:+15551234" target="_blank">tel</a>
<a id="upper" href="HTTPS://Example.COM/Path" target="_blank">upper</a>
<a id="ftp" href="ftp://example.com/file.bin" target="_blank">ftp</a>
<a id="file" href="file:///etc/hosts" target="_blank">file</a>
<a id="nohref" target="_blank">no href</a>
<a id="broken" href="http://[oops]/" target="_blank">broken</a>
<a id="prevented" href="https://example.com/prevented" target="_blank">prevented</a>
<a id="withimg" href="https://example.com/image" target="_blank"><img id="img" alt="logo" width="40" height="20"
  src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"></a>
<div id="host"></div>
<script>
  document.getElementById('prevented').addEventListener('click', (e) => e.preventDefault());
  const root = document.getElementById('host').attachShadow({ mode: 'open' });
  root.innerHTML = '<a id="shadow" href="https://example.com/shadow" target="_blank"><span id="inner">shadow</span></a>';
  window.__clicks = [];
  window.addEventListener('click', (e) => {
    window.__clicks.push({ prevented: e.defaultPrevented });
    e.preventDefault();
  });
</script>
</body></html>`;

// The stand-in bridge: records every call and resolves with null, or rejects
// as the bridge does with the failure {name, message} in window.__refusal when
// a row sets it.
function installRecordingBridge() {
  window.__invoked = [];
  window.__refusal = null;
  window.__velmora = {
    invoke(name, args) {
      window.__invoked.push({ name, args });
      const refusal = window.__refusal;
      if (refusal === null) return Promise.resolve(null);
      return Promise.reject(Object.assign(new Error(refusal.message), { name: refusal.name }));
    },
    listen() { return () => {}; },
  };
}

let browser;
let page;
const pageErrors = [];

before(async () => {
  const interceptor = await readFile(interceptorPath, 'utf8');
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
    return route.fulfill({ status: 200, contentType: 'text/html', body: PAGE });
  });
  await context.addInitScript(installRecordingBridge);
  await context.addInitScript({ content: interceptor });
  page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`${ORIGIN}/`);
});

after(async () => {
  await browser?.close();
});

// How a row clicks: a real mouse click with modifiers, or a synthetic event
// for buttons that produce no click from the mouse (the middle button gives
// auxclick in Chromium).
async function click(row) {
  if (row.synthetic) {
    await page.evaluate(({ selector, init }) => {
      document.querySelector(selector).dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
    }, { selector: `#${row.id}`, init: row.synthetic });
  } else {
    await page.locator(`#${row.id}`).click({ modifiers: row.modifiers ?? [] });
  }
}

const rows = [
  { name: 'target _blank https link', id: 'blank', url: 'https://example.com/support?q=1#top' },
  { name: 'same-window link without modifier', id: 'same', url: null },
  { name: 'same-window link with Ctrl', id: 'same', modifiers: ['Control'], url: 'https://example.com/same' },
  { name: 'same-window link with Shift', id: 'same', modifiers: ['Shift'], url: 'https://example.com/same' },
  { name: 'http link', id: 'http', url: 'http://example.com/plain' },
  { name: 'mailto link', id: 'mailto', url: 'mailto:help@example.com?subject=GPS' },
  { name: 'tel link', id: 'tel', url: 'tel:+15551234' },
  { name: 'upper-case scheme is sent lower-cased', id: 'upper', url: 'https://example.com/Path' },
  { name: 'Alt click', id: 'blank', modifiers: ['Alt'], url: null },
  { name: 'Meta click', id: 'blank', modifiers: ['Meta'], url: null },
  { name: 'Ctrl with Alt', id: 'same', modifiers: ['Control', 'Alt'], url: null },
  { name: 'middle button', id: 'blank', synthetic: { button: 1 }, url: null },
  { name: 'secondary button', id: 'blank', synthetic: { button: 2 }, url: null },
  { name: 'synthetic primary click', id: 'blank', synthetic: { button: 0 }, url: 'https://example.com/support?q=1#top' },
  { name: 'default already prevented', id: 'prevented', url: null, prevented: true },
  { name: 'image inside a link', id: 'img', url: 'https://example.com/image' },
  { name: 'link in a shadow root', id: 'host >> #inner', url: 'https://example.com/shadow' },
  { name: 'ftp link left alone', id: 'ftp', url: null },
  { name: 'file link left alone', id: 'file', url: null },
  { name: 'anchor without href', id: 'nohref', url: null },
  { name: 'click outside any link', id: 'host', url: null },
  { name: 'unparsable address keeps its default', id: 'broken', url: null, error: /Invalid URL/ },
  { name: 'a refusal is left unhandled', id: 'blank', url: 'https://example.com/support?q=1#top',
    refusal: { name: 'NotAllowedError', message: 'Refused by the host' }, error: /^Refused by the host$/ },
];

for (const row of rows) {
  test(row.name, async () => {
    await page.evaluate((refusal) => {
      window.__invoked = [];
      window.__clicks = [];
      window.__refusal = refusal;
    }, row.refusal ?? null);
    pageErrors.length = 0;
    const reported = row.error ? page.waitForEvent('pageerror') : null;
    if (row.id === 'host >> #inner') {
      await page.locator('#host').locator('#inner').click();
    } else {
      await click(row);
    }
    const { invoked, clicks } = await page.evaluate(() => ({ invoked: window.__invoked, clicks: window.__clicks }));
    assert.equal(clicks.length, 1, 'the page saw exactly one click');
    if (row.url === null) {
      assert.deepEqual(invoked, []);
    } else {
      assert.deepEqual(invoked, [{ name: 'open_link', args: { url: row.url } }]);
    }
    assert.equal(clicks[0].prevented, row.prevented ?? row.url !== null,
      'the default action is prevented exactly when the link is handed over');
    if (reported) {
      await reported;
      assert.equal(pageErrors.length, 1);
      assert.match(pageErrors[0], row.error);
    } else {
      assert.deepEqual(pageErrors, []);
    }
    assert.equal(new URL(page.url()).origin, ORIGIN, 'the page stays where it is');
  });
}
