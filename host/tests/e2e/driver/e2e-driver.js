// Step driver of the e2e flavour: loaded by the flavour's copy of the real index.html, it
// asks the scenario harness on 127.0.0.1 for one step at a time and posts each result back.
//   GET  /step?load=<id>      -> {id, op, ...}, {op:"wait"} (poll again) or {op:"stop"}
//   POST /result?load=…&id=…  <- {ok, value|error, ms}
// The port comes from local/e2e-harness.json in the data folder; a runtime configuration
// for the page may come from local/e2e-config.json. Steps read and touch the
// page through the DOM only (no eval: the page's CSP forbids it) and never wait on
// requestAnimationFrame (a hidden window does not repaint).
(() => {
  const host = window.__QV_HOST__;
  if (!host) return;

  // A scenario with services (web API, Auth emulator) puts their runtime configuration in
  // local/e2e-config.json. It is kept in local storage so that this script, which runs
  // before the interface's deferred entry, lays it over the page's own; a changed file
  // reloads the page once before any step is taken.
  const CONFIG_KEY = 'qv-e2e-config';
  const keptConfig = localStorage.getItem(CONFIG_KEY);
  if (keptConfig) {
    try {
      window.__QV_CONFIG__ = Object.assign({}, window.__QV_CONFIG__, JSON.parse(keptConfig));
    } catch (_) {
      // a broken file is ignored
    }
  }
  const configSettled = host.invoke('plugin:fs|read_text_file', { path: 'local/e2e-config.json', options: { baseDir: 'AppData' } }).then(
    (text) => text === keptConfig || (localStorage.setItem(CONFIG_KEY, text), location.reload(), false),
    () => keptConfig === null || (localStorage.removeItem(CONFIG_KEY), location.reload(), false),
  );
  const load = Math.random().toString(36).slice(2);
  const loadedAt = performance.timeOrigin;
  const epoch = () => performance.timeOrigin + performance.now();

  // A scenario can start page loads on a route: local storage "qv-e2e-start-route" (kept
  // until a step clears it). This script runs before the interface's deferred entry module.
  const startRoute = localStorage.getItem('qv-e2e-start-route');
  if (startRoute && !location.hash) history.replaceState(null, '', '#' + startRoute);

  // When the window was first shown (the page of a hidden window starts "hidden").
  let shownAt = document.visibilityState === 'visible' ? epoch() : null;
  document.addEventListener('visibilitychange', () => {
    if (shownAt === null && document.visibilityState === 'visible') shownAt = epoch();
  });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The frame after an opened chapter's text took the focus, as the mark "qv-open:painted":
  // the benchmarks' breakdown of an opening ends there.
  if (typeof PerformanceObserver === 'function') {
    new PerformanceObserver((list) => {
      if (!list.getEntries().some((e) => e.name === 'qv-open:focused')) return;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          performance.clearMarks('qv-open:painted');
          performance.mark('qv-open:painted');
        };
        channel.port2.postMessage(0);
      });
    }).observe({ type: 'mark' });
  }

  function visible(el) {
    return !!(el && el.isConnected && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden');
  }
  function textOf(el) {
    return (el.innerText !== undefined ? el.innerText : el.textContent || '').trim();
  }
  // Elements matching `selector`, narrowed to those whose text (or aria-label) holds `text`.
  // `raw_text` matches the text content instead of the rendered text, which lays the page out:
  // a wait that polls while the page starts then does not add layouts of its own.
  function find(step) {
    let els = Array.from(document.querySelectorAll(step.selector));
    if (step.text !== undefined) {
      els = els.filter((el) => {
        const t = step.raw_text ? (el.textContent || '').trim() : textOf(el);
        const label = el.getAttribute('aria-label') || '';
        return step.exact ? t === step.text || label === step.text : t.includes(step.text) || label.includes(step.text);
      });
    }
    if (step.visible) els = els.filter(visible);
    return els;
  }
  // With `raw`, the text content (no layout: a waited-for paragraph of megabytes costs seconds
  // in WebKit to read as rendered text).
  function describe(el, raw) {
    const r = el.getBoundingClientRect();
    return {
      tag: el.tagName.toLowerCase(),
      text: raw ? (el.textContent || '').trim() : textOf(el),
      value: 'value' in el ? el.value : null,
      ariaLabel: el.getAttribute('aria-label'),
      disabled: !!el.disabled || el.getAttribute('aria-disabled') === 'true',
      editable: el.isContentEditable,
      visible: visible(el),
      rect: { x: r.x, y: r.y, width: r.width, height: r.height },
    };
  }
  function one(step) {
    const el = find(step)[step.index || 0];
    if (!el) throw new Error(`no element ${step.selector}${step.text !== undefined ? ` with "${step.text}"` : ''}`);
    return el;
  }
  async function until(check, step, what) {
    const limit = performance.now() + (step.timeout_ms || 10000);
    for (;;) {
      const value = check();
      if (value !== undefined && value !== false) return value;
      if (performance.now() > limit) throw new Error(`timed out waiting for ${what}`);
      await sleep(step.every_ms || 25);
    }
  }

  // Texts seen in watched elements, with page-clock times (see ops.watch).
  const watches = new Map();
  // Clicks seen by clickWatch, by name.
  const clicks = new Map();

  const ops = {
    query: async (step) => {
      const els = find(step);
      return { count: els.length, items: (step.all ? els : els.slice(0, 1)).map((el) => describe(el, step.raw_text)) };
    },
    waitFor: (step) =>
      until(
        () => {
          const els = find({ ...step, visible: step.visible !== false });
          if (step.gone) return els.length === 0 ? { count: 0 } : undefined;
          return els.length > 0 ? { ...describe(els[0], step.raw_text), at: epoch() } : undefined;
        },
        step,
        `${step.gone ? 'no ' : ''}${step.selector}${step.text !== undefined ? ` with "${step.text}"` : ''}`,
      ),
    click: async (step) => {
      const el = one(step);
      el.scrollIntoView({ block: 'center' });
      el.click();
      return describe(el);
    },
    rect: async (step) => {
      const el = one(step);
      if (step.scroll !== false) el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, dpr: window.devicePixelRatio };
    },
    // Focus an editable element and put the caret at the end of its text.
    focusEnd: async (step) => {
      const el = one(step);
      const editable = el.isContentEditable ? el.closest('[contenteditable="true"]') || el : el;
      el.scrollIntoView({ block: 'center' });
      editable.focus();
      const range = document.createRange();
      range.selectNodeContents(el);
      range.collapse(false);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      return document.activeElement === editable || editable.contains(document.activeElement);
    },
    insertText: async (step) => document.execCommand('insertText', false, step.text),
    setValue: async (step) => {
      const el = one(step);
      el.focus();
      el.value = step.value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
      el.dispatchEvent(new Event('change', { bubbles: true }));
      return el.value;
    },
    storage: async (step) => {
      if (step.remove) localStorage.removeItem(step.key);
      else if (step.set !== undefined) localStorage.setItem(step.key, step.set);
      return localStorage.getItem(step.key);
    },
    location: async () => ({ href: location.href, hash: location.hash, title: document.title }),
    navigate: async (step) => {
      location.hash = step.hash;
      return null;
    },
    // Answers first; the next load polls with a new id.
    reload: async () => {
      setTimeout(() => location.reload(), 50);
      return load;
    },
    visibility: async () => document.visibilityState,
    focusInfo: async () => ({ hasFocus: document.hasFocus(), active: document.activeElement ? describe(document.activeElement) : null }),
    // Records every text the element matching `selector` shows from now on, with times.
    watch: async (step) => {
      const seen = [];
      const note = () => {
        const el = document.querySelector(step.selector);
        const text = el ? textOf(el) : null;
        if (seen.length === 0 || seen[seen.length - 1].text !== text) seen.push({ text, at: performance.now() });
      };
      note();
      const observer = new MutationObserver(note);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      const old = watches.get(step.name);
      if (old) old.observer.disconnect();
      watches.set(step.name, { observer, seen });
      return seen[0];
    },
    // The page-clock time of the next click event at the window (capture phase), and the
    // text of the element of `selector` it landed in (null when none).
    clickWatch: async (step) => {
      clicks.delete(step.name);
      window.addEventListener(
        'click',
        (event) => {
          const at = performance.now();
          const hit = event.target instanceof Element ? event.target.closest(step.selector) : null;
          clicks.set(step.name, { at, text: hit ? textOf(hit) : null });
        },
        { capture: true, once: true },
      );
      return null;
    },
    clickSeen: async (step) => clicks.get(step.name) || null,
    // Whether the focus is inside an element of `selector`.
    focusIn: async (step) => !!(document.activeElement && document.activeElement.closest(step.selector)),
    watched: async (step) => {
      const w = watches.get(step.name);
      if (!w) throw new Error(`no watch ${step.name}`);
      if (step.stop) {
        w.observer.disconnect();
        watches.delete(step.name);
      }
      return w.seen;
    },
    // The page load's own timings (navigation and resource entries), page-clock ms.
    loadTimings: async () => {
      const nav = performance.getEntriesByType('navigation')[0];
      const resources = performance.getEntriesByType('resource');
      return {
        timeOrigin: performance.timeOrigin,
        domContentLoaded: nav ? nav.domContentLoadedEventEnd : null,
        loaded: nav ? nav.loadEventEnd : null,
        resources: resources.map((r) => ({ name: r.name.replace(location.origin, ''), start: r.startTime, end: r.responseEnd, size: r.decodedBodySize })),
      };
    },
    marks: async (step) =>
      performance.getEntriesByType(step.type || 'mark').filter((e) => !step.prefix || e.name.startsWith(step.prefix)).map((e) => ({ name: e.name, start: e.startTime, duration: e.duration })),
    // Records each time a new element matches `selector` (it was replaced), with times.
    watchNode: async (step) => {
      const seen = [];
      let last = null;
      const note = () => {
        const el = document.querySelector(step.selector);
        if (el !== last) {
          seen.push({ present: !!el, text: el ? textOf(el) : null, at: performance.now() });
          last = el;
        }
      };
      note();
      const observer = new MutationObserver(note);
      observer.observe(document.body, { subtree: true, childList: true });
      const old = watches.get(step.name);
      if (old) old.observer.disconnect();
      watches.set(step.name, { observer, seen });
      return seen[0];
    },
    // Waits for `n` repaints, or 1 s each when none comes (a hidden window never repaints):
    // screenshots wait on it so that the picture shows what the DOM holds.
    frames: async (step) => {
      let painted = 0;
      for (let i = 0; i < (step.n || 2); i++) {
        painted += await Promise.race([
          new Promise((resolve) => requestAnimationFrame(() => resolve(1))),
          sleep(1000).then(() => 0),
        ]);
      }
      return painted;
    },
    // Records keydowns (window, capture phase) and DOM changes inside `selector`, with
    // page-clock times, until the next keyWatch: typing benchmarks pair them up.
    keyWatch: async (step) => {
      const el = one(step);
      const old = watches.get('\u0000keys');
      if (old) old.observer.disconnect(), window.removeEventListener('keydown', old.onKey, true);
      const keys = [];
      const changes = [];
      const onKey = (e) => keys.push({ at: performance.now(), stamp: e.timeStamp });
      const observer = new MutationObserver(() => changes.push(performance.now()));
      window.addEventListener('keydown', onKey, true);
      observer.observe(el, { subtree: true, childList: true, characterData: true });
      watches.set('\u0000keys', { observer, onKey, seen: { keys, changes } });
      return null;
    },
    keyWatched: async () => {
      const w = watches.get('\u0000keys');
      return w ? { ...w.seen, timeOrigin: performance.timeOrigin } : null;
    },
    // From now on, each time the save indicator comes to show "Saved": when the DOM showed it
    // and when the frame after it was painted (a task posted from that frame's animation
    // callback), with the latest "qv-save-…" marks; and the DOM changes meanwhile in
    // the editor, in the rail and elsewhere (the indicator's own left out). Save benchmarks.
    savePaint: async () => {
      const old = watches.get('\u0000savePaint');
      if (old) old.observer.disconnect();
      const seen = { saves: [], editor: 0, rail: 0, other: 0 };
      const indicator = () => document.querySelector('[data-testid="save-indicator"]');
      const savedNow = () => ((indicator() || {}).textContent || '').includes('Saved');
      let was = savedNow();
      const observer = new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
          if (!el || el.closest('[data-testid="save-indicator"]')) continue;
          if (el.closest('.qv-prosemirror')) seen.editor++;
          else if (el.closest('[data-testid="rail-chapters"]')) seen.rail++;
          else seen.other++;
        }
        const now = savedNow();
        if (now && !was) {
          const shownAt = performance.now();
          const at = (name) => {
            const mark = performance.getEntriesByName(name, 'mark').pop();
            return mark ? mark.startTime : null;
          };
          const entry = { debounceAt: at('qv-save-debounce'), sealedAt: at('qv-save-sealed'), storedAt: at('qv-save-stored'), shownAt, paintedAt: null };
          seen.saves.push(entry);
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => (entry.paintedAt = performance.now());
            channel.port2.postMessage(0);
          });
        }
        was = now;
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      watches.set('\u0000savePaint', { observer, seen });
      return null;
    },
    // The latest "qv-save-…" marks (page-clock ms, null where not made): where a save's time went.
    saveMarks: async (step) => {
      const out = {};
      for (const name of step.names) {
        const mark = performance.getEntriesByName('qv-save-' + name, 'mark').pop();
        out[name] = mark ? mark.startTime : null;
      }
      return out;
    },
    // Durations of the page's User Timing measures of a name (page-clock ms).
    measures: async (step) => performance.getEntriesByName(step.name, 'measure').map((m) => m.duration),
    savePainted: async () => {
      const w = watches.get('\u0000savePaint');
      return w ? w.seen : null;
    },
    // One story-file read sent again as the interface sends it, in parts, `repeat` times:
    // the round trip of its message and of two smaller ones on the same file (the same
    // statement answering one short row: the host's statement and the fixed cost of a
    // message; "SELECT 1": the fixed cost alone), the reply's JSON.parse and the parse of
    // each row's `decode` column (stored JSON). Page-clock ms.
    hostRead: async (step) => {
      const appData = await host.invoke('plugin:path|resolve_directory', { directory: 'AppData' });
      const path = await host.invoke('plugin:path|join', { paths: [appData, 'vorls', step.file] });
      const message = (sql) => JSON.stringify({ cmd: 'vorl_db_query', args: { path, sql, params: step.params || [] } });
      const full = message(step.sql);
      const counted = message(`SELECT COUNT(*) AS n, SUM(LENGTH(${step.decode || 'NULL'})) AS chars FROM (${step.sql})`);
      const one = JSON.stringify({ cmd: 'vorl_db_query', args: { path, sql: 'SELECT 1 AS one', params: [] } });
      // The same text in one value of one row: the answer's bytes without its rows.
      const joined = message(`SELECT group_concat(json_array(${(step.columns || ['NULL']).join(', ')}), ',') AS all_rows FROM (${step.sql})`);
      const out = { replyChars: 0, joinedChars: 0, rows: 0, trip: [], statementTrip: [], fixedTrip: [], joinedTrip: [], parse: [], decode: [] };
      const timed = async (text) => {
        const t0 = performance.now();
        const reply = await host.postMessage(text);
        return { ms: performance.now() - t0, reply };
      };
      for (let i = 0; i < (step.repeat || 5); i++) {
        out.fixedTrip.push((await timed(one)).ms);
        out.statementTrip.push((await timed(counted)).ms);
        const same = await timed(joined);
        out.joinedTrip.push(same.ms);
        out.joinedChars = same.reply.length;
        const { ms, reply } = await timed(full);
        out.trip.push(ms);
        const t1 = performance.now();
        const answer = JSON.parse(reply);
        out.parse.push(performance.now() - t1);
        if (!answer.ok) throw new Error(answer.error);
        out.replyChars = reply.length;
        out.rows = answer.value.length;
        const t2 = performance.now();
        if (step.decode) for (const row of answer.value) JSON.parse(row[step.decode]);
        out.decode.push(performance.now() - t2);
      }
      return out;
    },
    // A plain editable area of the given paragraphs over the page, the caret at the end of
    // paragraph `caret`: the floor that typing in the editor is compared with.
    plainEditable: async (step) => {
      document.getElementById('qv-plain-editable')?.remove();
      if (step.remove) return null;
      const box = document.createElement('div');
      box.id = 'qv-plain-editable';
      box.contentEditable = 'true';
      box.spellcheck = true;
      box.style.cssText = 'position:fixed;inset:0;z-index:100000;overflow:auto;background:#fff;color:#000;padding:1in;font:16px/1.5 Georgia,serif;white-space:pre-wrap';
      const like = step.like && document.querySelector(step.like);
      if (like) {
        const cs = getComputedStyle(like);
        Object.assign(box.style, { font: cs.font, lineHeight: cs.lineHeight, padding: '0', inset: 'auto', top: '0', left: '0', height: '100vh', width: like.getBoundingClientRect().width + 'px' });
      }
      for (const text of step.paragraphs) {
        const p = document.createElement('p');
        p.textContent = text;
        box.appendChild(p);
      }
      document.body.appendChild(box);
      const target = box.children[step.caret || 0];
      target.scrollIntoView({ block: 'center' });
      box.focus();
      const range = document.createRange();
      range.selectNodeContents(target);
      range.collapse(false);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      return null;
    },
    // Counts the events of `types` the window sees from now on; `stop` answers the counts.
    eventCount: async (step) => {
      const w = watches.get('\u0000events');
      if (w) for (const [type, on] of w.listeners) window.removeEventListener(type, on, true);
      if (step.stop) {
        watches.delete('\u0000events');
        return w ? w.counts : {};
      }
      const counts = Object.fromEntries(step.types.map((t) => [t, 0]));
      const listeners = step.types.map((t) => [t, () => counts[t]++]);
      for (const [type, on] of listeners) window.addEventListener(type, on, true);
      watches.set('\u0000events', { counts, listeners });
      return null;
    },
    // Computed values of the CSS properties `props` (as named in CSS) of each element matching.
    styles: async (step) =>
      find(step).map((el) => {
        const cs = getComputedStyle(el);
        return Object.fromEntries(step.props.map((name) => [name, cs.getPropertyValue(name)]));
      }),
    // One editable paragraph over the page, styled `css` (after the editor's font and spaces)
    // at a fixed width, or inside a sheet like the editor's (styled `sheet`), set to
    // `text` repeated `repeat` times: the ms to lay it out (read back as its height), then to
    // focus it with the caret at the end and lay out again. `keep` leaves it for typing into;
    // `read` answers its text instead (its last `tail` characters); `remove` takes it away.
    layoutProbe: async (step) => {
      const old = document.getElementById('qv-layout-probe');
      if (step.read) return old ? old.querySelector('p').textContent.slice(-(step.tail || 0)) : null;
      old?.remove();
      if (step.remove) return null;
      const box = document.createElement('div');
      box.id = 'qv-layout-probe';
      box.contentEditable = 'true';
      box.spellcheck = false;
      box.style.cssText = 'position:fixed;inset:0;z-index:100000;overflow:auto;background:#fff;color:#000;outline:none';
      const p = document.createElement('p');
      p.style.cssText = `margin:0;font:18px/1.75 Georgia,serif;white-space:break-spaces;word-wrap:break-word;${step.css || ''}`;
      if (typeof step.sheet === 'string') {
        // As the editor's sheet stands: a flex item sized by its width, so by default its
        // smallest width is read off its content.
        box.style.display = 'flex';
        box.style.alignItems = 'flex-start';
        box.style.justifyContent = 'center';
        const sheet = document.createElement('div');
        sheet.style.cssText = `flex:0 1 auto;width:min(8.5in,100%);aspect-ratio:8.5/11;padding:1in;${step.sheet}`;
        sheet.appendChild(p);
        box.appendChild(sheet);
      } else {
        p.style.width = '6.5in';
        p.style.marginLeft = '1in';
        box.appendChild(p);
      }
      document.body.appendChild(box);
      void box.offsetHeight;
      const text = (step.text || '').repeat(step.repeat || 1);
      const t0 = performance.now();
      p.textContent = text;
      const height = p.offsetHeight;
      const t1 = performance.now();
      box.focus();
      const range = document.createRange();
      range.setStart(p.firstChild || p, p.firstChild ? text.length : 0);
      range.collapse(true);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      p.getBoundingClientRect();
      const t2 = performance.now();
      const style = getComputedStyle(p);
      const facts = { layout: t1 - t0, focus: t2 - t1, height, lineHeight: parseFloat(style.lineHeight), whiteSpace: style.whiteSpace, font: style.fontFamily };
      if (!step.keep) box.remove();
      return facts;
    },
    // A paste into the focused element as the clipboard would send it: `text`, or `lines`
    // generated lines (`line` with "#" for its number), or `text` repeated `repeat` times.
    paste: async (step) => {
      let text = step.text || '';
      if (step.lines) text = Array.from({ length: step.lines }, (_, i) => step.line.replace('#', String(i + 1))).join('\n');
      else if (step.repeat) text = text.repeat(step.repeat);
      const data = new DataTransfer();
      data.setData('text/plain', text);
      if (step.html) data.setData('text/html', step.html);
      const target = document.activeElement || document.body;
      target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      return text.length;
    },
    // Records how late a zero-delay timer fires, from now until `stop`, as [page-clock time
    // it was set, wait]: each wait over 50 ms is the page's main thread held that long (where
    // the engine has no long-task entries).
    stallWatch: async (step) => {
      const w = watches.get('\u0000stalls');
      if (w) w.stop();
      if (step.stop) {
        watches.delete('\u0000stalls');
        return w ? w.seen : [];
      }
      const seen = [];
      let live = true;
      let last = performance.now();
      const tick = () => {
        if (!live) return;
        const now = performance.now();
        if (now - last > 50) seen.push([last, now - last]);
        last = now;
        setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      watches.set('\u0000stalls', { seen, stop: () => (live = false) });
      return null;
    },
    // A line on the page's console (the test flavours show it on the host's output).
    console: async (step) => console.info(step.text),
    // Page-clock facts as epoch milliseconds (comparable with Date.now() of the harness).
    timeline: async () => ({ timeOrigin: loadedAt, now: epoch(), shownAt }),
    // The web fonts the page has loaded, as "family weight" (weights as numbers).
    fonts: async () =>
      Array.from(document.fonts)
        .filter((f) => f.status === 'loaded')
        .map((f) => `${f.family.replace(/"/g, '')} ${({ normal: '400', bold: '700' })[f.weight] || f.weight}`),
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

  async function harness() {
    for (;;) {
      try {
        const text = await host.invoke('plugin:fs|read_text_file', { path: 'local/e2e-harness.json', options: { baseDir: 'AppData' } });
        return `http://127.0.0.1:${JSON.parse(text).port}`;
      } catch (_) {
        await sleep(200); // no harness (yet): the app runs undriven
      }
    }
  }

  async function loop() {
    if (!(await configSettled)) return;
    const base = await harness();
    for (;;) {
      let step;
      try {
        const response = await fetch(`${base}/step?load=${load}`, { cache: 'no-store' });
        step = await response.json();
      } catch (_) {
        await sleep(100);
        continue;
      }
      if (step.op === 'stop') return;
      if (step.op === 'wait') continue;
      const result = await run(step);
      try {
        await fetch(`${base}/result?load=${load}&id=${step.id}`, { method: 'POST', body: JSON.stringify(result) });
      } catch (_) {
        // the harness is gone; the next poll finds out
      }
    }
  }

  loop();
})();
