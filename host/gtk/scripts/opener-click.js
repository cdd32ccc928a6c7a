// Link opener: a link with target "_blank", or clicked with Ctrl or Shift, whose scheme
// is http, https, mailto or tel opens outside through plugin:opener|open_url.
// Everything else is left to the web view.
(() => {
  const host = window.__QV_HOST__;
  if (!host || window.top !== window) return;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A');
    if (!anchor || !anchor.href) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(typeof anchor.href === 'string' ? anchor.href : anchor.href.baseVal, document.baseURI);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    host.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
