// The browser store's figures: a 100,000-word story file imported, a chapter reordered and
// one paragraph saved, and the same on a 400,000-word story, over the local-storage layout
// (base64 images of the whole file) and over IndexedDB (chunks, a save writing the changed
// ones), with the engine's export time and the chunks written per save. In Chromium (the
// bench page, built here) and in Node (a memory key-value storage and fake-indexeddb).
// QV_BENCH_CHUNK_KIB="16,32,64" runs Chromium's IndexedDB once per chunk size. Prints
// medians and the machine's load; asserts nothing about times.
import { afterAll, it } from 'vitest'
import { execFileSync } from 'node:child_process'
import { loadavg } from 'node:os'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { IDBFactory, IDBKeyRange, IDBObjectStore } from 'fake-indexeddb'
import { composeVorl, exportStoryBundle, wrapContent, type SqlEngineDatabase } from '../../web/story-db/index'
import { sealContent } from '../../web/storage/crypto/sealing'
import { createBrowserFileStore, createIndexedDbFileStore, type KeyValueStorage } from '../../web/storage/stores/browser-store'
import { openSession } from '../../e2e/support/browser'
import { serveStatic } from '../../e2e/support/static-server'
import { generateStory } from '../engine/story-gen'
import { median, ms, quantile } from '../storage/figures'
import { countPuts, storeFigures, type StoreFigures, type StoryInput } from './figures-core'
import type { LongTransactionFigures, StorePartFigures } from './store-part'

const PART_SAVES = Number(process.env.QV_BENCH_PART_SAVES || 30)
const RUNS = { reorders: Number(process.env.QV_BENCH_REORDERS || 10), saves: Number(process.env.QV_BENCH_SAVES || 30) }
const CHUNK_SIZES = (process.env.QV_BENCH_CHUNK_KIB ?? '')
  .split(',')
  .filter(Boolean)
  .map((k) => Number(k) * 1024)
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`

// Node's btoa is a slow per-character loop where browsers have a native one.
globalThis.btoa = (text: string) => Buffer.from(text, 'latin1').toString('base64')
globalThis.atob = (text: string) => Buffer.from(text, 'base64').toString('latin1')

/**
 * The generator's blocks hold stand-in envelopes (their text where sealed bytes belong); an
 * import opens every block, so each is sealed here as the editor seals a paragraph.
 */
async function sealBlocks(database: SqlEngineDatabase): Promise<void> {
  const rows = database.exec('SELECT block_id, rev_no, content FROM revisions')[0]?.values ?? []
  const update = database.prepare('UPDATE revisions SET content = ? WHERE block_id = ? AND rev_no = ?')
  try {
    for (const [blockId, revNo, content] of rows) {
      const text = String((JSON.parse(String(content)) as { data: unknown }).data)
      const node = { type: 'paragraph', attrs: { block_id: blockId }, content: [{ type: 'text', text }] }
      update.run([JSON.stringify(await sealContent(wrapContent(node), null)), blockId, revNo])
    }
  } finally {
    update.free()
  }
}

let inputs: Promise<StoryInput[]> | null = null
/** Story files of 100,000 and 400,000 words (ten-word paragraphs, 200 to a chapter). */
const storyFiles = () =>
  (inputs ??= (async () => {
    const out: StoryInput[] = []
    for (const chapters of [50, 200]) {
      const story = await generateStory(chapters, 200)
      await sealBlocks(story.database)
      out.push({ words: chapters * 200 * 10, bytes: await composeVorl(await exportStoryBundle(story.engine, story.now), story.now) })
      story.database.close()
    }
    return out
  })())

const figure = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))} (${v.length})`
function report(where: string, kind: string, all: StoreFigures[], before: string) {
  lines.push(`${where}, browser store over ${kind} (${before}; after: ${load()}):`)
  for (const f of all) {
    const parts = [
      f.import !== undefined ? `import of the story file ${ms(f.import)}` : '',
      f.reorders?.length ? `reorder ${figure(f.reorders)}` : '',
      f.saves?.length ? `one-paragraph save ${figure(f.saves)}` : '',
      f.exports?.length ? `engine export per save median ${ms(median(f.exports))}` : '',
      f.chunks?.length ? `chunks written per save median ${median(f.chunks)}, most ${Math.max(...f.chunks)}` : '',
      f.reopen !== undefined ? `read back ${ms(f.reopen)}` : '',
      f.failed ? `FAILED: ${f.failed}` : '',
    ].filter(Boolean)
    lines.push(`  ${f.story}: ${parts.join('; ')}`)
  }
}

function memoryStorage(): KeyValueStorage {
  const map = new Map<string, string>()
  return { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

it('Node: memory key-value storage and fake-indexeddb', async () => {
  const stories = await storyFiles()
  let before = load()
  report('Node', 'a memory key-value storage (base64, no quota)', await storeFigures(createBrowserFileStore(memoryStorage()), stories, RUNS), before)
  before = load()
  const indexedDb = createIndexedDbFileStore(new IDBFactory(), null, { keyRange: IDBKeyRange })
  report('Node', 'fake-indexeddb', await storeFigures(indexedDb, stories, RUNS, countPuts(IDBObjectStore.prototype, 'chunks')), before)
})

it('Chromium: local storage and IndexedDB', async () => {
  const stories = await storyFiles()
  const out = mkdtempSync(join(tmpdir(), 'qv-store-bench-'))
  try {
    execFileSync('npx', ['vite', 'build', '--config', 'bench/browser-store/vite.config.ts'], { env: { ...process.env, QV_BENCH_PAGE_OUT: out }, stdio: 'inherit' })
    const server = await serveStatic(out)
    const session = await openSession(server.url)
    try {
      const { page } = session
      await page.goto('/index.html')
      await page.waitForFunction(() => document.title === 'ready')
      const payload = stories.map((s) => ({ words: s.words, base64: Buffer.from(s.bytes).toString('base64') }))
      const roads = [
        { kind: 'local storage', chunkSize: undefined },
        ...(CHUNK_SIZES.length ? CHUNK_SIZES : [undefined]).map((chunkSize) => ({ kind: 'IndexedDB', chunkSize })),
      ]
      for (const { kind, chunkSize } of roads) {
        const before = load()
        const all = await page.evaluate(
          ({ kind, payload, runs, chunkSize }) =>
            (window as unknown as { __qvStoreBench: (k: string, p: unknown, r: unknown, c?: number) => Promise<StoreFigures[]> }).__qvStoreBench(kind, payload, runs, chunkSize),
          { kind, payload, runs: RUNS, chunkSize },
        )
        report('Chromium', chunkSize ? `${kind}, ${chunkSize / 1024} KiB chunks` : kind === 'IndexedDB' ? `${kind} (chunks of the store's size)` : kind, all, before)
      }
    } finally {
      await session.close()
      await server.close()
    }
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
})

/** The bench page built and open in Chromium for `use`. */
async function inChromium<T>(use: (page: Awaited<ReturnType<typeof openSession>>['page']) => Promise<T>): Promise<T> {
  const out = mkdtempSync(join(tmpdir(), 'qv-store-bench-'))
  try {
    execFileSync('npx', ['vite', 'build', '--config', 'bench/browser-store/vite.config.ts'], { env: { ...process.env, QV_BENCH_PAGE_OUT: out }, stdio: 'inherit' })
    const server = await serveStatic(out)
    const session = await openSession(server.url)
    try {
      await session.page.goto('/index.html')
      await session.page.waitForFunction(() => document.title === 'ready')
      return await use(session.page)
    } finally {
      await session.close()
      await server.close()
    }
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
}

it("Chromium: the store's part of a one-paragraph save, page-tracked chunks against export and compare", async () => {
  const stories = await storyFiles()
  const before = load()
  const all = await inChromium((page) =>
    page.evaluate(
      ({ payload, saves }) => (window as unknown as { __qvStorePart: (p: unknown, s: number) => Promise<StorePartFigures[]> }).__qvStorePart(payload, saves),
      { payload: stories.map((s) => ({ words: s.words, base64: Buffer.from(s.bytes).toString('base64') })), saves: PART_SAVES },
    ),
  )
  const m = (v: number[]) => median(v)
  lines.push(`Chromium, the store's part of a one-paragraph save (the engine's commit to the stored write), IndexedDB, saves alternated between the two (${before}; after: ${load()}):`)
  for (const f of all) {
    if (f.failed) {
      lines.push(`  ${f.story}: FAILED: ${f.failed}`)
      continue
    }
    lines.push(`  ${f.story}:`)
    lines.push(`    store's part, current (written chunks only): ${figure(f.storePart.current)}; chunks put per save median ${median(f.chunks)}, most ${Math.max(...f.chunks)}`)
    lines.push(`    store's part, reference (sql.js export + compare + write): ${figure(f.storePart.reference)}; of it the export median ${ms(m(f.referenceExport))}`)
    lines.push(`    current / reference: ${(m(f.storePart.current) / m(f.storePart.reference)).toFixed(2)}`)
    lines.push(`    the story service's save call (engine and store, not the whole save): current ${figure(f.saveCall.current)}; reference ${figure(f.saveCall.reference)}`)
  }
  if (all.length === 2 && !all.some((f) => f.failed)) {
    const [a, b] = all
    const ratio = (k: 'current' | 'reference', w: 'storePart' | 'saveCall') => (m(b[w][k]) / m(a[w][k])).toFixed(2)
    lines.push(`  100k → 400k: store's part current ${ratio('current', 'storePart')}×, reference ${ratio('reference', 'storePart')}×; save call current ${ratio('current', 'saveCall')}×, reference ${ratio('reference', 'saveCall')}×`)
  }
})

it('Chromium: one 50,000-insert transaction through the browser store, paced and unpaced', async () => {
  const before = load()
  const runs = Number(process.env.QV_BENCH_LONG_RUNS || 3)
  const f = await inChromium((page) =>
    page.evaluate(({ runs }) => (window as unknown as { __qvLongTransaction: (r: number, n: number) => Promise<LongTransactionFigures> }).__qvLongTransaction(50_000, runs), { runs }),
  )
  const show = (v: Array<{ longestHold: number; total: number }>) =>
    `longest gap between the page's timer turns ${v.map((x) => ms(x.longestHold)).join(', ')}; transaction ${v.map((x) => ms(x.total)).join(', ')}`
  lines.push(`Chromium, one transaction of ${f.rows.toLocaleString('en-US')} inserts through the browser store's driver, runs alternated (${before}; after: ${load()}):`)
  lines.push(`  paced (the store as it is): ${show(f.paced)}`)
  lines.push(`  unpaced (reference): ${show(f.unpaced)}`)
})
