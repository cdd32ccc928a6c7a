// The save where the writer sees it: one paragraph changed (a letter typed at the end of
// the middle paragraph of the open 400-paragraph chapter), from the editor's debounce
// firing (the page's "qv-save-debounce" mark) to "Saved" painted (a task posted from the
// animation frame after the indicator shows it), on a 50-chapter story of about 100,000
// words and a 212-chapter story of about 400,000 words, made here.
// Desktop (the real window under Xvfb): beside each save, alternated, the native floor of
// the same save: the same edit saved by the same story service and engine on a mirror of
// the story file (sql.js) gives its statements, which a small C program (native-replay.c)
// runs on a copy of the file with SQLite's defaults (each commit synced).
// Chromium: the same save; the figure at 400,000 words over the one at 100,000.
// Also counted per save: DOM changes in the editor, in the rail and elsewhere on the screen
// from the typing's end to the paint (the indicator's own left out).
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { cpus, loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { loadSqlEngine, sqlEngineDriver, wrapContent, type RowRecord, type SqlDriver, type SqlValue } from '../../web/story-db/index'
import { bytesToBase64, createStoryService, sealContent, type FileStore, type StoryService } from '../../web/storage/index'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, editorText } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { prose } from '../../e2e/support/seed'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { median, ms, quantile } from './figures'

const SAMPLES = Number(process.env.QV_BENCH_SAVES || 22)
/** Saves before the measured ones: the first after a load compares every block once. */
const WARM = 2
const OPEN_PARAGRAPHS = 400
const OTHER_PARAGRAPHS = 74 // of 25 words: 1,850 words a chapter
const STORIES = [
  { label: '100k', chapters: 50 },
  { label: '400k', chapters: 212 },
].filter((s) => !process.env.QV_BENCH_STORY || s.label === process.env.QV_BENCH_STORY)
const TYPED = ' and' // a word more each save: the word counts change too
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const progress = (text: string) => process.stderr.write(`writer-save: ${text}\n`)
const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores`

interface Book {
  id: string
  chapterId: string
  blockIds: string[]
  texts: string[]
  words: number
  bytes: Uint8Array
}

const paragraphNode = (blockId: string, text: string) => ({ type: 'paragraph', attrs: { block_id: blockId }, content: [{ type: 'text', text }] })
const wordsIn = (text: string) => text.split(/\s+/).filter(Boolean).length

async function sealedChanges(ids: string[], texts: string[]) {
  const out = []
  for (let i = 0; i < ids.length; i++) out.push({ blockId: ids[i], content: await sealContent(wrapContent(paragraphNode(ids[i], texts[i])), null), wordCount: wordsIn(texts[i]) })
  return out
}

/** The story (the open chapter first), made once per size and kept in the temporary folder. */
async function book(chapters: number): Promise<Book> {
  const cache = join(tmpdir(), `qv-bench-writer-save-${chapters}-v2`)
  if (existsSync(`${cache}.json`)) {
    const meta = JSON.parse(readFileSync(`${cache}.json`, 'utf8')) as Omit<Book, 'bytes'>
    return { ...meta, bytes: new Uint8Array(readFileSync(`${cache}.vorl`)) }
  }
  // The story service over one sql.js database: no image written out per save.
  const sql = await loadSqlEngine()
  const database = new sql.Database()
  const driver = sqlEngineDriver(database)
  const store: FileStore = {
    open: async () => ({ driver, close: async () => undefined }),
    commit: async () => undefined,
    list: async () => [],
    remove: async () => undefined,
  }
  const service = createStoryService(store)
  const story = await service.createStory({ title: `Save bench ${chapters}` })
  const chapterId = story.segment_order[0]
  const fill = async (segmentId: string, count: number, from: number) => {
    const texts = prose(from + count).slice(from)
    const ids = texts.map(() => crypto.randomUUID())
    const doc = await service.fetchChapterDoc(story.id, segmentId)
    const result = await service.saveChapterEdit(story.id, segmentId, { order: ids, changed: await sealedChanges(ids, texts), baseManifestId: doc.manifestId, baseCounter: doc.counter })
    if (!result.ok) throw new Error('seeding a chapter conflicted')
    return { ids, texts }
  }
  const open = await fill(chapterId, OPEN_PARAGRAPHS, 0)
  let words = open.texts.reduce((s, t) => s + wordsIn(t), 0)
  for (let c = 1; c < chapters; c++) {
    const segment = await service.addSegment(story.id, { kind: 'chapter', title: `Chapter ${c + 1}` })
    const more = await fill(segment.id, OTHER_PARAGRAPHS, c * OTHER_PARAGRAPHS)
    words += more.texts.reduce((s, t) => s + wordsIn(t), 0)
  }
  const meta = { id: story.id, chapterId, blockIds: open.ids, texts: open.texts, words }
  const bytes = database.export()
  database.close()
  writeFileSync(`${cache}.vorl`, bytes)
  writeFileSync(`${cache}.json`, JSON.stringify(meta))
  return { ...meta, bytes }
}

// --- the native floor ---------------------------------------------------------------------

interface Statement {
  sql: string
  params: SqlValue[]
}

/** A driver that writes down every statement it runs, BEGIN and COMMIT included. */
function recording(inner: SqlDriver, sink: Statement[]): SqlDriver {
  return {
    run: async (sql, params = []) => (sink.push({ sql, params }), inner.run(sql, params)),
    all: async (sql, params = []): Promise<RowRecord[]> => (sink.push({ sql, params }), inner.all(sql, params)),
    transaction: async (body) => {
      sink.push({ sql: 'BEGIN', params: [] })
      const out = await inner.transaction(body)
      sink.push({ sql: 'COMMIT', params: [] })
      return out
    },
    vacuum: async () => (sink.push({ sql: 'VACUUM', params: [] }), inner.vacuum()),
  }
}

/** The story service over a sql.js mirror of the story file, recording its statements. */
async function mirror(b: Book): Promise<{ service: StoryService; statements: Statement[] }> {
  const sql = await loadSqlEngine()
  const database = new sql.Database(b.bytes)
  const statements: Statement[] = []
  const driver = recording(sqlEngineDriver(database), statements)
  const files: FileStore = {
    open: async () => ({ driver, close: async () => undefined }),
    commit: async () => undefined,
    list: async () => [b.id],
    remove: async () => undefined,
  }
  return { service: createStoryService(files), statements }
}

function encodeGroup(statements: Statement[]): Buffer {
  const parts: Buffer[] = [Buffer.from(`G ${statements.length}\n`)]
  const text = (s: string) => {
    const bytes = Buffer.from(s, 'utf8')
    parts.push(Buffer.from(`${bytes.length}\n`), bytes, Buffer.from('\n'))
  }
  for (const s of statements) {
    text(s.sql)
    parts.push(Buffer.from(`${s.params.length}\n`))
    for (const p of s.params) {
      if (p === null) parts.push(Buffer.from('N\n'))
      else if (typeof p === 'number') parts.push(Buffer.from(Number.isInteger(p) ? `I ${p}\n` : `R ${p}\n`))
      else {
        parts.push(Buffer.from('S '))
        text(p)
      }
    }
  }
  return Buffer.concat(parts)
}

class NativeReplay {
  private answers: Array<(line: string) => void> = []
  private buffered = ''
  private constructor(private child: ChildProcessWithoutNullStreams) {
    child.stdout.on('data', (chunk: Buffer) => {
      this.buffered += chunk.toString()
      let at: number
      while ((at = this.buffered.indexOf('\n')) >= 0) {
        const line = this.buffered.slice(0, at)
        this.buffered = this.buffered.slice(at + 1)
        this.answers.shift()?.(line)
      }
    })
  }

  static start(file: string): NativeReplay | null {
    const exe = join(tmpdir(), 'qv-bench-native-replay')
    const built = spawnSync('cc', ['-O2', '-o', exe, join(__dirname, 'native-replay.c'), '-lsqlite3'], { stdio: 'inherit' })
    if (built.status !== 0) return null
    return new NativeReplay(spawn(exe, [file]))
  }

  /** The group's time in milliseconds. */
  run(statements: Statement[]): Promise<number> {
    return new Promise((resolve, reject) => {
      this.answers.push((line) => (line.startsWith('ERR') ? reject(new Error(`native replay: ${line}`)) : resolve(Number(line))))
      this.child.stdin.write(encodeGroup(statements))
    })
  }

  stop(): void {
    this.child.stdin.end()
    this.child.kill()
  }
}

// --- figures ------------------------------------------------------------------------------

interface PaintSeen {
  saves: Array<{ debounceAt: number | null; sealedAt: number | null; storedAt: number | null; shownAt: number; paintedAt: number | null }>
  editor: number
  rail: number
  other: number
}

interface Sample {
  save: number
  shown: number
  /** Debounce to the store's call (diff, sealing), the store's call, its answer to painted. */
  before: number | null
  store: number | null
  after: number | null
  editor: number
  rail: number
  other: number
}

const describe = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))} (${v.length} saves)`
const parts = (s: Sample[]) => {
  const known = s.filter((x) => x.before !== null)
  if (known.length === 0) return '  where the time goes: not marked by this build'
  const m = (f: (x: Sample) => number | null) => ms(median(known.map((x) => f(x)!)))
  return `  where the time goes (medians): debounce -> the store called (diff, sealing) ${m((x) => x.before)}, the store's call ${m((x) => x.store)}, its answer -> "Saved" in the DOM ${m((x) => x.shown - x.before! - x.store!)}, -> painted ${m((x) => x.after)}`
}
const changes = (s: Sample[]) =>
  `DOM changes per save (median): editor ${median(s.map((x) => x.editor))}, rail ${median(s.map((x) => x.rail))}, elsewhere ${median(s.map((x) => x.other))}`

/** The last save seen, once painted, as a sample; the counts are since the watch was set. */
function sampleOf(seen: PaintSeen): Sample | null {
  const last = seen.saves[seen.saves.length - 1]
  if (!last || last.paintedAt === null || last.debounceAt === null) return null
  const { debounceAt, sealedAt, storedAt, paintedAt } = last
  const split = sealedAt !== null && storedAt !== null && sealedAt >= debounceAt && storedAt >= sealedAt
  return {
    save: paintedAt - debounceAt,
    shown: last.shownAt - debounceAt,
    before: split ? sealedAt - debounceAt : null,
    store: split ? storedAt - sealedAt : null,
    after: split ? paintedAt - storedAt : null,
    editor: seen.editor,
    rail: seen.rail,
    other: seen.other,
  }
}

async function until<T>(check: () => Promise<T | null>, what: string, timeoutMs = 30_000): Promise<T> {
  const limit = Date.now() + timeoutMs
  for (;;) {
    const v = await check()
    if (v !== null) return v
    if (Date.now() > limit) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

// --- desktop ------------------------------------------------------------------------------

const exe = e2eExecutable()
const display = testDisplay()
const desktop: Record<string, number> = {}

it.skipIf(!exe || !display)('desktop: one-paragraph save, debounce to "Saved" painted, beside the native floor of its statements', async () => {
  for (const { label, chapters } of STORIES) {
    const b = await book(chapters)
    progress(`desktop ${label}: story ready`)
    const app = await DesktopApp.create(exe!, display!)
    const nativeFile = join(app.root, 'native.vorl')
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(join(app.appData, 'vorls', `${b.id}.vorl`), b.bytes)
    copyFileSync(join(app.appData, 'vorls', `${b.id}.vorl`), nativeFile)
    const native = NativeReplay.start(nativeFile)
    const mirrored = await mirror(b)
    try {
      await app.start()
      await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${b.id}` })
      await app.close()
      await app.start()
      await app.waitHandedOver()
      await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${OPEN_PARAGRAPHS})`, timeout_ms: 120_000 })
      const middle = OPEN_PARAGRAPHS / 2
      await app.step('focusEnd', { selector: `.qv-prosemirror > :nth-child(${middle + 1})` })
      progress(`desktop ${label}: chapter open`)
      let text = b.texts[middle]
      let base = await mirrored.service.fetchChapterDoc(b.id, b.chapterId)
      const saves: Sample[] = []
      const floor: number[] = []
      const statementsPerSave: number[] = []
      for (let i = 0; i < SAMPLES + WARM; i++) {
        await app.type(TYPED, 0)
        // xdotool returns before the page has taken every key: let the typing land first.
        await new Promise((r) => setTimeout(r, 300))
        await app.step('savePaint', {})
        const sample = await until(async () => sampleOf(await app.step<PaintSeen>('savePainted', {})), 'the save painted')
        if (i >= WARM) saves.push(sample)
        progress(`desktop ${label}: save ${i + 1}: ${ms(sample.save)}`)
        // The same edit through the mirror: its statements, then their native time.
        text += TYPED
        const id = b.blockIds[middle]
        mirrored.statements.length = 0
        const result = await mirrored.service.saveChapterEdit(b.id, b.chapterId, {
          order: b.blockIds,
          changed: await sealedChanges([id], [text]),
          baseManifestId: base.manifestId,
          baseCounter: base.counter,
        })
        expect(result.ok).toBe(true)
        base = { ...base, counter: (result as { counter: number }).counter }
        statementsPerSave.push(mirrored.statements.length)
        if (native) {
          const t = await native.run(mirrored.statements)
          if (i >= WARM) floor.push(t)
        }
      }
      const save = saves.map((s) => s.save)
      desktop[label] = median(save)
      lines.push(
        `desktop (WebKitGTK), ${b.words.toLocaleString('en-US')} words in ${chapters} chapters, one paragraph of the ${OPEN_PARAGRAPHS}-paragraph chapter; ${load()}:`,
        `  debounce fired -> "Saved" painted: ${describe(save)}; -> "Saved" in the DOM: median ${ms(median(saves.map((s) => s.shown)))}`,
        native && floor.length
          ? `  native floor (the save's ${median(statementsPerSave)} statements on a copy of the file, SQLite defaults, each commit synced; alternated): ${describe(floor)}; ratio ${(median(save) / median(floor)).toFixed(1)}x (goal <= 4x)`
          : '  native floor: not measured (no C compiler or libsqlite3)',
        parts(saves),
        `  ${changes(saves)}`,
      )
      await app.close()
    } finally {
      native?.stop()
      await app.dispose()
    }
  }
  if (desktop['100k'] && desktop['400k']) lines.push(`  desktop 400k / 100k: ${(desktop['400k'] / desktop['100k']).toFixed(2)}`)
})

// --- Chromium -----------------------------------------------------------------------------

async function watchSaves(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvSaves?: { seen: unknown; observer: MutationObserver } }
    w.__qvSaves?.observer.disconnect()
    const seen = { saves: [] as PaintSeen['saves'], editor: 0, rail: 0, other: 0 }
    const savedNow = () => (document.querySelector('[data-testid="save-indicator"]')?.textContent ?? '').includes('Saved')
    let was = savedNow()
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target.nodeType === 1 ? (r.target as Element) : r.target.parentElement
        if (!el || el.closest('[data-testid="save-indicator"]')) continue
        if (el.closest('.qv-prosemirror')) seen.editor++
        else if (el.closest('[data-testid="rail-chapters"]')) seen.rail++
        else seen.other++
      }
      const now = savedNow()
      if (now && !was) {
        const at = (name: string) => performance.getEntriesByName(name, 'mark').pop()?.startTime ?? null
        const entry = { debounceAt: at('qv-save-debounce'), sealedAt: at('qv-save-sealed'), storedAt: at('qv-save-stored'), shownAt: performance.now(), paintedAt: null as number | null }
        seen.saves.push(entry)
        requestAnimationFrame(() => {
          const channel = new MessageChannel()
          channel.port1.onmessage = () => (entry.paintedAt = performance.now())
          channel.port2.postMessage(0)
        })
      }
      was = now
    })
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })
    w.__qvSaves = { seen, observer }
  })
}

/** The story in the page's IndexedDB as the browser store keeps a whole image, before the app runs. */
async function seedBrowserStory(page: Page, b: Book): Promise<void> {
  await page.route('**/qv-bench-seed.html', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }))
  await page.goto('/qv-bench-seed.html')
  await page.evaluate(
    async ({ id, image }) => {
      const bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0))
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const req = indexedDB.open('qv-vorls', 2)
        req.onupgradeneeded = () => {
          for (const store of ['files', 'chunks', 'meta', 'making']) if (!req.result.objectStoreNames.contains(store)) req.result.createObjectStore(store)
        }
        req.onsuccess = () => resolve(req.result)
        req.onerror = () => reject(req.error)
      })
      await new Promise<void>((resolve, reject) => {
        const tx = db.transaction(['files', 'meta'], 'readwrite')
        tx.objectStore('files').put(bytes, id)
        tx.objectStore('meta').put([id], 'index')
        tx.oncomplete = () => resolve()
        tx.onerror = () => reject(tx.error)
      })
      db.close()
    },
    { id: b.id, image: bytesToBase64(b.bytes) },
  )
}

it('Chromium: one-paragraph save, debounce to "Saved" painted, 100k and 400k words', async () => {
  const server = await serveStatic(webDist())
  const chromium: Record<string, number> = {}
  try {
    for (const { label, chapters } of STORIES) {
      const b = await book(chapters)
      const session = await openSession(server.url, { guest: true })
      try {
        const { page } = session
        await seedBrowserStory(page, b)
        await page.goto(`/#/stories/${b.id}`)
        await booted(page)
        await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, OPEN_PARAGRAPHS, { timeout: 120_000 })
        await editorText(page).waitFor()
        await caretAtEndOfBlock(page, OPEN_PARAGRAPHS / 2)
        const saves: Sample[] = []
        for (let i = 0; i < SAMPLES + WARM; i++) {
          await page.keyboard.type(TYPED)
          await watchSaves(page)
          const sample = await until(async () => sampleOf(await page.evaluate(() => (window as unknown as { __qvSaves: { seen: PaintSeen } }).__qvSaves.seen)), 'the save painted')
          if (i >= WARM) saves.push(sample)
          progress(`Chromium ${label}: save ${i + 1}: ${ms(sample.save)}`)
        }
        const save = saves.map((s) => s.save)
        chromium[label] = median(save)
        lines.push(
          `Chromium, ${b.words.toLocaleString('en-US')} words in ${chapters} chapters, one paragraph of the ${OPEN_PARAGRAPHS}-paragraph chapter (the story image ${(b.bytes.length / 1e6).toFixed(1)} MB); ${load()}:`,
          `  debounce fired -> "Saved" painted: ${describe(save)} (goal <= 20 ms at 100k); -> "Saved" in the DOM: median ${ms(median(saves.map((s) => s.shown)))}`,
          parts(saves),
          `  ${changes(saves)}`,
        )
      } finally {
        await session.close()
      }
    }
    if (chromium['100k'] && chromium['400k']) lines.push(`  Chromium 400k / 100k: ${(chromium['400k'] / chromium['100k']).toFixed(2)} (goal <= 1.2)`)
  } finally {
    await server.close()
  }
})
