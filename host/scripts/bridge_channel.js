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
// event; the channel takes a request by cancelling its event. Events the host
// emits come as "velmora:event" events, dispatched from this world by the host.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.velmora;
  if (!channel) return;
  const deliver = (detail) => {
    window.dispatchEvent(new CustomEvent('velmora:reply', { detail }));
  };
  const reason = (error) => String(error && error.message || error);
  // A request the host could not read, or could not answer, still gets a
  // reply: a failure for its id, so that no promise waits forever.
  const fail = (text, reason) => {
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      request = null;
    }
    if (!request || typeof request !== 'object' || !Number.isInteger(request.id)) {
      console.error('velmora bridge:', reason);
      return;
    }
    const name = typeof request.cmd === 'string' ? request.cmd : String(request.cmd);
    deliver(JSON.stringify({
      id: request.id,
      ok: false,
      value: { name: 'NetworkError', message: `Command ${name} could not be delivered: ${reason}` },
    }));
  };
  // Whether `said` is the host's reply to the request text `text`: the host
  // writes a reply as {"id":…,"ok":…,"value":…} with the request's id.
  const isReplyTo = (text, said) => {
    let request;
    try {
      request = JSON.parse(text);
    } catch {
      return false;
    }
    return !!request && Number.isInteger(request.id) && said.startsWith(`{"id":${request.id},"ok":`);
  };
  window.addEventListener('velmora:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    event.preventDefault();  // tells the bridge the request is on its way
    let sent;
    try {
      sent = channel.postMessage([self.origin, text]);
    } catch (error) {
      fail(text, reason(error));
      return;
    }
    // The host answers with the reply's text as the post's error message
    // (a script value from it could belong to a script context the engine
    // has already let go of); an error that is not the reply for this
    // request's id is a failure to deliver it.
    sent.then(
      (reply) => {
        if (typeof reply === 'string') deliver(reply);
        else fail(text, 'the host gave no reply');
      },
      (error) => {
        const said = reason(error);
        if (isReplyTo(text, said)) deliver(said);
        else fail(text, said);
      });
  });
})();
