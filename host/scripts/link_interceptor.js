// Link interceptor: a click on an external link that asks for a new window
// (target="_blank", or Ctrl or Shift held) is opened outside the window, in
// the program registered for its scheme, instead of inside the page.
(function () {
  'use strict';

  const externalSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function findAnchor(event) {
    const path = event.composedPath();
    for (const node of path) {
      if (typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        return node;
      }
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    const anchor = findAnchor(event);
    if (!anchor || !anchor.href) {
      return;
    }
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    // An address that does not parse throws here: the error shows in the
    // developer console and the click keeps its default action.
    const url = new URL(anchor.href);
    if (!externalSchemes.includes(url.protocol)) {
      return;
    }
    event.preventDefault();
    // Fire and forget: a failure reply is left as an unhandled rejection.
    window.__velmora.invoke('open_link', { url: url.href });
  });
})();
