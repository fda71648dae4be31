// Start-up script 1 in the Windows web view: the message channel from the
// page to the host.
//
// The bridge (bridge.js) hands each request over as a JSON text in a
// "velmora:request" event on the window; this script posts it to the host
// through the engine's web-message channel. The host takes the sender's
// origin from the engine (the document's address), never from the message.
// Replies come back as web messages carrying the request's id and are handed
// to the bridge as "velmora:reply" events.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  window.addEventListener('velmora:request', (event) => {
    if (typeof event.detail === 'string') webview.postMessage(event.detail);
  });
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    window.dispatchEvent(new CustomEvent('velmora:reply', { detail: event.data }));
  });
})();
