// Start-up script 1: the message channel from the page to the host.
//
// It runs in the host's own script world, next to the page's world: the page
// shares the DOM with it but none of its objects, so page script can neither
// reach the host's message handler directly nor change what this script
// reports. The origin sent with each request is the origin of the document
// this script runs in, read here, never taken from the page.
//
// The bridge (bridge.js, in the page's world) hands each request over as a
// JSON text in a "velmora:request" event on the window; the host's reply, a
// JSON text that carries the request's id, comes back as a "velmora:reply"
// event. Events the host emits come as "velmora:event" events, dispatched
// from this world by the host.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmora;
  if (!channel) return;
  const deliver = (detail) => {
    window.dispatchEvent(new CustomEvent('velmora:reply', { detail }));
  };
  window.addEventListener('velmora:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    channel.postMessage([self.origin, text]).then(
      (reply) => { if (typeof reply === 'string') deliver(reply); },
      (error) => { console.error('velmora bridge:', error); });
  });
})();
