// Hands over from the splash window as soon as the page runs.
if (window.__QV_HOST__) window.__QV_HOST__.invoke('close_splashscreen').catch(() => {});
