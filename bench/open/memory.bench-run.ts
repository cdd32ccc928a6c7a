// The memory the editor screen takes in the desktop application under Xvfb: the web
// process's RSS and PSS (/proc/<pid>/smaps) on My Stories (the reference, measured in the
// same fresh start) and then with a story open, for a one-paragraph story (the screen's fixed
// cost), the 50-chapter (100k words) and the 212-chapter (400k words) stories of
// bench/open/stories.ts. Each round starts the app afresh for each story, in turn (one, 100k,
// 400k; the next round starts where the order left off, so every story is measured early and
// late). Besides the totals it prints, open minus My Stories, where the growth sits: the
// anonymous memory (JavaScript heap, WebAssembly memories, malloc, painting), its regions
// of 4 GiB or more reserved, the files mapped, and the regions that grew most.
// QV_BENCH_MEMORY_ROUNDS (3) sets the fresh starts per story.
import { afterAll, it } from 'vitest'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { storyFile } from '../../e2e/support/seed'
import { median } from '../storage/figures'
import { LONG, openStory } from './stories'

const ROUNDS = Number(process.env.QV_BENCH_MEMORY_ROUNDS || 3)
// QV_BENCH_MEMORY_ONE=1 measures the one-paragraph story only (the fixed cost, quickly).
const ONLY = process.env.QV_BENCH_MEMORY_ONE === '1'
// QV_BENCH_MEMORY_GPU=1 alternates each start with one under WebKit's GPU painting.
const COMPARE = process.env.QV_BENCH_MEMORY_GPU === '1'
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')

/** What one process maps, in MB: totals and the parts the growth is looked for in. */
interface Memory {
  rss: number
  pss: number
  anon: number
  /** Anonymous regions of 4 GiB or more (JavaScriptCore's array-buffer cage, WebAssembly memories). */
  wasm: number
  wasmRegions: number
  files: number
  shared: number
  /** Each mapping's RSS in kB by process and start address, to see which regions grew. */
  regions: Map<string, { kb: number; what: string }>
}

const GiB4 = 4 * 1024 * 1024 // kB

function memoryOf(pid: number): Memory {
  const m: Memory = { rss: 0, pss: 0, anon: 0, wasm: 0, wasmRegions: 0, files: 0, shared: 0, regions: new Map() }
  let name = ''
  let size = 0
  let key = ''
  let perms = ''
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line)
    if (head) {
      key = `${pid}:${head[1]}`
      perms = head[2]
      name = head[3]
      continue
    }
    const field = /^(\w+):\s+(\d+) kB/.exec(line)
    if (!field) continue
    const kb = Number(field[2])
    if (field[1] === 'Size') size = kb
    if (field[1] === 'Rss') m.regions.set(key, { kb, what: `${name || 'anonymous'} ${perms}, ${(size / 1024).toFixed(size < 10240 ? 1 : 0)} MB mapped` })
    if (field[1] === 'Pss') m.pss += kb / 1024
    if (field[1] !== 'Rss') continue
    m.rss += kb / 1024
    if (name === '' || name === '[heap]' || name.startsWith('[anon')) {
      m.anon += kb / 1024
      if (size >= GiB4 && kb > 0) {
        m.wasm += kb / 1024
        m.wasmRegions++
      }
    } else if (name.startsWith('/memfd:') || name.startsWith('/dev/shm') || name.includes('(deleted)')) m.shared += kb / 1024
    else if (name.startsWith('/')) m.files += kb / 1024
  }
  return m
}

async function webMemory(app: DesktopApp): Promise<Memory> {
  // Lets the page's idle work and WebKit's own timers settle, as the open bench does.
  await new Promise((r) => setTimeout(r, 3_000))
  const all = (await app.webProcesses()).map(memoryOf)
  const sum: Memory = { rss: 0, pss: 0, anon: 0, wasm: 0, wasmRegions: 0, files: 0, shared: 0, regions: new Map() }
  for (const m of all) {
    for (const k of ['rss', 'pss', 'anon', 'wasm', 'wasmRegions', 'files', 'shared'] as const) sum[k] += m[k]
    for (const [k, v] of m.regions) sum.regions.set(k, v)
  }
  return sum
}

/** The regions that grew most between two readings of the same processes, new ones included. */
function grown(before: Memory, after: Memory): string {
  const rows = [...after.regions].map(([k, r]) => ({ what: r.what, mb: (r.kb - (before.regions.get(k)?.kb ?? 0)) / 1024 }))
  return rows.sort((a, b) => b.mb - a.mb).slice(0, 8).map((r) => `+${r.mb.toFixed(1)} (${r.what})`).join('; ')
}

interface Story {
  name: string
  id: string
  title: string
  /** A selector and text that say the chapter is shown. */
  shown: { selector: string; text: string }
  goal: number | null
}

const exe = e2eExecutable()
const display = testDisplay()

it.skipIf(!exe || !display)('desktop: the editor screen memory against My Stories', async () => {
  const one = await storyFile('Memory bench, one paragraph', ['The only paragraph of this story, where the cursor waits.'])
  const small = await openStory(50)
  const big = await openStory(212)
  const stories: Story[] = [
    { name: 'one paragraph', id: one.id, title: 'Memory bench, one paragraph', shown: { selector: '.qv-prosemirror > p', text: 'cursor waits' }, goal: null },
    { name: `${small.chapters} chapters, ${small.words.toLocaleString('en-US')} words`, id: small.id, title: small.title, shown: { selector: `.qv-prosemirror > :nth-child(${LONG})`, text: `(1.${LONG})` }, goal: 1.25 },
    { name: `${big.chapters} chapters, ${big.words.toLocaleString('en-US')} words`, id: big.id, title: big.title, shown: { selector: `.qv-prosemirror > :nth-child(${LONG})`, text: `(1.${LONG})` }, goal: 1.4 },
  ]
  if (ONLY) stories.splice(1)
  // Each start with the host's painting, and with WebKit's GPU painting when compared.
  const variants = COMPARE ? ['CPU painting', 'GPU painting'] : ['']
  const app = await DesktopApp.create(exe!, display!)
  const list: Record<string, Memory[]> = {}
  const open: Record<string, Memory[]> = {}
  const painting = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING
  try {
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(join(app.appData, 'vorls', `${one.id}.vorl`), one.bytes)
    for (const s of [small, big]) writeFileSync(join(app.appData, 'vorls', `${s.id}.vorl`), s.bytes)
    for (let round = 0; round < ROUNDS; round++) {
      for (let k = 0; k < stories.length; k++) {
        const s = stories[(round + k) % stories.length]
        for (let v = 0; v < variants.length; v++) {
          const variant = variants[(round + v) % variants.length]
          if (variant === 'GPU painting') process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '0'
          else if (painting === undefined) delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING
          else process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = painting
          const key = `${variant}|${s.name}`
          await app.start()
          await app.waitHandedOver()
          await app.welcomeGone(60_000)
          await app.step('navigate', { hash: '#/stories' })
          await app.step('waitFor', { selector: 'main', text: s.title, timeout_ms: 60_000 })
          ;(list[key] ??= []).push(await webMemory(app))
          await app.step('navigate', { hash: `#/stories/${s.id}` })
          await app.step('waitFor', { ...s.shown, timeout_ms: 120_000 })
          ;(open[key] ??= []).push(await webMemory(app))
          await app.close()
        }
      }
    }
  } finally {
    if (painting === undefined) delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING
    else process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = painting
    await app.dispose()
  }
  const med = (v: Memory[], k: Exclude<keyof Memory, 'regions'>) => median(v.map((m) => m[k]))
  lines.push(`desktop, web process memory (median of ${ROUNDS} fresh starts per story${COMPARE ? ' and painting, alternated' : ''}, 3 s after the screen settled); load ${load()}:`)
  for (const variant of variants) {
    if (variant) lines.push(` ${variant}${variant === 'GPU painting' ? ' (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0, as before the host chose)' : ' (the host\'s default)'}:`)
    for (const s of stories) {
      const l = list[`${variant}|${s.name}`]
      const o = open[`${variant}|${s.name}`]
      const d = (k: Exclude<keyof Memory, 'regions'>) => (med(o, k) - med(l, k)).toFixed(1)
      lines.push(
        `  ${s.name}: My Stories RSS ${med(l, 'rss').toFixed(0)} MB, open RSS ${med(o, 'rss').toFixed(0)} MB, ratio ${(med(o, 'rss') / med(l, 'rss')).toFixed(2)}` +
          `${s.goal ? ` (goal <= ${s.goal})` : ''}; PSS ${med(l, 'pss').toFixed(0)} -> ${med(o, 'pss').toFixed(0)} MB (${(med(o, 'pss') / med(l, 'pss')).toFixed(2)}x)`,
        `    each start's RSS ratio: ${o.map((m, i) => (m.rss / l[i].rss).toFixed(3)).join(', ')}`,
        `    growth (open - My Stories, MB): anonymous ${d('anon')} (of it in regions of 4 GiB or more, JavaScriptCore's array-buffer cage and WebAssembly memories: ${d('wasm')}; such regions ${med(l, 'wasmRegions')} -> ${med(o, 'wasmRegions')}), files ${d('files')}, shared ${d('shared')}`,
        `    largest growths of one region (last start): ${grown(l[l.length - 1], o[o.length - 1])}`,
      )
    }
  }
  lines.push(`load at the end ${load()}`)
})
