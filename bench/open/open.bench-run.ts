// Opening a story, switching chapters, and the memory an open story takes, on the generated
// 50-chapter (about 100,000 words) and 212-chapter (about 400,000 words) stories
// (bench/open/stories.ts), in the desktop application under Xvfb and in Chromium:
// - open: from the route change to chapter 1's 400th paragraph shown (and the part from
//   the editor screen entering the page), each after a fresh page load; the reference is Manuskript (Debian's package)
//   loading the 100k project and showing the same first chapter in its text widget, driven
//   through its own load functions (bench/open/manuskript-ref.py), alternated with ours;
// - chapter switch: from the click on the other 400-paragraph chapter in the rail to its
//   400th paragraph shown, against the same paragraphs put into a plain element of the
//   editor's width and font as plain <p> (the render floor), alternated in the same page;
// - memory: the web process's RSS and PSS (/proc/<pid>/smaps_rollup) on My Stories and
//   with each story open, in one desktop page.
// Desktop times are page-clock times of the driver's watches, which read the element's
// rendered text (a layout) on every DOM change; both sides of a ratio are read the same way.
// Chromium times end one frame after the DOM holds the paragraph (requestAnimationFrame,
// then a task). The switch is clicked through the pointer (the browser's input in Chromium,
// xdotool on the desktop), so the row takes the focus as under the writer's mouse; the row's
// script click() (the focus left in the text, which then takes it again) is printed beside it.
import { afterAll, it } from 'vitest'
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { bytesToBase64 } from '../../web/storage/index'
import { median, quantile } from '../storage/figures'
import { traced, type TraceEvent } from '../chromium-trace'
import { LONG, openStory, storyFile, type OpenStory } from './stories'
import { chapterId, desktopRead, nativeRead, readLines } from './read-parts'

const SAMPLES = Number(process.env.QV_BENCH_OPEN_SAMPLES || 20)
/** QV_BENCH_OPEN_ONLY=switch: the chapter switch figures alone (no opens, Manuskript or memory). */
const ONLY_SWITCH = process.env.QV_BENCH_OPEN_ONLY === 'switch'
/** QV_BENCH_SWITCH_TRACE=n: after the Chromium switches, n more under a trace, and where their rendering went
 *  (QV_TRACE_OUT=<path>: the raw traces, <path>-50.json and <path>-212.json, for the performance panel). */
const TRACED_SWITCHES = Number(process.env.QV_BENCH_SWITCH_TRACE || 0)
/** QV_BENCH_SWITCH_CSS: a style sheet added to the Chromium page after each load, to try a rendering change on both sides. */
const SWITCH_CSS = process.env.QV_BENCH_SWITCH_CSS || ''
const SIZES = [50, 212] as const
const here = dirname(fileURLToPath(import.meta.url))
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')
const fig = (v: number[]) => `median ${median(v).toFixed(0)} ms (p10 ${quantile(v, 0.1).toFixed(0)}, p90 ${quantile(v, 0.9).toFixed(0)}; ${v.length} samples)`
const ratio = (a: number[], b: number[]) => (median(a) / median(b)).toFixed(2)
const label = (s: OpenStory) => `${s.chapters} chapters, ${s.words.toLocaleString('en-US')} words`

const EDITOR_LAST = `.qv-prosemirror > :nth-child(${LONG})`
const PLAIN_LAST = `#qv-plain-editable > :nth-child(${LONG})`
const RAIL_ROWS = '[data-testid="rail-chapters"] .qv-chapter-rail__row'
const marker = (chapter: number) => `(${chapter}.${LONG})`

const stories = new Map<number, OpenStory>()
const story = async (n: 50 | 212) => stories.get(n) ?? stories.set(n, await openStory(n)).get(n)!

/** Manuskript driven through its own functions; one timed load per `loadOnce`. */
class Manuskript {
  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    private readonly answers: AsyncIterator<string>,
    readonly home: string,
  ) {}

  static available(): boolean {
    if (existsSync('/usr/share/manuskript/manuskript/main.py')) return true
    // Installed when missing (it is only measured, never part of the product).
    const r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'manuskript'], { stdio: 'inherit', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } })
    return r.status === 0 && existsSync('/usr/share/manuskript/manuskript/main.py')
  }

  static async start(display: string, s: OpenStory): Promise<Manuskript> {
    const home = mkdtempSync(join(tmpdir(), 'qv-manuskript-'))
    const project = join(home, 'story.msk')
    const env = { ...process.env, HOME: home, DISPLAY: display, XDG_RUNTIME_DIR: home, QT_QPA_PLATFORM: 'xcb' }
    const made = spawnSync('/usr/bin/python3', [join(here, 'manuskript-ref.py'), 'make', project], { input: JSON.stringify(s.all), env, encoding: 'utf8', timeout: 300_000 })
    if (made.status !== 0 || !made.stdout.includes('"made"')) throw new Error(`Manuskript did not write the project: ${made.stderr}`)
    const child = spawn('/usr/bin/python3', [join(here, 'manuskript-ref.py'), 'serve', project], { env })
    child.stderr.resume()
    const answers = createInterface({ input: child.stdout })[Symbol.asyncIterator]()
    const m = new Manuskript(child, answers, home)
    await m.answer()
    return m
  }

  private async answer(): Promise<Record<string, number>> {
    for (;;) {
      const next = await this.answers.next()
      if (next.done) throw new Error('Manuskript ended')
      if (next.value.startsWith('{')) return JSON.parse(next.value)
    }
  }

  async loadOnce(): Promise<{ ms: number; chars: number }> {
    this.child.stdin.write('load\n')
    return (await this.answer()) as { ms: number; chars: number }
  }

  async stop(): Promise<void> {
    const exited = new Promise((r) => this.child.once('exit', r))
    this.child.stdin.write('quit\n')
    const late = setTimeout(() => this.child.kill('SIGKILL'), 5_000)
    await exited
    clearTimeout(late)
    rmSync(this.home, { recursive: true, force: true })
  }
}

/** RSS and PSS of a process in MB, from /proc. */
function memoryOf(pid: number): { rss: number; pss: number } {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  const kb = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN)
  return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 }
}

// ---------------------------------------------------------------- desktop

type Seen = Array<{ text: string | null; at: number }>

/** The page-clock time at which the watch `name` first saw a text that `ok` accepts. */
async function seenAt(app: DesktopApp, name: string, ok: (text: string | null) => boolean, what: string): Promise<number> {
  const seen = await DesktopApp.eventually(async () => {
    const s = await app.step<Seen>('watched', { name })
    return s.some((e) => ok(e.text)) ? s : undefined
  }, what, 120_000)
  await app.step('watched', { name, stop: true })
  return seen.find((e) => ok(e.text))!.at
}

async function desktopMyStories(app: DesktopApp, s: OpenStory): Promise<void> {
  await app.step('navigate', { hash: '#/stories' })
  await app.step('waitFor', { selector: 'main', text: s.title, timeout_ms: 60_000 })
}

/**
 * One open from My Stories to chapter 1's last paragraph shown: from the route change (the
 * navigate step, which runs one step after the last watch: that gap, measured right after,
 * is taken off) and from the editor screen entering the page.
 */
async function desktopOpen(app: DesktopApp, s: OpenStory): Promise<{ route: number; screen: number }> {
  await app.step('watch', { name: 'screen', selector: '.qv-editor-screen' })
  const armed = await app.step<{ at: number }>('watch', { name: 'last', selector: EDITOR_LAST })
  await app.step('navigate', { hash: `#/stories/${s.id}` })
  const last = await seenAt(app, 'last', (t) => t !== null && t.endsWith(marker(1)), 'chapter 1 shown')
  const entered = await seenAt(app, 'screen', (t) => t !== null, 'the editor screen')
  const gap = await desktopStepGap(app)
  return { route: last - armed.at - gap, screen: last - entered }
}

/** From the watch to the next step running in the page: what a step adds before a click. */
async function desktopStepGap(app: DesktopApp): Promise<number> {
  const first = await app.step<{ at: number }>('watch', { name: 'gap', selector: 'body > :first-child' })
  const t = await app.step<{ timeOrigin: number; now: number }>('timeline')
  await app.step('watched', { name: 'gap', stop: true })
  return t.now - t.timeOrigin - first.at
}

/** The host commands of one switch, from the page's trace (web/storage/host.ts). */
interface SwitchTrace {
  /** The chapter read: from its call to its rows, and of that the wait for earlier commands. */
  read: number
  readWait: number
  /** When the read was asked, from the switch's start (the watch step before the click). */
  readAsked: number
  /** The other story-file commands in the switch, and their time summed (they may overlap). */
  others: number
  othersSum: number
}

/** A switch to chapter `to` (1 or 2) by a click on its rail row, to its last paragraph shown. */
async function desktopSwitch(app: DesktopApp, to: number, traces?: SwitchTrace[]): Promise<number> {
  const start = await app.step<{ at: number }>('watch', { name: 'switch', selector: EDITOR_LAST })
  await app.step('click', { selector: RAIL_ROWS, index: to - 1 })
  const shown = await seenAt(app, 'switch', (t) => t !== null && t.endsWith(marker(to)), `chapter ${to} shown`)
  if (traces) {
    const spans = (await app.step<Array<{ name: string; start: number; duration: number }>>('marks', { type: 'measure', prefix: 'qv-host' })).filter(
      (m) => m.start >= start.at && m.start <= shown,
    )
    const reads = spans.filter((m) => m.name.includes('WITH active AS'))
    const read = reads[reads.length - 1]
    const wait = spans.filter((m) => m.name === 'qv-host-wait' && read && m.start + m.duration <= read.start + 0.5 && m.start >= read.start - 1000).pop()
    const others = spans.filter((m) => m.name.startsWith('qv-host ') && m !== read)
    if (read)
      traces.push({
        read: read.duration,
        readWait: wait ? wait.duration : 0,
        readAsked: (wait ? wait.start : read.start) - start.at,
        others: others.length,
        othersSum: others.reduce((n, m) => n + m.duration, 0),
      })
  }
  return shown - start.at
}

const RAIL_TITLES = `${RAIL_ROWS} .v-list-item-title`

/**
 * A switch by a real pointer click on the row's title (xdotool), as the writer's mouse does
 * it: the row takes the focus. Timed from the click event in the page to the last paragraph
 * shown; `textFocused` says where the focus ended.
 */
/** The page's marks of a switch, in order: each is taken as ms after the click (web/editor/component/timing.ts). */
const SWITCH_PARTS = [
  'qv-switch:select',
  'qv-switch:settled',
  'qv-switch:reset',
  'qv-switch:asked',
  'host:call',
  'qv-switch:hidden',
  'qv-switch:rendered',
  'host:rows',
  'qv-open:read',
  'qv-open:opened',
  'qv-open:checked',
  'qv-open:state',
  'qv-open:view',
  'qv-open:focused',
] as const

async function desktopPointerSwitch(app: DesktopApp, to: number): Promise<{ ms: number; textFocused: boolean; parts: Record<string, number> }> {
  await app.step('watch', { name: 'switch', selector: EDITOR_LAST })
  await app.step('clickWatch', { name: 'switch', selector: RAIL_ROWS })
  await app.click(RAIL_TITLES, `Chapter ${to}`)
  const click = await DesktopApp.eventually(async () => (await app.step<{ at: number; text: string | null } | null>('clickSeen', { name: 'switch' })) ?? undefined, 'the click', 10_000)
  if (!click.text?.startsWith(`Chapter ${to}`)) throw new Error(`the click landed outside rail row ${to}: ${click.text}`)
  const shown = await seenAt(app, 'switch', (t) => t !== null && t.endsWith(marker(to)), `chapter ${to} shown`)
  const marks = await app.step<Array<{ name: string; start: number }>>('marks', { prefix: 'qv-' })
  const parts: Record<string, number> = {}
  for (const name of SWITCH_PARTS) {
    const m = marks.find((x) => x.name === name && x.start >= click.at && x.start <= shown)
    if (!m && name.startsWith('host:')) continue
    parts[name] = m ? m.start - click.at : Number.NaN
  }
  // The chapter read's host command, from the page's trace: its call and its rows.
  const reads = (await app.step<Array<{ name: string; start: number; duration: number }>>('marks', { type: 'measure', prefix: 'qv-host' })).filter(
    (m) => m.name.includes('WITH active AS') && m.start >= click.at && m.start <= shown,
  )
  const read = reads[reads.length - 1]
  parts['host:call'] = read ? read.start - click.at : Number.NaN
  parts['host:rows'] = read ? read.start + read.duration - click.at : Number.NaN
  return { ms: shown - click.at, textFocused: await app.step<boolean>('focusIn', { selector: '.qv-prosemirror' }), parts }
}

/** The same paragraphs as plain <p> in an element of the editor's width and font. */
async function desktopFloor(app: DesktopApp, paragraphs: string[]): Promise<number> {
  const start = await app.step<{ at: number }>('watch', { name: 'floor', selector: PLAIN_LAST })
  await app.step('plainEditable', { paragraphs, like: '.qv-prosemirror', caret: 0 })
  const at = await seenAt(app, 'floor', (t) => t !== null, 'the plain paragraphs')
  await app.step('plainEditable', { remove: true })
  return at - start.at
}

async function desktopMemory(app: DesktopApp): Promise<{ rss: number; pss: number }> {
  await new Promise((r) => setTimeout(r, 3_000))
  const pids = await app.webProcesses()
  const all = pids.map(memoryOf)
  return { rss: all.reduce((n, m) => n + m.rss, 0), pss: all.reduce((n, m) => n + m.pss, 0) }
}

const exe = e2eExecutable()
const display = testDisplay()

it.skipIf(!exe || !display)('desktop: open, chapter switch and memory', async () => {
  const small = await story(50)
  const big = await story(212)
  const manuskript = !ONLY_SWITCH && Manuskript.available() ? await Manuskript.start(display!, small) : null
  const app = await DesktopApp.create(exe!, display!)
  try {
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    for (const s of [small, big]) writeFileSync(join(app.appData, 'vorls', `${s.id}.vorl`), s.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(60_000)
    await desktopMyStories(app, small)

    // Opens, each after a fresh page load, alternated with Manuskript's load.
    const opens: Record<number, number[]> = { 50: [], 212: [] }
    const fromScreen: Record<number, number[]> = { 50: [], 212: [] }
    const reference: number[] = []
    let chars = 0
    for (let i = 0; i < (ONLY_SWITCH ? 0 : SAMPLES); i++) {
      for (const s of [small, big]) {
        await desktopMyStories(app, s)
        await app.reload()
        await desktopMyStories(app, s)
        const open = await desktopOpen(app, s)
        opens[s.chapters].push(open.route)
        fromScreen[s.chapters].push(open.screen)
        if (manuskript && s === small) {
          const m = await manuskript.loadOnce()
          reference.push(m.ms)
          chars = m.chars
        }
      }
    }
    if (!ONLY_SWITCH) {
      lines.push(`desktop, open (route change to chapter 1's ${LONG}th paragraph laid out), a fresh page load before each; load ${load()} on ${cpus().length} cores:`)
      for (const s of [small, big]) lines.push(`  ${label(s)}: ${fig(opens[s.chapters])}; of which from the editor screen entering: ${fig(fromScreen[s.chapters])}`)
      if (manuskript) {
        lines.push(`  reference, Manuskript 0.14 loading the same 100k project and showing chapter 1 (${chars} characters) in its text widget: ${fig(reference)}`)
        lines.push(`  ratio 100k / Manuskript: ${ratio(opens[50], reference)} (goal <= 1)`)
      } else lines.push('  reference: Manuskript is not installed and could not be installed')
      lines.push(`  ratio 400k / 100k: ${ratio(opens[212], opens[50])} (goal <= 1.3)`)
    }

    // Switches between chapters 1 and 2, alternated with the plain floor of the same paragraphs.
    // The page traces its host commands (web/storage/host.ts) from its next load on.
    await app.step('storage', { key: 'qv-trace-host', set: '1' })
    for (const s of [small, big]) {
      await desktopMyStories(app, s)
      await app.reload()
      await desktopMyStories(app, s)
      await desktopOpen(app, s)
      const switches: number[] = []
      const floor: number[] = []
      const pointer: number[] = []
      const pointerFloor: number[] = []
      const gaps: number[] = []
      const traces: SwitchTrace[] = []
      const pointerParts: Array<Record<string, number>> = []
      let focusedText = 0
      for (let i = 0; i < SAMPLES; i++) {
        // 1 → 2 → 1 each round, the pointer and the driver's click step taking turns at each leg.
        for (const to of [2, 1]) {
          const paragraphs = to === 2 ? s.second : s.first
          if ((to === 2) === (i % 2 === 0)) {
            const click = await desktopPointerSwitch(app, to)
            pointer.push(click.ms)
            pointerParts.push(click.parts)
            if (click.textFocused) focusedText++
            pointerFloor.push(await desktopFloor(app, paragraphs))
          } else {
            switches.push(await desktopSwitch(app, to, traces))
            floor.push(await desktopFloor(app, paragraphs))
          }
          gaps.push(await desktopStepGap(app))
        }
      }
      const gap = median(gaps)
      const less = (v: number[]) => v.map((x) => Math.max(0, x - gap))
      lines.push(
        `desktop, chapter switch on ${label(s)} (a real pointer click on the other ${LONG}-paragraph chapter's rail row, from the click event to that chapter laid out); load ${load()}:`,
        `  switch: ${fig(pointer)}; plain-paragraph floor: ${fig(pointerFloor)}, of which one driver step before its paragraphs go in (median ${gap.toFixed(0)} ms)`,
        `  ratio switch / floor, that step taken off the floor: ${ratio(pointer, less(pointerFloor))} (goal <= 1.5); the text held the focus after ${focusedText} of ${pointer.length}`,
        `  by the driver's click step (the row's click(): the text keeps the focus and takes it again, a layout of its own): ${fig(switches)}; floor ${fig(floor)}`,
        `  its ratio, the step before the click taken off both: ${ratio(less(switches), less(floor))}; with it: ${ratio(switches, floor)}`,
      )
      const at = (name: string) => {
        const v = pointerParts.map((p) => p[name]).filter((x) => Number.isFinite(x))
        return v.length ? `${median(v).toFixed(1)}${v.length < pointerParts.length ? ` (${v.length} of ${pointerParts.length})` : ''}` : '-'
      }
      lines.push(
        `  the pointer switch's marks in the page, ms after the click (medians of each, not parts that add up): ${SWITCH_PARTS.map((n) => `${n.split(':')[1]} ${at(n)}`).join(', ')}; shown ${median(pointer).toFixed(1)}`,
      )
      const t = (k: keyof SwitchTrace) => median(traces.map((x) => x[k])).toFixed(1)
      lines.push(
        `  the chapter read in the switch (page trace, ${traces.length} switches, medians): asked ${t('readAsked')} ms after the switch's start (the driver step before the click in it); from the call to its rows ${t('read')} ms, of which waiting for the file's earlier commands ${t('readWait')} ms`,
        `    other story-file commands in the switch: ${t('others')}, their times summed ${t('othersSum')} ms (a sum of parts, they may overlap)`,
      )
      // The read of chapter 2 sent again, in parts, with the chapter shown and the page idle.
      const second = chapterId(storyFile(s.chapters as 50 | 212), 1)
      lines.push(...readLines(await desktopRead(app, s.id, second, SAMPLES * 3), nativeRead(storyFile(s.chapters as 50 | 212), second, 100)))
    }

    // Memory: My Stories, then each story open, in a fresh page for each.
    const mem: Record<string, Array<{ rss: number; pss: number }>> = { list: [], 50: [], 212: [] }
    for (let i = 0; i < (ONLY_SWITCH ? 0 : 3); i++) {
      for (const s of [small, big]) {
        await app.close()
        await app.start()
        await app.waitHandedOver()
        await app.welcomeGone(60_000)
        await desktopMyStories(app, s)
        mem.list.push(await desktopMemory(app))
        await desktopOpen(app, s)
        mem[s.chapters].push(await desktopMemory(app))
      }
    }
    const mb = (v: Array<{ rss: number; pss: number }>, k: 'rss' | 'pss') => median(v.map((m) => m[k]))
    if (!ONLY_SWITCH) {
      lines.push(`desktop, web processes' memory (median of ${mem[50].length} fresh starts each, 3 s after the screen settled); load ${load()}:`)
      lines.push(`  My Stories: RSS ${mb(mem.list, 'rss').toFixed(0)} MB, PSS ${mb(mem.list, 'pss').toFixed(0)} MB`)
    }
    for (const s of ONLY_SWITCH ? [] : [small, big]) {
      const goal = s === small ? 1.25 : 1.4
      lines.push(
        `  ${label(s)} open: RSS ${mb(mem[s.chapters], 'rss').toFixed(0)} MB (${(mb(mem[s.chapters], 'rss') / mb(mem.list, 'rss')).toFixed(2)}x My Stories), PSS ${mb(mem[s.chapters], 'pss').toFixed(0)} MB (${(mb(mem[s.chapters], 'pss') / mb(mem.list, 'pss')).toFixed(2)}x; goal <= ${goal})`,
      )
    }
    await app.close()
  } finally {
    await manuskript?.stop()
    await app.dispose()
  }
})

// ---------------------------------------------------------------- Chromium

type After = (ready: () => boolean, start: number, resolve: (ms: number) => void) => void

/** Installs `__qvAfter` in the page: resolves one frame after `ready()` first holds, timed from `start`. */
async function installAfter(page: Page): Promise<void> {
  await page.evaluate(() => {
    ;(window as unknown as { __qvAfter: After }).__qvAfter = (ready, start, resolve) => {
      const done = () =>
        requestAnimationFrame(() =>
          setTimeout(() => {
            performance.mark('qv-bench:shown')
            resolve(performance.now() - start)
          }),
        )
      if (ready()) return done()
      const observer = new MutationObserver(() => {
        if (!ready()) return
        observer.disconnect()
        done()
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    }
  })
}

/** One open from My Stories: from the route change and from the editor screen entering. */
async function chromiumOpen(page: Page, s: OpenStory): Promise<{ route: number; screen: number }> {
  return page.evaluate(
    ({ hash, selector, mark }) =>
      new Promise<{ route: number; screen: number }>((resolve) => {
        const after = (window as unknown as { __qvAfter: After }).__qvAfter
        let entered = -1
        const t0 = performance.now()
        const last = () => {
          if (entered < 0 && document.querySelector('.qv-editor-screen')) entered = performance.now()
          return document.querySelector(selector)?.textContent?.endsWith(mark) ?? false
        }
        const observer = new MutationObserver(() => last())
        observer.observe(document.body, { subtree: true, childList: true })
        location.hash = hash
        after(last, 0, (end) => {
          observer.disconnect()
          resolve({ route: end - t0, screen: end - entered })
        })
      }),
    { hash: `#/stories/${s.id}`, selector: EDITOR_LAST, mark: marker(1) },
  )
}

/**
 * A switch to chapter `to` by a pointer click on its rail row (pressed and released through
 * the browser's input, so the row takes the focus as it does under the writer's mouse), timed
 * from the click event to the frame after the last paragraph; `textFocused` says where the
 * focus ended.
 */
async function chromiumSwitch(page: Page, to: number): Promise<{ ms: number; textFocused: boolean }> {
  const box = await page.locator(RAIL_ROWS).nth(to - 1).boundingBox()
  if (!box) throw new Error(`rail row ${to} is not shown`)
  await page.evaluate(
    ({ rows, to, selector, mark }) => {
      const w = window as unknown as { __qvAfter: After; __qvSwitch: Promise<{ ms: number; textFocused: boolean }> }
      const row = document.querySelectorAll(rows)[to - 1] as HTMLElement
      w.__qvSwitch = new Promise((resolve, reject) => {
        window.addEventListener(
          'click',
          (event) => {
            const t0 = performance.now()
            if (!row.contains(event.target as Node)) return reject(new Error(`the click landed outside rail row ${to}`))
            const ready = () => document.querySelector(selector)?.textContent?.endsWith(mark) ?? false
            w.__qvAfter(ready, t0, (ms) => resolve({ ms, textFocused: document.activeElement?.closest('.qv-prosemirror') != null }))
          },
          { capture: true, once: true },
        )
      })
    },
    { rows: RAIL_ROWS, to, selector: EDITOR_LAST, mark: marker(to) },
  )
  // On the row's title, clear of its buttons at the end.
  await page.mouse.click(box.x + Math.min(40, box.width / 4), box.y + box.height / 2)
  return page.evaluate(() => (window as unknown as { __qvSwitch: Promise<{ ms: number; textFocused: boolean }> }).__qvSwitch)
}

/** The same switch by the row's `click()` alone: no pointer, so the focus stays where it was. */
async function chromiumScriptSwitch(page: Page, to: number): Promise<number> {
  return page.evaluate(
    ({ rows, to, selector, mark }) =>
      new Promise<number>((resolve) => {
        const after = (window as unknown as { __qvAfter: After }).__qvAfter
        const row = document.querySelectorAll(rows)[to - 1] as HTMLElement
        const t0 = performance.now()
        row.click()
        after(() => document.querySelector(selector)?.textContent?.endsWith(mark) ?? false, t0, resolve)
      }),
    { rows: RAIL_ROWS, to, selector: EDITOR_LAST, mark: marker(to) },
  )
}

async function chromiumFloor(page: Page, paragraphs: string[]): Promise<number> {
  return page.evaluate(
    ({ paragraphs }) =>
      new Promise<number>((resolve) => {
        const after = (window as unknown as { __qvAfter: After }).__qvAfter
        const like = document.querySelector('.qv-prosemirror') as HTMLElement
        const cs = getComputedStyle(like)
        const box = document.createElement('div')
        box.style.cssText = `position:fixed;top:0;left:0;height:100vh;overflow:auto;z-index:100000;background:#fff;width:${like.getBoundingClientRect().width}px`
        Object.assign(box.style, { font: cs.font, lineHeight: cs.lineHeight })
        const t0 = performance.now()
        for (const text of paragraphs) {
          const p = document.createElement('p')
          p.textContent = text
          box.appendChild(p)
        }
        document.body.appendChild(box)
        after(() => true, t0, (ms) => {
          box.remove()
          resolve(ms)
        })
      }),
    { paragraphs },
  )
}


/**
 * Where each traced switch's time went on the page's main thread, from the view's DOM made to
 * the frame after it shown: each step's time (inclusive of the steps it holds, so they do not
 * add up), style recalculations and the elements they touched, layouts, the objects they laid
 * out and where they began.
 */
function switchSteps(events: TraceEvent[]): string[] {
  const threads = new Map<string, string>()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '')
  const main = events.filter((e) => threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain' && e.ph === 'X').sort((a, b) => a.ts - b.ts)
  const marks = (name: string) => [...new Set(events.filter((e) => e.name === name && e.cat.includes('user_timing')).map((e) => e.ts))].sort((a, b) => a - b)
  const shown = marks('qv-bench:shown')
  const out: string[] = []
  const byName = new Map<string, number[]>()
  const views = marks('qv-open:view')
  views.forEach((t0, i) => {
    const end = shown.find((t) => t > t0)
    if (end === undefined) return
    const inside = main.filter((e) => e.ts >= t0 && e.ts + (e.dur ?? 0) <= end)
    const sums = new Map<string, number>()
    for (const e of inside) sums.set(e.name, (sums.get(e.name) ?? 0) + (e.dur ?? 0) / 1000)
    for (const [name, v] of sums) byName.set(name, [...(byName.get(name) ?? []), v])
    const styles = inside.filter((e) => e.name === 'UpdateLayoutTree')
    const layouts = inside.filter((e) => e.name === 'Layout')
    const one = (e: TraceEvent) =>
      `${((e.dur ?? 0) / 1000).toFixed(1)} ms ${e.args?.beginData?.dirtyObjects ?? '?'}/${e.args?.beginData?.totalObjects ?? '?'} from ${e.args?.endData?.layoutRoots?.map((r) => r.nodeName).join('+') ?? '?'}`
    out.push(
      `  switch ${i + 1}: view made -> shown ${((end - t0) / 1000).toFixed(1)} ms; style ${styles.length}× (${styles.map((e) => `${((e.dur ?? 0) / 1000).toFixed(1)} ms ${e.args?.elementCount ?? '?'} el`).join(', ')}); layout ${layouts.length}× (${layouts.map(one).join('; ')})`,
    )
  })
  const top = [...byName].map(([name, v]) => [name, median(v)] as const).sort((a, b) => b[1] - a[1]).slice(0, 28)
  out.push(`  steps (medians over ${views.length} switches): ${top.map(([n, v]) => `${n} ${v.toFixed(2)}`).join('; ')}`)
  return out
}

/** Puts the story files into the page's IndexedDB shelf, as whole images, and lists them. */
async function seedChromium(page: Page, all: OpenStory[]): Promise<void> {
  for (const s of all) {
    await page.evaluate(
      ({ id, image }) =>
        new Promise<void>((resolve, reject) => {
          const open = indexedDB.open('qv-vorls')
          open.onerror = () => reject(open.error)
          open.onsuccess = () => {
            const db = open.result
            const tx = db.transaction(['files', 'meta'], 'readwrite')
            const bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0))
            tx.objectStore('files').put(bytes, id)
            const meta = tx.objectStore('meta')
            const get = meta.get('index')
            get.onsuccess = () => {
              const ids: string[] = Array.isArray(get.result) ? get.result : []
              if (!ids.includes(id)) meta.put([...ids, id], 'index')
            }
            tx.oncomplete = () => (db.close(), resolve())
            tx.onerror = () => reject(tx.error)
          }
        }),
      { id: s.id, image: bytesToBase64(s.bytes) },
    )
  }
}

it('Chromium: open and chapter switch', async () => {
  const small = await story(50)
  const big = await story(212)
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    await page.goto('/#/stories')
    await booted(page)
    await page.locator('main').waitFor()
    await new Promise((r) => setTimeout(r, 1_000))
    await seedChromium(page, [small, big])
    const toList = async (s: OpenStory) => {
      await page.goto('/#/stories')
      await page.reload()
      await booted(page)
      await page.locator('main', { hasText: s.title }).waitFor({ timeout: 60_000 })
      await installAfter(page)
      if (SWITCH_CSS) await page.addStyleTag({ content: SWITCH_CSS })
    }
    const opens: Record<number, number[]> = { 50: [], 212: [] }
    const fromScreen: Record<number, number[]> = { 50: [], 212: [] }
    for (let i = 0; i < (ONLY_SWITCH ? 0 : SAMPLES); i++) {
      for (const s of [small, big]) {
        await toList(s)
        const open = await chromiumOpen(page, s)
        opens[s.chapters].push(open.route)
        fromScreen[s.chapters].push(open.screen)
      }
    }
    if (!ONLY_SWITCH) {
      lines.push(`Chromium, open (route change to chapter 1's ${LONG}th paragraph painted), a fresh page load before each; load ${load()}:`)
      for (const s of [small, big]) lines.push(`  ${label(s)}: ${fig(opens[s.chapters])}; of which from the editor screen entering: ${fig(fromScreen[s.chapters])}`)
      lines.push(`  ratio 400k / 100k: ${ratio(opens[212], opens[50])} (goal <= 1.3)`)
    }
    for (const s of [small, big]) {
      await toList(s)
      await chromiumOpen(page, s)
      const switches: number[] = []
      const scripted: number[] = []
      const floor: number[] = []
      let focusedText = 0
      for (let i = 0; i < SAMPLES; i++) {
        // 1 → 2 → 1 each round, the pointer and the script taking turns at each leg.
        for (const to of [2, 1]) {
          if ((to === 2) === (i % 2 === 0)) {
            const click = await chromiumSwitch(page, to)
            switches.push(click.ms)
            if (click.textFocused) focusedText++
          } else scripted.push(await chromiumScriptSwitch(page, to))
          floor.push(await chromiumFloor(page, to === 2 ? s.second : s.first))
        }
      }
      lines.push(
        `Chromium, chapter switch on ${label(s)} (pointer click on the other ${LONG}-paragraph chapter's rail row to that chapter painted); load ${load()}:`,
        `  switch: ${fig(switches)}; plain-paragraph floor: ${fig(floor)}; ratio ${ratio(switches, floor)} (goal <= 1.5); the text held the focus after ${focusedText} of ${switches.length}`,
        `  by the row's click() alone (no pointer: the text keeps the focus and takes it back, a layout of its own): ${fig(scripted)}; ratio ${ratio(scripted, floor)}`,
      )
      if (TRACED_SWITCHES > 0) {
        const events = await traced(
          page,
          ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'blink.user_timing', 'toplevel'],
          async () => {
            for (let i = 0; i < TRACED_SWITCHES; i++) await chromiumSwitch(page, i % 2 === 0 ? 2 : 1)
          },
          process.env.QV_TRACE_OUT && `${process.env.QV_TRACE_OUT}-${s.chapters}.json`,
        )
        lines.push(`Chromium, ${TRACED_SWITCHES} traced switches on ${label(s)} (not timed: the trace slows them):`, ...switchSteps(events))
        if (TRACED_SWITCHES % 2 === 1) await chromiumSwitch(page, 1)
      }
    }
  } finally {
    await session.close()
    await server.close()
  }
})
