// The page inside the program: a stand-in for the program's command bridge
// (window.__velmora), installed before the page's script runs.
//   hostSerial: true   navigator.serial is the Linux program's own (the host
//                      keeps the received bytes)
//   hostSerial: false  the engine's serial inside the Windows program (the
//                      page keeps them and hands them over with save_log)
// window.__bridge.requests lists every command as { name, args }; every
// command is answered { saved: false }.
import { openPage } from './page.mjs';

function installBridge({ hostSerial }) {
  if (hostSerial && navigator.serial) navigator.serial.velmoraHostSerial = true;
  const bridge = { requests: [] };
  window.__bridge = bridge;
  window.__velmora = {
    async invoke(name, args) {
      bridge.requests.push({ name, args });
      return { saved: false };
    },
    listen() { return () => {}; },
  };
}

export async function openInProgram(browser, { hostSerial, ...options }) {
  const opened = await openPage(browser, options);
  await opened.context.addInitScript(installBridge, { hostSerial });
  await opened.page.reload();
  return opened;
}

// The bytes the page handed over with save_log (its parts joined), as an
// array of byte values.
export function savedBytes(page) {
  return page.evaluate(() => window.__bridge.requests.filter((r) => r.name === 'save_log')
    .flatMap((r) => [...Uint8Array.from(atob(r.args.data), (c) => c.charCodeAt(0))]));
}
