// Line layout of one 5 MB paragraph in the desktop window, under each CSS variant: a plain
// editable paragraph over the page (the driver's layoutProbe), set to the text, its height
// read (that lays it out), then focused with the caret at its end. The first variant is the
// editor's own paragraph style, the reference; the variants run round by round, each round in
// a new order, so drift in the machine's load falls on all of them alike. Then, for each
// variant asked in QV_BENCH_TYPE_VARIANTS (names, comma-separated), words with single,
// double and trailing spaces typed by real keys at the end of a short paragraph under it,
// and the text read back; for each in QV_BENCH_TYPE_BIG, eight keys at the end of the 5 MB
// paragraph, each key's time to the text changed. A diagnosis (about 11 minutes), so it runs
// only with QV_BENCH_LAYOUT set. Knobs: QV_BENCH_LAYOUT_ROUNDS (3), QV_BENCH_LAYOUT_WORDS
// (1,000,000 of "word "), QV_BENCH_LAYOUT_ONLY (variant names, comma-separated).
import { afterAll, it } from 'vitest'
import { loadavg } from 'node:os'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { median } from '../storage/figures'

const ROUNDS = Number(process.env.QV_BENCH_LAYOUT_ROUNDS || 3)
const WORDS = Number(process.env.QV_BENCH_LAYOUT_WORDS || 1_000_000)
const ONLY = (process.env.QV_BENCH_LAYOUT_ONLY || '').split(',').filter(Boolean)
const TYPE = (process.env.QV_BENCH_TYPE_VARIANTS || '').split(',').filter(Boolean)
const TYPE_BIG = (process.env.QV_BENCH_TYPE_BIG || '').split(',').filter(Boolean)
const exe = e2eExecutable()
const display = testDisplay()
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

/**
 * Name, CSS laid over the editor's paragraph style (break-spaces, break-word, the manuscript
 * face), and the CSS of the sheet around it (a flex item as the editor's is), or null for a
 * paragraph of a fixed width in no sheet.
 */
const VARIANTS: [string, string, string | null][] = [
  ['reference', '', ''],
  ['pre-wrap', 'white-space:pre-wrap', ''],
  ['normal spaces', 'white-space:normal', ''],
  ['pre-line', 'white-space:pre-line', ''],
  ['overflow-wrap normal', 'word-wrap:normal;overflow-wrap:normal', ''],
  ['overflow-wrap anywhere', 'overflow-wrap:anywhere', ''],
  ['word-break break-all', 'word-break:break-all', ''],
  ['word-break keep-all', 'word-break:keep-all', ''],
  ['line-break anywhere', 'line-break:anywhere', ''],
  ['line-break loose', 'line-break:loose', ''],
  ['optimizeSpeed', 'text-rendering:optimizeSpeed', ''],
  ['optimizeLegibility', 'text-rendering:optimizeLegibility', ''],
  ['no kerning', 'font-kerning:none', ''],
  ['no ligatures', 'font-variant-ligatures:none', ''],
  ['no kern no liga features', 'font-feature-settings:"kern" 0,"liga" 0', ''],
  ['kerning+ligatures off', 'font-kerning:none;font-variant-ligatures:none', ''],
  ['interface face', 'font-family:Roboto,sans-serif', ''],
  ['system sans', 'font-family:sans-serif', ''],
  ['monospace', 'font-family:monospace', ''],
  ['hyphens none', 'hyphens:none;-webkit-hyphens:none', ''],
  ['justify', 'text-align:justify', ''],
  ['ltr isolate', 'direction:ltr;unicode-bidi:isolate', ''],
  ['bidi plaintext', 'unicode-bidi:plaintext', ''],
  ['contain content', 'contain:content', ''],
  ['contain strict', 'contain:strict;height:100vh', ''],
  ['text-indent', 'text-indent:2em', ''],
  ['no-wrap', 'white-space:pre', ''],
  ['optimizeSpeed + pre-wrap', 'text-rendering:optimizeSpeed;white-space:pre-wrap', ''],
  ['collapse preserve-spaces', 'white-space-collapse:preserve-spaces', ''],
  ['collapse preserve + wrap', 'white-space-collapse:preserve;text-wrap-mode:wrap', ''],
  ['word-spacing', 'word-spacing:0.01px', ''],
  ['letter-spacing', 'letter-spacing:0.01px', ''],
  ['tab-size 0', 'tab-size:0', ''],
  ['tab-size 1', 'tab-size:1', ''],
  ['tab-size 4', 'tab-size:4', ''],
  ['tab-size 1px', 'tab-size:1px', ''],
  ['tab-size 2em', 'tab-size:2em', ''],
  ['tab-size 0 pre-wrap', 'tab-size:0;white-space:pre-wrap', ''],
  ['tab-size 0 optimizeSpeed', 'tab-size:0;text-rendering:optimizeSpeed', ''],
  ['plaintext-only', '-webkit-user-modify:read-write-plaintext-only', ''],
  ['text-wrap stable', 'text-wrap-style:stable', ''],
  ['fixed width no sheet', '', null],
  ['fixed width collapsed', 'white-space:normal', null],
  ['sheet min-width 0', '', 'min-width:0'],
  ['block contain inline-size', 'contain:inline-size', ''],
  ['block min-width 0', 'min-width:0;overflow:hidden', ''],
]

interface Probe {
  layout: number
  focus: number
  height: number
  lineHeight: number
  whiteSpace: string
  font: string
}

const fmt = (xs: number[]) => `median ${median(xs).toFixed(0)} (${xs.map((x) => x.toFixed(0)).join(', ')})`

it.skipIf(!exe || !display || !process.env.QV_BENCH_LAYOUT)('desktop: a 5 MB paragraph laid out under each CSS variant', async () => {
  const app = await DesktopApp.create(exe!, display!)
  const chosen = VARIANTS.filter(([name], i) => i === 0 || ONLY.length === 0 || ONLY.includes(name))
  try {
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(120_000)
    const probe = (css: string, sheet: string | null) => app.step<Probe>('layoutProbe', { text: 'word ', repeat: WORDS, css, sheet }, { timeoutMs: 600_000 })
    // One warm-up, not counted: the first layout loads the face and fills the caches.
    await probe('', '')
    const got = new Map<string, Probe[]>(chosen.map(([name]) => [name, []]))
    for (let r = 0; r < ROUNDS; r++) {
      const order = r % 2 === 0 ? chosen : [...chosen].reverse()
      const shifted = [...order.slice(r % order.length), ...order.slice(0, r % order.length)]
      for (const [name, css, sheet] of shifted) got.get(name)!.push(await probe(css, sheet))
    }
    const ref = median(got.get('reference')!.map((p) => p.layout))
    lines.push(`desktop, one editable paragraph of ${WORDS.toLocaleString('en-US')} "word " (${((WORDS * 5) / 1e6).toFixed(1)} MB), ${ROUNDS} rounds; load ${load()}:`)
    for (const [name, css, sheet] of chosen) {
      const ps = got.get(name)!
      const layout = ps.map((p) => p.layout)
      const p = ps[0]
      lines.push(
        `  ${name.padEnd(26)} layout ${fmt(layout)} ms, ${(median(layout) / ref).toFixed(2)}x the reference; focus ${fmt(ps.map((q) => q.focus))} ms; ` +
          `${Math.round(p.height / p.lineHeight).toLocaleString('en-US')} lines; ${p.whiteSpace}; ${css || '(editor style)'}${sheet === null ? '; no sheet' : sheet ? `; sheet ${sheet}` : ''}`,
      )
    }
    lines.push(`  load at the end ${load()}`)

    // Spaces as typed: a short paragraph, keys at its end, the text read back.
    const typed = 'a  b   c d  '
    for (const name of TYPE) {
      const variant = VARIANTS.find(([n]) => n === name)
      if (!variant) throw new Error(`no variant ${name}`)
      await app.step('layoutProbe', { text: 'Start ', css: variant[1], sheet: variant[2], keep: true })
      await app.type(typed, 40)
      await new Promise((resolve) => setTimeout(resolve, 300))
      const text = await app.step<string>('layoutProbe', { read: true })
      const want = 'Start ' + typed
      lines.push(`  typed under "${name}": ${JSON.stringify(text)} ${text === want ? 'as typed' : `NOT as typed (${[...text].map((c) => c.charCodeAt(0).toString(16)).join(' ')})`}`)
      await app.step('layoutProbe', { remove: true })
    }

    // Keys at the end of the 5 MB paragraph itself: from each keydown to the text changed (the
    // observer's callback, after the engine's own work on the key), with no editor in between.
    for (const name of TYPE_BIG) {
      const variant = VARIANTS.find(([n]) => n === name)
      if (!variant) throw new Error(`no variant ${name}`)
      await app.step('layoutProbe', { text: 'word ', repeat: WORDS, css: variant[1], sheet: variant[2], keep: true }, { timeoutMs: 600_000 })
      await app.step('keyWatch', { selector: '#qv-layout-probe' })
      const keys = 'abcdefgh'
      await app.type(keys, 40)
      await DesktopApp.eventually(async () => (await app.step<string>('layoutProbe', { read: true, tail: keys.length })) === keys, 'the keys shown', 300_000)
      const w = await app.step<{ keys: { at: number }[]; changes: number[] }>('keyWatched', {})
      const first = w.keys[0]?.at ?? NaN
      const gaps = w.changes.map((c, i) => c - (i === 0 ? first : w.changes[i - 1]))
      lines.push(`  8 keys at the end of the 5 MB paragraph under "${name}": first changed ${(w.changes[0] - first).toFixed(0)} ms after its keydown, the last ${(w.changes.at(-1)! - first).toFixed(0)} ms after the first keydown; between changes ${gaps.map((g) => g.toFixed(0)).join(' ')} ms; load ${load()}`)
      await app.step('layoutProbe', { remove: true })
    }
    await app.close()
  } finally {
    await app.dispose()
  }
})
