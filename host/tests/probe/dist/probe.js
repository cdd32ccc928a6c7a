// The probe: loaded by the probe flavour's pages ("main" and the splash window), it asks
// the GUI test harness on 127.0.0.1 for one step at a time and posts each result back.
//   GET  /step?role=main|splash  -> {id, op, ...} (op "wait" when nothing is queued)
//   POST /result?role=…&id=…     <- {ok, value|error, ms}
// The harness port: "main" reads {"port"} from local/probe-harness.json in the data folder
// (47800 when there is none) and hands it to the splash page through local storage.
// It never waits on requestAnimationFrame: hidden windows do not repaint.
(() => {
  const DEFAULT_PORT = 47800;
  const PORT_KEY = 'qv-probe-harness-port';
  let HARNESS = '';
  const role = location.pathname.startsWith('/splashscreen') ? 'splash' : 'main';
  const host = window.__QV_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The last synthetic click seen at the window, after the link-opener's own listener ran.
  let lastClick = null;
  let recording = false;
  window.addEventListener('click', (event) => {
    if (!recording) return;
    lastClick = { defaultPrevented: event.defaultPrevented };
    event.preventDefault(); // keep the probe page in place
  });

  const events = [];
  // Run once the current step's result has been posted.
  let afterResult = null;
  const held = []; // listeners' answers held until a `release` step

  async function invoke(cmd, args) {
    if (!host) throw new Error('no __QV_HOST__');
    return host.invoke(cmd, args);
  }

  // Round trips timed below the page clock's 1 ms steps: each call starts right after a
  // tick, and the part of the tick left when it ends is measured with a calibrated spin.
  function spinToTick() {
    const t0 = performance.now();
    let t;
    do t = performance.now(); while (t === t0);
    return t;
  }
  function calibrate() {
    const counts = [];
    for (let k = 0; k < 30; k++) {
      const t0 = spinToTick();
      let n = 0;
      while (performance.now() === t0) n++;
      counts.push(n);
    }
    counts.sort((a, b) => a - b);
    return counts[counts.length >> 1];
  }
  async function bench(step) {
    const perTick = calibrate();
    const samples = [];
    // step.calls: several commands sent together, timed until the last answer.
    const once = step.calls
      ? () => Promise.all(step.calls.map((c) => invoke(c.cmd, c.args || {})))
      : () => invoke(step.cmd, step.args || {});
    const wall0 = performance.now();
    for (let i = 0; i < step.n; i++) {
      const start = spinToTick();
      await once();
      const end = performance.now();
      let n = 0;
      while (performance.now() === end) n++;
      samples.push(end + 1 - Math.min(n / perTick, 1) - start);
    }
    const wall_ms = performance.now() - wall0;
    // The same calls back to back, for the mean without the timing spins.
    const plain0 = performance.now();
    for (let i = 0; i < step.n; i++) await once();
    return { samples, wall_ms, back_to_back_ms: performance.now() - plain0, spins_per_ms: perTick };
  }

  const checks = {
    secure: async () => {
      const gz = new Blob(['quorvel']).stream().pipeThrough(new CompressionStream('gzip'));
      const bytes = new Uint8Array(await new Response(gz).arrayBuffer());
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('x'));
      return {
        isSecureContext: window.isSecureContext,
        subtle: typeof crypto.subtle,
        digestBytes: digest.byteLength,
        uuid: typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null,
        gzipMagic: [bytes[0], bytes[1]],
      };
    },
    inlineScript: async () => {
      const nonce = document.querySelector('script[src="/probe.js"]').nonce;
      const run = (withNonce) => {
        window.__qvInlineRan = false;
        const s = document.createElement('script');
        if (withNonce) s.nonce = nonce;
        s.textContent = 'window.__qvInlineRan = true;';
        document.body.appendChild(s);
        s.remove();
        return window.__qvInlineRan;
      };
      return { withoutNonce: run(false), withNonce: run(true), nonce };
    },
    eval: async () => {
      const result = {};
      try {
        result.eval = String(eval('1 + 1'));
      } catch (e) {
        result.eval = e.name;
      }
      try {
        result.Function = String(new Function('return 2')());
      } catch (e) {
        result.Function = e.name;
      }
      return result;
    },
    wasm: async () => {
      const module = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
      return module instanceof WebAssembly.Module;
    },
    styleElement: async () => {
      const style = document.createElement('style');
      style.textContent = '#stage { color: rgb(1, 2, 3); }';
      document.head.appendChild(style);
      const applied = getComputedStyle(document.getElementById('stage')).color;
      style.remove();
      const stage = document.getElementById('stage');
      stage.setAttribute('style', 'background-color: rgb(4, 5, 6)');
      const attr = getComputedStyle(stage).backgroundColor;
      stage.removeAttribute('style');
      return { element: applied, attribute: attr };
    },
    // Messages invoke would never send: texts through the bridge's postMessage, and a
    // value that is no text straight to the channel.
    rawMessages: async () => {
      const channel = window.webkit.messageHandlers.qv;
      const answers = [];
      for (const message of ['{not json', 5, '{"args":{}}', '{"cmd":"vorl_db_open","args":{"path":"\\ud800"}}']) {
        try {
          const reply = typeof message === 'string' ? host.postMessage(message) : channel.postMessage(message);
          answers.push(JSON.parse(await reply));
        } catch (e) {
          answers.push({ rejected: e.message });
        }
      }
      return answers;
    },
    // 200 KB of params nested 100,000 deep for the story file `path`, through the bridge
    // and straight to the channel.
    deepMessage: async (step) => {
      const depth = 100000;
      const text = '{"cmd":"vorl_db_query","args":{"path":' + JSON.stringify(step.path) + ',"sql":"SELECT ?","params":[' +
        '['.repeat(depth) + ']'.repeat(depth) + ']}}';
      const answer = async (reply) => {
        try {
          return JSON.parse(await reply);
        } catch (e) {
          return { rejected: e.message };
        }
      };
      return {
        length: text.length,
        bridge: await answer(host.postMessage(text)),
        channel: await answer(window.webkit.messageHandlers.qv.postMessage(text)),
      };
    },
    location: async () => location.href,
    visibility: async () => document.visibilityState,
    events: async () => events.slice(),
  };

  const ops = {
    invoke: (step) => invoke(step.cmd, step.args || {}),
    // The answer's size as JSON text, for answers too large to post back.
    invokeSize: async (step) => ({ length: JSON.stringify(await invoke(step.cmd, step.args || {})).length }),
    js: (step) => {
      const check = checks[step.name];
      if (!check) throw new Error('unknown check ' + step.name);
      return check(step);
    },
    fetch: async (step) => {
      const response = await fetch(step.path, { cache: 'no-store' });
      const headers = {};
      response.headers.forEach((v, k) => (headers[k] = v));
      const body = step.binary ? (await response.arrayBuffer()).byteLength : await response.text();
      return { status: response.status, headers, body };
    },
    click: async (step) => {
      const stage = document.getElementById('stage');
      stage.innerHTML = step.html;
      const anchor = stage.querySelector('a');
      if (step.prevent) anchor.addEventListener('click', (e) => e.preventDefault());
      lastClick = null;
      recording = true;
      const init = Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, step.init || {});
      (stage.querySelector(step.on || 'a') || anchor).dispatchEvent(new MouseEvent('click', init));
      recording = false;
      const seen = lastClick;
      stage.innerHTML = '';
      return { openedByScript: !!(seen && seen.defaultPrevented && !step.prevent) };
    },
    // Editable text over the whole window (spell checked), for a real right-click.
    editable: async (step) => {
      const stage = document.getElementById('stage');
      stage.innerHTML = '';
      const box = document.createElement('div');
      box.contentEditable = 'true';
      box.spellcheck = true;
      box.textContent = step.text;
      box.setAttribute('style', 'position:fixed;inset:0;margin:0;padding:8px;font:48px sans-serif;background:#fff;color:#000');
      stage.appendChild(box);
      box.focus();
      return null;
    },
    // A link over the whole window, for a real click from the window system.
    showLink: async (step) => {
      const stage = document.getElementById('stage');
      stage.innerHTML = '';
      const a = document.createElement('a');
      a.href = step.url;
      a.textContent = step.url;
      a.id = 'big-link';
      a.setAttribute('style', 'position:fixed;inset:0;display:block;background:rgb(200,220,255)');
      stage.appendChild(a);
      return null;
    },
    alert: async (step) => {
      const answer = window.alert(step.message);
      return { returned: typeof answer };
    },
    confirm: (step) => window.confirm(step.message),
    // An iframe running frame.js: the page frame.html, or a srcdoc when `srcdoc` is set;
    // `sandbox` (a text, possibly empty) sandboxes it. Answers the frame's report, or
    // {timeout: true} when its script never reported.
    frame: (step) =>
      new Promise((resolve) => {
        const tag = 'qv-frame-' + Math.random();
        const frame = document.createElement('iframe');
        frame.name = JSON.stringify({ tag, messages: step.messages || [] });
        if (typeof step.sandbox === 'string') frame.setAttribute('sandbox', step.sandbox);
        let timer = null;
        const done = (report) => {
          window.removeEventListener('message', onMessage);
          clearTimeout(timer);
          frame.remove();
          resolve(report);
        };
        const onMessage = (event) => {
          if (event.data && event.data.tag === tag) done(event.data.report);
        };
        window.addEventListener('message', onMessage);
        timer = setTimeout(() => done({ timeout: true }), 8000);
        if (step.srcdoc) frame.srcdoc = '<script src="/frame.js"></scr' + 'ipt>';
        else frame.src = '/frame.html';
        document.getElementById('stage').appendChild(frame);
      }),
    // A synthetic click on a link (the web view follows it; no recording listener).
    followLink: async (step) => {
      const a = document.createElement('a');
      a.href = step.url;
      if (step.target) a.target = step.target;
      document.getElementById('stage').appendChild(a);
      setTimeout(() => {
        a.click();
        a.remove();
      }, 0);
      return null;
    },
    navigate: async (step) => {
      setTimeout(() => (location.href = step.url), 0);
      return null;
    },
    // The top frame sent to a blob: of our own making holding the page `html`, once this
    // step's result is posted (a refused page stops the frame's loads under way).
    navigateBlob: async (step) => {
      const url = URL.createObjectURL(new Blob([step.html], { type: 'text/html' }));
      afterResult = () => (location.href = url);
      return null;
    },
    download: async (step) => {
      const url = URL.createObjectURL(new Blob([step.text], { type: step.type || 'text/plain' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = step.name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return null;
    },
    // `answer`: what the listener gives back to a host that waits for it: "never" (a promise
    // that never settles), "on_release" (settles at the next `release` step), "working" (like
    // "on_release", sending a command every half second meanwhile, as a page still saving
    // does), "decline" (false at once), else nothing at once.
    listen: async (step) => {
      const handler = host.transformCallback((e) => {
        events.push(e);
        if (step.answer === 'never') return new Promise(() => {});
        if (step.answer === 'on_release') return new Promise((resolve) => held.push(resolve));
        if (step.answer === 'working') {
          const beat = setInterval(() => invoke('probe_busy', {}).catch(() => {}), 500);
          return new Promise((resolve) => held.push(() => (clearInterval(beat), resolve())));
        }
        if (step.answer === 'decline') return false;
        return undefined;
      });
      return invoke('plugin:event|listen', { event: step.event, handler });
    },
    release: async () => {
      const waiting = held.splice(0);
      waiting.forEach((resolve) => resolve());
      return waiting.length;
    },
    storage: async (step) => {
      if (step.set !== undefined) localStorage.setItem(step.key, step.set);
      return localStorage.getItem(step.key);
    },
    bench,
    // Sends every call at once; answers in the order they arrived, with the repaints
    // (animation frames) seen meanwhile. With `meanwhile {cmd, args, every_ms}` that
    // command is sent again and again, one at a time, until the calls are answered; its
    // round trips are answered in ms.
    together: async (step) => {
      const t0 = performance.now();
      const arrived = [];
      let frames = 0;
      let settled = false;
      const tick = () => {
        if (settled) return;
        frames++;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const all = Promise.all(
        step.calls.map((c, index) =>
          invoke(c.cmd, c.args || {}).then(
            (value) => arrived.push({ index, ok: true, value, ms: performance.now() - t0 }),
            (e) =>
              arrived.push({ index, ok: false, error: e && e.message !== undefined ? e.message : String(e), ms: performance.now() - t0 }),
          ),
        ),
      ).then(() => {
        settled = true;
      });
      const meanwhile = [];
      while (step.meanwhile && !settled) {
        const start = performance.now();
        try {
          await invoke(step.meanwhile.cmd, step.meanwhile.args || {});
        } catch (_) {
          // timed all the same
        }
        meanwhile.push(performance.now() - start);
        await sleep(step.meanwhile.every_ms || 0);
      }
      await all;
      return { arrived, frames, meanwhile };
    },
  };

  async function run(step) {
    const t0 = performance.now();
    try {
      const op = ops[step.op];
      if (!op) throw new Error('unknown op ' + step.op);
      const value = await op(step);
      return { ok: true, value: value === undefined ? null : value, ms: performance.now() - t0 };
    } catch (e) {
      return { ok: false, error: e && e.message !== undefined ? e.message : String(e), ms: performance.now() - t0 };
    }
  }

  async function harnessPort() {
    if (role === 'main') {
      let port = DEFAULT_PORT;
      try {
        const text = await invoke('plugin:fs|read_text_file', {
          path: 'local/probe-harness.json',
          options: { baseDir: 'AppData' },
        });
        port = JSON.parse(text).port || DEFAULT_PORT;
      } catch (_) {
        // no harness file: the default port
      }
      localStorage.setItem(PORT_KEY, String(port));
      return port;
    }
    for (;;) {
      const port = localStorage.getItem(PORT_KEY);
      if (port) return Number(port);
      await sleep(50);
    }
  }

  async function loop() {
    HARNESS = `http://127.0.0.1:${await harnessPort()}`;
    for (;;) {
      let step;
      try {
        const response = await fetch(`${HARNESS}/step?role=${role}`, { cache: 'no-store' });
        step = await response.json();
      } catch (_) {
        await sleep(100);
        continue;
      }
      if (step.op === 'stop') return;
      if (step.op === 'wait') continue;
      const result = await run(step);
      try {
        await fetch(`${HARNESS}/result?role=${role}&id=${step.id}`, { method: 'POST', body: JSON.stringify(result) });
      } catch (_) {
        // the harness is gone; the next poll finds out
      }
      if (afterResult) {
        const after = afterResult;
        afterResult = null;
        after();
      }
    }
  }

  loop();
})();
