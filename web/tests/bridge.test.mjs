// The command bridge's page side (host/scripts/bridge.js) in headless
// Chromium: how a failure from the host becomes the Error a request rejects
// with. A stand-in channel takes each request and answers with the reply the
// row gives, as a JSON text, as the host's channel does.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, webDir } from './harness/page.mjs';

const ORIGIN = 'http://bridge.localhost';
const bridgePath = path.resolve(webDir, '..', 'host', 'scripts', 'bridge.js');
const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>bridge</title></head><body></body></html>';

// Answers every request with window.__reply (a JSON text with "ID" standing
// for the request's id).
function installStandInChannel() {
  window.addEventListener('velmora:request', (event) => {
    event.preventDefault();
    const { id } = JSON.parse(event.detail);
    setTimeout(() => window.dispatchEvent(new CustomEvent('velmora:reply', {
      detail: window.__reply.replace('"ID"', String(id)),
    })));
  });
}

let browser;
let page;

before(async () => {
  const bridge = await readFile(bridgePath, 'utf8');
  browser = await launchBrowser();
  const context = await browser.newContext();
  await context.route('**/*', (route) => {
    if (new URL(route.request().url()).origin !== ORIGIN) return route.abort('blockedbyclient');
    return route.fulfill({ status: 200, contentType: 'text/html', body: PAGE });
  });
  await context.addInitScript(installStandInChannel);
  await context.addInitScript({ content: bridge });
  page = await context.newPage();
  await page.goto(`${ORIGIN}/`);
});

after(async () => {
  await browser?.close();
});

test('a failure rejects with an Error of its name and message that carries its other members', async (t) => {
  const holders = [{ pid: 4242, program: 'gps-logger', via: 'open' }];
  const rows = [
    { name: 'name and message only', value: { name: 'NotFoundError', message: 'No port selected by the user.' },
      error: { name: 'NotFoundError', message: 'No port selected by the user.', members: ['name'] } },
    { name: 'who holds a port', value: { name: 'NetworkError', message: 'Failed to open serial port.', port: '/dev/ttyUSB0', holders },
      error: { name: 'NetworkError', message: 'Failed to open serial port.', members: ['name', 'port', 'holders'],
        port: '/dev/ttyUSB0', holders } },
    { name: 'members an Error has are not taken', value: { name: 'NetworkError', message: 'm', stack: 'forged',
      constructor: 'forged', toString: 'forged', ['__proto__']: { forged: true }, port: 'p' },
    error: { name: 'NetworkError', message: 'm', members: ['name', 'port'], port: 'p' } },
    { name: 'not an object', value: 'refused',
      error: { name: 'Error', message: 'refused', members: ['name'] } },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      // JSON.stringify keeps "__proto__" as a member of its own, as a reply's text would.
      const reply = JSON.stringify({ id: 'ID', ok: false, value: row.value });
      const r = await page.evaluate(async (text) => {
        window.__reply = text;
        try {
          await window.__velmora.invoke('anything', {});
          return null;
        } catch (e) {
          return {
            name: e.name, message: e.message, members: Object.keys(e),
            isError: e instanceof Error && Object.getPrototypeOf(e) === Error.prototype,
            stackForged: e.stack === 'forged', forged: e.forged === true || e.constructor !== Error || typeof e.toString !== 'function',
            port: e.port, holders: e.holders,
          };
        }
      }, reply);
      assert.ok(r, 'the request rejects');
      assert.deepEqual(r, {
        name: row.error.name, message: row.error.message, members: row.error.members,
        isError: true, stackForged: false, forged: false, port: row.error.port, holders: row.error.holders,
      });
    });
  }
});
