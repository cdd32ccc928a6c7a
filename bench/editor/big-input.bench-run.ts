// Big input. In the desktop application: a story of 10,000 chapters opened from My Stories
// to an editable first chapter, and My Stories listing a story whose title is 20 MB, beside
// the same steps for a story of one chapter with a short title (the reference, alternated).
// Times are from the route change (or the page load) to the element shown, read by the
// harness, which polls every 25 ms. In Chromium and in the desktop window: a paste of 50,000
// lines (the longest main-thread task, the tasks over 50 ms, the time to "Saved", whether the
// progress note showed and went) and a chapter of one 5 MB paragraph pasted, typed in, saved
// and opened again (each reopening also split into phases by the page's User Timing marks,
// up to the frame after the text took the focus). The desktop engine has no long-task
// entries: there a task is how late a zero-delay timer fires (Chromium prints both).
import { afterAll, it } from 'vitest'
import { cpus, loadavg } from 'node:os'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, createStory, currentRoute, editorText, pasteHtml, saveIndicator } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { artifactPath } from '../../e2e/support/artifacts'
import { alteredFile, prose, storyFile } from '../../e2e/support/seed'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { median } from '../storage/figures'

const ROUNDS = Number(process.env.QV_BENCH_BIG_ROUNDS || 3)
// "paste" or "paragraph" runs only that half of the paste benches.
const ONLY = process.env.QV_BENCH_BIG_ONLY || ''
// Set: the first Chromium paste is also recorded by the CPU profiler, into big-paste.cpuprofile
// in the artefacts, with its heaviest functions (self time) printed.
const PROFILE = !!process.env.QV_BENCH_BIG_PROFILE
// Set: the first Chromium paste is also traced (devtools timeline), into big-paste-trace.json in
// the artefacts, with the time of each kind of main-thread event printed per second of it.
const TRACE = !!process.env.QV_BENCH_BIG_TRACE
// Set: the first paste's tasks over 50 ms are printed, each as start+duration ms from the paste.
const TASKS = !!process.env.QV_BENCH_BIG_TASKS
const taskList = (tasks: [number, number][], from: number) => tasks.map(([at, d]) => `${(at - from).toFixed(0)}+${d.toFixed(0)}`).join(' ')
const CHAPTERS = 10_000
const TITLE_BYTES = 20 * 1024 * 1024
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

const exe = e2eExecutable()
const display = testDisplay()
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')

/** A story file of one 20-paragraph chapter, then `extra` empty chapters after it, and `title`. */
async function bigFile(title: string, extra: number): Promise<{ id: string; bytes: Uint8Array }> {
  const seeded = await storyFile('Big', prose(20))
  const sql = [
    `UPDATE story SET title = '${title.replace(/'/g, "''")}';`,
    extra > 0
      ? `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
         INSERT INTO chapters (id, kind, title, position, active_manifest_id) SELECT printf('00000000-0000-4000-8000-%012d', i), 'chapter', 'Chapter ' || (i + 1), i, printf('10000000-0000-4000-8000-%012d', i) FROM n;
         WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
         INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) SELECT printf('10000000-0000-4000-8000-%012d', i), printf('00000000-0000-4000-8000-%012d', i), 'Draft', 1, 0, 0 FROM n;`
      : '',
  ].join('\n')
  return { id: seeded.id, bytes: await alteredFile(seeded.bytes, sql) }
}

async function timed(run: () => Promise<unknown>): Promise<number> {
  const t0 = Date.now()
  await run()
  return Date.now() - t0
}

it.skipIf(!exe || !display)('desktop: a 10,000-chapter story opens, a 20 MB title lists', async () => {
  const small = await bigFile('Small', 0)
  const many = await bigFile('Many chapters', CHAPTERS)
  const long = await bigFile('A'.repeat(TITLE_BYTES), 0)
  const app = await DesktopApp.create(exe!, display!)
  try {
    const vorls = join(app.appData, 'vorls')
    mkdirSync(vorls, { recursive: true })
    for (const f of [small, many]) writeFileSync(join(vorls, `${f.id}.vorl`), f.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(120_000)
    const open = async (id: string) => {
      await app.step('navigate', { hash: '#/stories' })
      await app.step('waitFor', { selector: 'main', text: 'Many chapters', timeout_ms: 120_000 }).catch(async (e) => {
        await app.screenshot('big-list.png')
        throw e
      })
      return timed(async () => {
        await app.step('navigate', { hash: `#/stories/${id}` })
        await app.step('waitFor', { selector: '.qv-prosemirror[contenteditable="true"] > :nth-child(20)', timeout_ms: 180_000 })
      })
    }
    const opened: Record<string, number[]> = { small: [], many: [] }
    for (let r = 0; r < ROUNDS; r++) {
      opened.small.push(await open(small.id))
      opened.many.push(await open(many.id))
    }
    lines.push(
      `desktop, open from My Stories to an editable first chapter, ${ROUNDS} alternated rounds; load ${load()} on ${cpus().length} cores:`,
      `  ${CHAPTERS.toLocaleString('en-US')}-chapter story: median ${median(opened.many)} ms (${opened.many.join(', ')}); one-chapter story: median ${median(opened.small)} ms; ratio ${(median(opened.many) / median(opened.small)).toFixed(2)}x (goal: 10,000 chapters <= 3,000 ms)`,
    )

    // My Stories with the long title beside a short one (page loads on "/").
    const short = await bigFile('Short title', 0)
    rmSync(join(vorls, `${many.id}.vorl`))
    const listed: Record<string, number[]> = { short: [], long: [] }
    for (let r = 0; r < ROUNDS; r++) {
      for (const [side, file, shown] of [['short', short, 'Short title'], ['long', long, 'AAAAAAAAAA']] as const) {
        rmSync(join(vorls, `${short.id}.vorl`), { force: true })
        rmSync(join(vorls, `${long.id}.vorl`), { force: true })
        writeFileSync(join(vorls, `${file.id}.vorl`), file.bytes)
        listed[side].push(
          await timed(async () => {
            await app.step('navigate', { hash: '#/download' })
            await app.step('waitFor', { selector: 'main .v-list-item-title', gone: true, timeout_ms: 60_000 })
            await app.step('navigate', { hash: '#/stories' })
            await app.step('waitFor', { selector: 'main .v-list-item-title', text: shown, raw_text: true, timeout_ms: 180_000 })
          }),
        )
      }
    }
    lines.push(
      `desktop, My Stories entered until a story's title shows, ${ROUNDS} alternated rounds; load ${load()}:`,
      `  20 MB title: median ${median(listed.long)} ms (${listed.long.join(', ')}); short title: median ${median(listed.short)} ms; difference ${median(listed.long) - median(listed.short)} ms (goal: listed <= 1,000 ms)`,
    )
    await app.close()
  } finally {
    await app.dispose()
  }
})

// --- A 50,000-line paste and a 5 MB paragraph, in Chromium and in the desktop window -------

const PASTE_LINES = 50_000
const PASTE_LINE = 'Line # of the pasted manuscript, where the lamps went out one by one along the quay.'
const PARAGRAPH_WORDS = 1_000_000 // "word " each: 5 MB
const PROGRESS = '[data-testid="paste-progress"]'
const EDITOR = '.qv-prosemirror'
const fmt = (n: number) => n.toLocaleString('en-US')
const spread = (xs: number[]) => `median ${median(xs).toFixed(0)} (${xs.map((x) => x.toFixed(0)).join(', ')})`

interface PasteRound {
  /** From the paste to its progress note gone (the paste taken in), and the longest task in that time. */
  takenIn: number
  longestTakingIn: number
  saved: number
  longest: number
  count: number
  total: number
  progressSeen: boolean
  progressGone: boolean
  /** Page-clock ms from the paste to each step of its save (the page's "qv-save-…" marks). */
  phases: Phases
}

const PHASES = ['debounce', 'diffed', 'sealed', 'stored'] as const
type Phases = Record<(typeof PHASES)[number], number>

/** The latest "qv-save-…" marks, as ms after `from` (page clock). */
function phasesOf(marks: Record<string, number | null>, from: number): Phases {
  const out = {} as Phases
  for (const name of PHASES) out[name] = marks[name] === null ? NaN : marks[name]! - from
  return out
}

const MARKS_READ = () => {
  const at = (name: string) => performance.getEntriesByName(`qv-save-${name}`, 'mark').pop()?.startTime ?? null
  return { debounce: at('debounce'), diffed: at('diffed'), sealed: at('sealed'), stored: at('stored') }
}

function pasteFigures(engine: string, rounds: PasteRound[], measure: string): string[] {
  return [
    `${engine}, paste of ${fmt(PASTE_LINES)} lines (${((PASTE_LINES * PASTE_LINE.length) / 1e6).toFixed(1)} MB) into a new chapter, ${rounds.length} rounds; load ${load()}:`,
    `  paste to "Saved": ${spread(rounds.map((r) => r.saved))} ms (goal <= 5,000 ms)`,
    `  of which the paste taken in (to the progress note gone): ${spread(rounds.map((r) => r.takenIn))} ms, its longest task ${spread(rounds.map((r) => r.longestTakingIn))} ms`,
    `  longest main-thread task (${measure}): ${spread(rounds.map((r) => r.longest))} ms (goal <= 250 ms); tasks over 50 ms: ${rounds.map((r) => r.count).join(', ')}; ms in them: ${rounds.map((r) => r.total.toFixed(0)).join(', ')}`,
    `  progress note shown while the paste was taken in: ${rounds.map((r) => (r.progressSeen ? 'yes' : 'no')).join(', ')}; gone at the end: ${rounds.map((r) => (r.progressGone ? 'yes' : 'no')).join(', ')}`,
    `  save steps, ms from the paste (page clock): ${PHASES.map((p) => `${p} ${spread(rounds.map((r) => r.phases[p]))}`).join('; ')}`,
  ]
}

/** Main-thread tasks over 50 ms from now on: Chromium's long-task entries, and late zero-delay timers. */
async function watchPage(page: Page): Promise<void> {
  await page.evaluate((selector) => {
    const w = window as unknown as Watched
    w.__qvLong = []
    w.__qvStalls = []
    w.__qvProgress = false
    w.__qvStart = performance.now()
    w.__qvGone = null
    const observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__qvLong.push([e.startTime, e.duration])
    })
    observer.observe({ type: 'longtask', buffered: false })
    const seen = new MutationObserver(() => {
      const shown = document.querySelector(selector) !== null
      if (shown) w.__qvProgress = true
      else if (w.__qvProgress && w.__qvGone === null) w.__qvGone = performance.now()
    })
    seen.observe(document.body, { subtree: true, childList: true })
    let live = true
    let last = performance.now()
    const tick = () => {
      if (!live) return
      const now = performance.now()
      if (now - last > 50) w.__qvStalls.push([last, now - last])
      last = now
      setTimeout(tick, 0)
    }
    setTimeout(tick, 0)
    w.__qvStop = () => {
      live = false
      observer.disconnect()
      seen.disconnect()
    }
  }, PROGRESS)
}

interface Watched {
  __qvLong: [number, number][]
  __qvStalls: [number, number][]
  __qvProgress: boolean
  __qvStart: number
  __qvGone: number | null
  __qvStop: () => void
}

/** Tasks as [start, duration], and the progress note's time shown (ms from the paste to it gone). */
async function pageWatched(page: Page): Promise<{ long: [number, number][]; stalls: [number, number][]; progress: boolean; takenIn: number | null }> {
  return page.evaluate(() => {
    const w = window as unknown as Watched
    w.__qvStop()
    return { long: w.__qvLong, stalls: w.__qvStalls, progress: w.__qvProgress, takenIn: w.__qvGone === null ? null : w.__qvGone - w.__qvStart }
  })
}

/** Durations of the tasks that started before `until` ms after the watch began (all without it). */
const durations = (tasks: [number, number][], from = 0, until: number | null = null) => tasks.filter(([start]) => until === null || start - from < until).map(([, d]) => d)

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[]
  samples: number[]
  timeDeltas: number[]
}

/** The profile saved as an artefact, and its 15 functions with the most self time. */
function heaviest(profile: CpuProfile): string[] {
  writeFileSync(artifactPath('big-paste.cpuprofile'), JSON.stringify(profile))
  const self = new Map<number, number>()
  profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (profile.timeDeltas[i] ?? 0)))
  const byName = new Map<string, number>()
  for (const n of profile.nodes) {
    const f = n.callFrame
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`
    byName.set(name, (byName.get(name) ?? 0) + (self.get(n.id) ?? 0) / 1000)
  }
  const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 15)
  return ['Chromium CPU profile of the first paste, self time:', ...top.map(([name, ms]) => `  ${ms.toFixed(0)} ms ${name}`)]
}

interface TraceEvent {
  name: string
  ph: string
  ts: number
  dur?: number
  tid: number
  cat: string
}

/** The trace saved as an artefact; per second from the paste, the main thread's time by event (nested ones counted apart). */
function traceSummary(events: TraceEvent[]): string[] {
  writeFileSync(artifactPath('big-paste-trace.json'), JSON.stringify({ traceEvents: events }))
  const paste = events.find((e) => e.name === 'EventDispatch' || e.name === 'FunctionCall')
  const main = events.filter((e) => e.ph === 'X' && e.dur && e.tid === paste?.tid && e.name !== 'RunTask' && e.name !== 'ThreadControllerImpl::RunTask')
  const t0 = Math.min(...main.map((e) => e.ts))
  const perSecond = new Map<number, Map<string, number>>()
  for (const e of main) {
    const s = Math.floor((e.ts - t0) / 1e6)
    const m = perSecond.get(s) ?? new Map<string, number>()
    m.set(e.name, (m.get(e.name) ?? 0) + e.dur! / 1000)
    perSecond.set(s, m)
  }
  const out = ['Chromium trace of the first paste, main thread ms by event per second:']
  for (const [s, m] of [...perSecond].sort((a, b) => a[0] - b[0])) {
    const top = [...m].sort((a, b) => b[1] - a[1]).slice(0, 7)
    out.push(`  ${s}s: ${top.map(([n, ms]) => `${n} ${ms.toFixed(0)}`).join(', ')}`)
  }
  return out
}

const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0)

// Where a reopening's time goes, from the page clock's marks: the start-up's, the chapter
// opening's, and the frame after the text took the focus (set by the driver, or the init
// script below in Chromium). The phases run end to end from the page's start.
const OPEN_PHASES: [label: string, endMark: string][] = [
  ['page start to first render', 'qv-start:rendered'],
  ['to the blocks read from the store', 'qv-open:read'],
  ['unsealed and parsed', 'qv-open:opened'],
  ['document built and checked', 'qv-open:checked'],
  ['to the editor state made', 'qv-open:state'],
  ['view DOM', 'qv-open:view'],
  ['focus', 'qv-open:focused'],
  ['to the next frame painted', 'qv-open:painted'],
]
type Mark = { name: string; start: number }
/** Each phase's ms in one opening; NaN where a mark is missing. */
const openPhases = (marks: Mark[]) => {
  const at = (name: string) => marks.filter((m) => m.name === name).pop()?.start ?? NaN
  let before = 0
  return OPEN_PHASES.map(([, mark]) => {
    const t = at(mark)
    const d = t - before
    before = t
    return d
  })
}
const phaseLines = (rounds: number[][]) => [
  `  where it goes, page-clock marks, phases end to end (median of ${rounds.length}; each round's in brackets):`,
  ...OPEN_PHASES.map(([label], i) => `    ${label}: ${spread(rounds.map((r) => r[i]))} ms`),
  `    sum of the phases, page start to the frame after the focus: ${spread(rounds.map((r) => sum(r)))} ms`,
]
/** Harness ms from `t0` (before the reload) to the painted mark, through the page's time origin (epoch ms). */
const paintedAfter = (t0: number, origin: number, marks: Mark[]) => origin + (marks.filter((m) => m.name === 'qv-open:painted').pop()?.start ?? NaN) - t0
function markPaintAfterFocus(): void {
  new PerformanceObserver((list) => {
    if (!list.getEntries().some((e) => e.name === 'qv-open:focused')) return
    requestAnimationFrame(() => {
      const channel = new MessageChannel()
      channel.port1.onmessage = () => {
        performance.clearMarks('qv-open:painted')
        performance.mark('qv-open:painted')
      }
      channel.port2.postMessage(0)
    })
  }).observe({ type: 'mark' })
}

it('Chromium: a 50,000-line paste and a story of one 5 MB paragraph', async () => {
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    const rounds: PasteRound[] = []
    const stalls: number[] = []
    for (let r = 0; r < (ONLY === 'paragraph' ? 0 : ROUNDS); r++) {
      await createStory(page)
      await caretAtEndOfBlock(page, 0)
      const text = Array.from({ length: PASTE_LINES }, (_, i) => PASTE_LINE.replace('#', String(i + 1))).join('\n')
      await watchPage(page)
      const profiler = PROFILE && r === 0 ? await page.context().newCDPSession(page) : null
      if (profiler) {
        await profiler.send('Profiler.enable')
        await profiler.send('Profiler.setSamplingInterval', { interval: 500 })
        await profiler.send('Profiler.start')
      }
      const tracer = TRACE && r === 0 ? await page.context().newCDPSession(page) : null
      const traced: TraceEvent[] = []
      if (tracer) {
        tracer.on('Tracing.dataCollected', (e) => traced.push(...(e.value as unknown as TraceEvent[])))
        await tracer.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing', transferMode: 'ReportEvents' })
      }
      const t0 = Date.now()
      await pasteHtml(page, '', text)
      if (r === 0) await page.screenshot({ path: artifactPath('paste-progress-chromium.png') }).catch(() => undefined)
      await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 600_000 })
      const saved = Date.now() - t0
      if (profiler) lines.push(...heaviest((await profiler.send('Profiler.stop')).profile as CpuProfile))
      if (tracer) {
        const ended = new Promise((resolve) => tracer.once('Tracing.tracingComplete', resolve))
        await tracer.send('Tracing.end')
        await ended
        lines.push(...traceSummary(traced))
      }
      const w = await pageWatched(page)
      const start = await page.evaluate(() => (window as unknown as Watched).__qvStart)
      const marks = await page.evaluate(MARKS_READ)
      if (TASKS && r === 0) {
        const parts = await page.evaluate(() => performance.getEntriesByName('qv-paste-part', 'measure').map((m) => m.duration))
        lines.push(`Chromium, first paste, long tasks: ${taskList(w.long, start)}`, `  late timers: ${taskList(w.stalls, start)}`, `  script of each part dispatched: ${parts.map((d) => d.toFixed(0)).join(' ')} ms`)
      }
      const long = durations(w.long)
      stalls.push(Math.max(0, ...durations(w.stalls)))
      rounds.push({
        takenIn: w.takenIn ?? NaN,
        longestTakingIn: Math.max(0, ...durations(w.long, start, w.takenIn ?? 0)),
        saved,
        longest: Math.max(0, ...long),
        count: long.length,
        total: sum(long),
        progressSeen: w.progress,
        progressGone: (await page.locator(PROGRESS).count()) === 0,
        phases: phasesOf(marks, start),
      })
      const blocks = await editorText(page).evaluate((el) => el.childElementCount)
      if (blocks !== PASTE_LINES) throw new Error(`${blocks} blocks after the paste`)
    }
    if (rounds.length > 0) lines.push(...pasteFigures('Chromium', rounds, 'long-task entries'), `  longest wait of a zero-delay timer: ${spread(stalls)} ms`)
    if (ONLY === 'paste') return

    // One paragraph of 5 MB: pasted, typed in, saved; then the story opened again.
    const route = await createStory(page)
    await caretAtEndOfBlock(page, 0)
    const t0 = Date.now()
    await pasteHtml(page, '', 'word '.repeat(PARAGRAPH_WORDS))
    await saveIndicator(page).filter({ hasText: /^(Saved|Save failed)$/ }).waitFor({ timeout: 600_000 })
    const pasted = Date.now() - t0
    let state = (await saveIndicator(page).textContent())?.trim()
    if (state !== 'Saved') {
      lines.push(`Chromium, a 5 MB paragraph pasted: the save ended "${state}", so its reopening is not timed`)
      return
    }
    await page.keyboard.type('The end.')
    await saveIndicator(page).filter({ hasText: 'Saving…' }).waitFor({ timeout: 60_000 })
    await saveIndicator(page).filter({ hasText: /^(Saved|Save failed)$/ }).waitFor({ timeout: 600_000 })
    state = (await saveIndicator(page).textContent())?.trim()
    const opened: number[] = []
    const phases: number[][] = []
    const painted: number[] = []
    await page.addInitScript(markPaintAfterFocus)
    for (let r = 0; r < ROUNDS; r++) {
      const t1 = Date.now()
      await page.reload()
      await booted(page)
      if ((await currentRoute(page)) !== route) throw new Error(`reloaded onto ${await currentRoute(page)}`)
      await page.waitForFunction(() => (document.querySelector('.qv-prosemirror > p')?.textContent?.length ?? 0) > 4_000_000, undefined, { timeout: 600_000 })
      opened.push(Date.now() - t1)
      await page.waitForFunction(() => performance.getEntriesByName('qv-open:painted').length > 0, undefined, { timeout: 60_000 })
      const { origin, marks } = await page.evaluate(() => ({ origin: performance.timeOrigin, marks: performance.getEntriesByType('mark').map((m) => ({ name: m.name, start: m.startTime })) }))
      phases.push(openPhases(marks))
      painted.push(paintedAfter(t1, origin, marks))
    }
    const kept = await editorText(page).evaluate((el) => (el.textContent ?? '').endsWith('The end.'))
    const tabs = await page.evaluate(() => getComputedStyle(document.querySelector('.qv-prosemirror > p')!).tabSize)
    lines.push(
      `Chromium, a chapter of one 5 MB paragraph; load ${load()}:`,
      `  pasted to "Saved" ${pasted} ms; typed at its end and saved: "${state}"; typing kept after reopening: ${kept ? 'yes' : 'no'}; the paragraph's tab-size ${tabs}`,
      `  page reload to the paragraph shown: ${spread(opened)} ms (goal <= 2,000 ms)`,
      `  page reload to the frame after the text took the focus (painted, editable): ${spread(painted)} ms`,
      ...phaseLines(phases),
    )
  } finally {
    await session.close()
    await server.close()
  }
})

it.skipIf(!exe || !display)('desktop: a 50,000-line paste and a story of one 5 MB paragraph', async () => {
  const app = await DesktopApp.create(exe!, display!)
  try {
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(120_000)
    const newStory = async () => {
      await app.step('navigate', { hash: '#/stories' })
      await app.step('waitFor', { selector: 'button', text: 'New Story', timeout_ms: 60_000 })
      await app.step('click', { selector: 'button', text: 'New Story' })
      await app.step('waitFor', { selector: `${EDITOR}[contenteditable="true"] > p`, timeout_ms: 60_000 })
      await app.step('focusEnd', { selector: `${EDITOR} > p` })
    }
    const saved = (timeout_ms: number) => app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', exact: true, timeout_ms })
    const rounds: PasteRound[] = []
    for (let r = 0; r < (ONLY === 'paragraph' ? 0 : ROUNDS); r++) {
      await newStory()
      await app.step('watchNode', { selector: PROGRESS, name: 'progress' })
      await app.step('stallWatch', {})
      const t0 = Date.now()
      await app.step('paste', { lines: PASTE_LINES, line: PASTE_LINE })
      if (r === 0) await app.screenshot('paste-progress-desktop.png').catch(() => undefined)
      await saved(600_000)
      const took = Date.now() - t0
      const stalls = await app.step<[number, number][]>('stallWatch', { stop: true })
      const seen = await app.step<{ present: boolean; at: number }[]>('watched', { name: 'progress', stop: true })
      const shownAt = seen[0].at
      const goneAt = seen.find((s, i) => i > 0 && !s.present)?.at ?? null
      const marks = await app.step<Record<string, number | null>>('saveMarks', { names: PHASES })
      if (TASKS && r === 0) {
        const parts = await app.step<number[]>('measures', { name: 'qv-paste-part' })
        lines.push(`desktop, first paste, late timers: ${taskList(stalls, shownAt)}`, `  script of each part dispatched: ${parts.map((d) => d.toFixed(0)).join(' ')} ms`)
      }
      const blocks = await app.step<{ count: number }>('query', { selector: `${EDITOR} > p` })
      if (blocks.count !== PASTE_LINES) throw new Error(`${blocks.count} blocks after the paste`)
      const all = durations(stalls)
      rounds.push({
        takenIn: goneAt === null ? NaN : goneAt - shownAt,
        longestTakingIn: Math.max(0, ...durations(stalls, shownAt, goneAt === null ? 0 : goneAt - shownAt)),
        saved: took,
        longest: Math.max(0, ...all),
        count: all.length,
        total: sum(all),
        progressSeen: seen.some((s) => s.present),
        progressGone: !seen[seen.length - 1].present,
        phases: phasesOf(marks, shownAt),
      })
    }
    if (rounds.length > 0) lines.push(...pasteFigures('desktop', rounds, 'longest wait of a zero-delay timer'))
    if (ONLY === 'paste') return

    await newStory()
    const t0 = Date.now()
    await app.step('paste', { text: 'word ', repeat: PARAGRAPH_WORDS })
    await saved(600_000)
    const pasted = Date.now() - t0
    const opened: number[] = []
    const phases: number[][] = []
    const painted: number[] = []
    for (let r = 0; r < ROUNDS; r++) {
      const t1 = Date.now()
      await app.reload()
      // The text content, not the rendered text: reading that lays out the whole paragraph.
      await app.step('waitFor', { selector: `${EDITOR} > p`, text: 'word word', raw_text: true, timeout_ms: 600_000 })
      opened.push(Date.now() - t1)
      let marks: Mark[] = []
      for (let tries = 0; tries < 600 && !marks.some((m) => m.name === 'qv-open:painted'); tries++) {
        if (tries > 0) await new Promise((resolve) => setTimeout(resolve, 100))
        marks = await app.step<Mark[]>('marks', { prefix: 'qv-' })
      }
      phases.push(openPhases(marks))
      painted.push(paintedAfter(t1, (await app.step<{ timeOrigin: number }>('timeline', {})).timeOrigin, marks))
    }
    // Which layout the paragraph had (tab stops of no width: the fast path for kept spaces).
    const tabs = await app
      .step<Record<string, string>[]>('styles', { selector: `${EDITOR} > p`, props: ['tab-size'] })
      .then((s) => s[0]?.['tab-size'] ?? 'none')
      .catch(() => 'not read (no styles step in this driver)')
    // Typing last: where it does not finish, the window is left as it is.
    await app.step('focusEnd', { selector: `${EDITOR} > p` })
    await app.step('keyWatch', { selector: EDITOR })
    const t1 = Date.now()
    await app.type('The end.')
    const typedLimit = 180_000
    const typed = await app
      .step('waitFor', { selector: `${EDITOR} > p`, text: 'The end.', raw_text: true, timeout_ms: typedLimit })
      .then(async () => {
        const w = await app.step<{ keys: { at: number }[]; changes: number[] }>('keyWatched', {})
        const first = w.keys[0]?.at ?? 0
        return `shown after ${Date.now() - t1} ms; first key shown ${Math.round((w.changes[0] ?? NaN) - first)} ms after its keydown, the last ${Math.round((w.changes.at(-1) ?? NaN) - first)} ms after the first keydown`
      })
      .catch(() => `not shown within ${typedLimit} ms`)
    lines.push(
      `desktop, a chapter of one 5 MB paragraph; load ${load()}:`,
      `  pasted to "Saved" ${pasted} ms; page reload to the paragraph shown: ${spread(opened)} ms (goal <= 2,000 ms); the paragraph's tab-size ${tabs}`,
      `  page reload to the frame after the text took the focus (painted, editable): ${spread(painted)} ms`,
      ...phaseLines(phases),
      `  8 keys typed at its end: ${typed}`,
    )
    if (typed.startsWith('not')) return
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saving…', timeout_ms: 600_000 })
    await saved(600_000)
    lines.push(`  and saved after ${Date.now() - t1} ms`)
    await app.close()
  } finally {
    await app.dispose()
  }
})
