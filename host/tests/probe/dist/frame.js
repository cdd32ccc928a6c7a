// Runs inside a frame made by the probe's `frame` step (frame.html, or a srcdoc loading
// this script). The frame's name holds {tag, messages}: each message is posted straight
// to the channel, then what the frame could reach is reported to the parent page.
(async () => {
  const { tag, messages } = JSON.parse(window.name);
  const report = { origin: String(window.origin), ownHost: !!window.__QV_HOST__, answers: [] };
  try {
    report.parentHost = !!window.parent.__QV_HOST__;
  } catch (e) {
    report.parentHost = e.name;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qv;
  report.channel = !!channel;
  for (const message of channel ? messages : []) {
    const late = new Promise((resolve) => setTimeout(() => resolve({ noAnswer: true }), 2000));
    try {
      const reply = await Promise.race([channel.postMessage(message), late]);
      report.answers.push(typeof reply === 'string' ? JSON.parse(reply) : reply);
    } catch (e) {
      report.answers.push({ rejected: e.message });
    }
  }
  window.parent.postMessage({ tag, report }, '*');
})();
