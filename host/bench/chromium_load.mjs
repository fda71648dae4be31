// Headless Chromium loading the page from local files, for comparison with the
// host's start-up (host/bench/run_bench.py). Prints one line per run:
//   node chromium_load.mjs PAGE_DIR RUNS
// Each figure is the time from just before the browser is started to the
// page's load event. Requests that leave the machine are aborted.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [pageDir, runsText] = process.argv.slice(2);
if (!pageDir) {
  console.error('usage: node chromium_load.mjs PAGE_DIR [RUNS]');
  process.exit(2);
}
const runs = Number(runsText || 5);
const url = pathToFileURL(path.join(pageDir, 'index.html')).href;

for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  await context.route(/^(?!file:)/, (route) => route.abort());
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load' });
  const ms = performance.now() - t0;
  console.log(`chromium start to load event: ${ms.toFixed(1)} ms`);
  await browser.close();
}
