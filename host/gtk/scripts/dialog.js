// alert shows a host message box and returns at once; confirm asks the host and answers
// its result asynchronously (the permissions refuse it, so it rejects).
(() => {
  const host = window.__QV_HOST__;
  if (!host || window.top !== window) return;
  const text = (value) => (value === undefined ? '' : String(value));
  window.alert = function alert(message) {
    host.invoke('plugin:dialog|message', { message: text(message) }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return host.invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();
