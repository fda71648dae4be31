// The Chromium side of the running-cost benchmark (cost_bench.py starts it):
//   VELMORA_GPSVM_JS=<build>/web/gpsvm.js node cost_chromium.mjs FIFO
// Headless Chromium shows the page (the page tests' set-up: page files served
// under a loopback origin, a stand-in navigator.serial). Commands on standard
// input, one per line, each answered on standard output:
//   connect   clicks Connect Receiver; from then on every piece read from
//             FIFO (the feeder's copy of what it writes into the terminal)
//             is one read of the stand-in port, in order
//   console   prints the console's text as JSON
//   satellites  opens the Satellites view
//   quit
import { createReadStream } from 'node:fs';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

// VELMORA_PAGE_ROOT: another copy of the project's src/ and web/ (an earlier
// page, for figures before a change); this project's own by default.
const root = process.env.VELMORA_PAGE_ROOT ? pathToFileURL(`${process.env.VELMORA_PAGE_ROOT}/`) : new URL('../../', import.meta.url);
const require = createRequire(new URL('web/package.json', root));
require.resolve('playwright-core');  // a clear error when web/ has no packages yet
const { launchBrowser, openPage, connect, consoleText } = await import(new URL('web/tests/harness/page.mjs', root));

const fifo = process.argv[2];
const browser = await launchBrowser();
const { page } = await openPage(browser);
let connected = false;
let forwarding = Promise.resolve();

createReadStream(fifo, { encoding: 'latin1' }).on('data', (chunk) => {
  if (!connected) return;
  forwarding = forwarding.then(() => page.evaluate((c) => window.__fakeSerial.port.push(c), chunk))
    .catch(() => {});  // the page is closing
});

console.log('ready');
for await (const line of createInterface({ input: process.stdin })) {
  if (line === 'connect') {
    await connect(page);
    connected = true;
    console.log('connected');
  } else if (line === 'satellites') {
    await page.click('#satellitesBtn');
    console.log('opened');
  } else if (line === 'console') {
    await forwarding;
    console.log(JSON.stringify(await consoleText(page)));
  } else if (line === 'quit') {
    connected = false;
    break;
  }
}
await browser.close();
process.exit(0);
