// Where a one-paragraph save's time goes in the real page (Chromium): the app on the
// 100,000-word story of bench/storage/writer-save (the same story, kept in the temporary
// folder under the same name, made here when that bench has not made it), a word typed at the end of the middle paragraph of
// the 400-paragraph chapter, and a Chromium trace (devtools timeline, IndexedDB) over the
// saves. Per save, from the editor's debounce mark: the debounce task, the frames the page
// rendered before the store's answer, the store's IndexedDB transaction (made to its
// commit seen by the page) and the wait of the record's answer behind the page's own tasks,
// and "Saved" painted. As the same-run reference, after each save the same kind of
// transaction (a read, two 32 KiB puts, a record) on a database of its own in the same page
// at idle; the ratio is the save's transaction over it. QV_TRACE_SAVES (default 20),
// QV_TRACE_OUT (a file for the raw trace, to open in the performance panel). Also per save:
// the rendering steps of the frame that shows "Saving…" and of the one that shows "Saved",
// and where their layout began.
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, it } from 'vitest'
import type { Page } from 'playwright-core'
import { loadSqlEngine, sqlEngineDriver, wrapContent } from '../../web/story-db/index'
import { bytesToBase64, createStoryService, sealContent, type FileStore } from '../../web/storage/index'
import { prose } from '../../e2e/support/seed'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, editorText } from '../../e2e/support/app'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { median, ms, quantile } from '../storage/figures'
import { traced, type TraceEvent } from '../chromium-trace'

const SAVES = Number(process.env.QV_TRACE_SAVES || 20)
const OPEN_PARAGRAPHS = 400
const CACHE = join(tmpdir(), 'qv-bench-writer-save-50-v2')
const CHAPTERS = 50
const OTHER_PARAGRAPHS = 74
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`


const wordsIn = (text: string) => text.split(/\s+/).filter(Boolean).length

/** writer-save's story (the open chapter of 400 paragraphs first, 49 more of 74), made as it makes it. */
async function makeStory(): Promise<void> {
  const sql = await loadSqlEngine()
  const database = new sql.Database()
  const driver = sqlEngineDriver(database)
  const store: FileStore = { open: async () => ({ driver, close: async () => undefined }), commit: async () => undefined, list: async () => [], remove: async () => undefined }
  const service = createStoryService(store)
  const story = await service.createStory({ title: `Save bench ${CHAPTERS}` })
  const fill = async (segmentId: string, count: number, from: number) => {
    const texts = prose(from + count).slice(from)
    const ids = texts.map(() => crypto.randomUUID())
    const changed = []
    for (let i = 0; i < ids.length; i++) {
      const node = { type: 'paragraph', attrs: { block_id: ids[i] }, content: [{ type: 'text', text: texts[i] }] }
      changed.push({ blockId: ids[i], content: await sealContent(wrapContent(node), null), wordCount: wordsIn(texts[i]) })
    }
    const doc = await service.fetchChapterDoc(story.id, segmentId)
    const result = await service.saveChapterEdit(story.id, segmentId, { order: ids, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
    if (!result.ok) throw new Error('seeding a chapter conflicted')
    return { ids, texts }
  }
  const chapterId = story.segment_order[0]
  const open = await fill(chapterId, OPEN_PARAGRAPHS, 0)
  let words = open.texts.reduce((s, t) => s + wordsIn(t), 0)
  for (let c = 1; c < CHAPTERS; c++) {
    const segment = await service.addSegment(story.id, { kind: 'chapter', title: `Chapter ${c + 1}` })
    words += (await fill(segment.id, OTHER_PARAGRAPHS, c * OTHER_PARAGRAPHS)).texts.reduce((s, t) => s + wordsIn(t), 0)
  }
  writeFileSync(`${CACHE}.vorl`, database.export())
  writeFileSync(`${CACHE}.json`, JSON.stringify({ id: story.id, chapterId, blockIds: open.ids, texts: open.texts, words }))
  database.close()
}

/** The story as the browser store's earlier layout keeps it (one whole image), before the app runs. */
async function seed(page: Page, id: string, image: Uint8Array): Promise<void> {
  await page.route('**/qv-trace-seed.html', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }))
  await page.goto('/qv-trace-seed.html')
  await page.evaluate(
    async ({ id, image }) => {
      const bytes = Uint8Array.from(atob(image), (c) => c.charCodeAt(0))
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const req = indexedDB.open('qv-vorls', 2)
        req.onupgradeneeded = () => ['files', 'chunks', 'meta', 'making'].forEach((s) => req.result.createObjectStore(s))
        req.onsuccess = () => resolve(req.result)
        req.onerror = () => reject(req.error)
      })
      const tx = db.transaction(['files', 'meta'], 'readwrite')
      tx.objectStore('files').put(bytes, id)
      tx.objectStore('meta').put([id], 'index')
      await new Promise((resolve, reject) => ((tx.oncomplete = resolve), (tx.onerror = () => reject(tx.error))))
      db.close()
    },
    { id, image: bytesToBase64(image) },
  )
}

/** The reference: a save-shaped IndexedDB transaction at idle, in ms from made to complete. */
function idleTransaction(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const w = window as unknown as { __qvTraceDb?: Promise<IDBDatabase> }
    w.__qvTraceDb ??= new Promise<IDBDatabase>((resolve, reject) => {
      const req = indexedDB.open('qv-trace-reference', 1)
      req.onupgradeneeded = () => ['files', 'chunks'].forEach((s) => req.result.createObjectStore(s))
      req.onsuccess = () => resolve(req.result)
      req.onerror = () => reject(req.error)
    })
    const db = await w.__qvTraceDb
    await new Promise((r) => setTimeout(r, 50))
    const t0 = performance.now()
    const tx = db.transaction(['files', 'chunks'], 'readwrite')
    const got = tx.objectStore('files').get('s')
    tx.objectStore('chunks').put(new Uint8Array(32768).fill(Math.random() * 255), ['s', 1])
    tx.objectStore('chunks').put(new Uint8Array(32768).fill(Math.random() * 255), ['s', 2])
    tx.objectStore('files').put({ length: 65536, stamp: Math.random() }, 's')
    await new Promise((r) => (got.onsuccess = r))
    tx.commit()
    await new Promise((resolve, reject) => ((tx.oncomplete = resolve), (tx.onerror = () => reject(tx.error))))
    return performance.now() - t0
  })
}

interface SaveBreakdown {
  /** The debounce task: diff, sealing and the engine's statements. */
  task: number
  framesBeforeAnswer: number
  framesMs: number
  /** The store's IndexedDB transaction, made to its completion seen by the page. */
  transaction: number
  /** The record's answer: from the backend having it to the page taking it. */
  answerWait: number
  /** From the transaction's completion to the next frame's end. */
  toPainted: number
  total: number
}

/** The rendering steps of a frame on the main thread, as the trace names them. */
const FRAME_STEPS = ['UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'Commit', 'HitTest', 'IntersectionObserverController::computeIntersections']

interface FrameSteps {
  total: number
  steps: Record<string, number>
  /** Where layout began: the document, or a box laid out alone. */
  layoutRoot: string
}

/**
 * The frame that shows "Saving…" (the first rendered after the debounce mark) and the one
 * that shows "Saved" (the first after the store's answer), per save: their steps' times.
 */
function frameSteps(events: TraceEvent[]): { saving: FrameSteps[]; saved: FrameSteps[] } {
  const threads = new Map<string, string>()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '')
  const main = events.filter((e) => threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain' && e.ph === 'X').sort((a, b) => a.ts - b.ts)
  const starts = [...new Set(events.filter((e) => e.name === 'qv-save-debounce').map((e) => e.ts))].sort((a, b) => a - b)
  const saving: FrameSteps[] = []
  const saved: FrameSteps[] = []
  for (const t0 of starts) {
    const near = main.filter((e) => e.ts >= t0 && e.ts <= t0 + 80_000)
    const inside = (t: TraceEvent) => near.filter((e) => e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + (t.dur ?? 0))
    // A rendered frame: a task holding the commit to the compositor and more than that.
    const frames = near.filter((t) => t.name === 'ThreadControllerImpl::RunTask' && inside(t).some((e) => e.name === 'Commit') && inside(t).some((e) => e.name === 'Paint'))
    const of = (t: TraceEvent): FrameSteps => {
      const steps: Record<string, number> = {}
      let layoutRoot = ''
      for (const e of inside(t)) {
        if (FRAME_STEPS.includes(e.name)) steps[e.name] = (steps[e.name] ?? 0) + (e.dur ?? 0) / 1000
        if (e.name === 'Layout') layoutRoot = e.args?.endData?.layoutRoots?.[0]?.nodeName ?? layoutRoot
      }
      return { total: (t.dur ?? 0) / 1000, steps, layoutRoot }
    }
    const stored = events.find((e) => e.name === 'qv-save-stored' && e.ts > t0 && e.ts <= t0 + 80_000)
    const after = stored && frames.find((t) => t.ts > stored.ts)
    if (frames.length === 0 || !after) continue
    saving.push(of(frames[0]))
    saved.push(of(after))
  }
  return { saving, saved }
}

function breakdown(events: TraceEvent[]): SaveBreakdown[] {
  const threads = new Map<string, string>()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '')
  const onMain = (e: TraceEvent) => threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain'
  const main = events.filter((e) => onMain(e) && e.ph === 'X').sort((a, b) => a.ts - b.ts)
  const marks = events.filter((e) => e.name === 'qv-save-debounce' && e.cat.includes('user_timing')).map((e) => e.ts)
  const starts = [...new Set(marks)].sort((a, b) => a - b)
  const idb = events.filter((e) => e.cat === 'IndexedDB')
  const out: SaveBreakdown[] = []
  for (const t0 of starts) {
    const within = (e: TraceEvent) => e.ts >= t0 - 50_000 && e.ts <= t0 + 200_000
    const near = main.filter(within)
    const tasks = near.filter((e) => e.name === 'ThreadControllerImpl::RunTask')
    const inside = (t: TraceEvent, name: string) => near.some((e) => e.name === name && e.ts >= t.ts && e.ts <= t.ts + (t.dur ?? 0))
    // A rendered frame ends in the main thread's commit to the compositor.
    const frame = (t: TraceEvent) => inside(t, 'Commit')
    const made = idb.find((e) => within(e) && e.ts > t0 && onMain(e) && e.name === 'IDBDatabase::transaction')
    if (!made) continue
    const completeTask = tasks.find((t) => t.ts > made.ts && inside(t, 'IDBTransaction::onComplete'))
    const answerTask = tasks.find((t) => t.ts > made.ts && inside(t, 'IDBRequest::SendResult'))
    const backendGet = idb.find((e) => within(e) && e.ts > made.ts && e.name === 'Database::GetOperation')
    const first = tasks.find((t) => t.ts <= t0 && t.ts + (t.dur ?? 0) >= t0)
    if (!completeTask || !answerTask || !first || !backendGet) continue
    const frames = tasks.filter((t) => t.ts > first.ts && t.ts < answerTask.ts && frame(t))
    const painted = tasks.find((t) => t.ts > completeTask.ts && frame(t))
    if (!painted) continue
    const end = painted.ts + (painted.dur ?? 0)
    out.push({
      task: (first.ts + (first.dur ?? 0) - t0) / 1000,
      framesBeforeAnswer: frames.length,
      framesMs: frames.reduce((s, t) => s + (t.dur ?? 0), 0) / 1000,
      transaction: (completeTask.ts - made.ts) / 1000,
      answerWait: Math.max(0, answerTask.ts - (backendGet.ts + (backendGet.dur ?? 0))) / 1000,
      toPainted: (end - completeTask.ts) / 1000,
      total: (end - t0) / 1000,
    })
  }
  return out
}

it('Chromium: where a one-paragraph save of the 100,000-word story spends its time (a trace)', async () => {
  if (!existsSync(`${CACHE}.json`) || !existsSync(`${CACHE}.vorl`)) await makeStory()
  const meta = JSON.parse(readFileSync(`${CACHE}.json`, 'utf8')) as { id: string; words: number }
  const image = new Uint8Array(readFileSync(`${CACHE}.vorl`))
  const before = load()
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    await seed(page, meta.id, image)
    await page.goto(`/#/stories/${meta.id}`)
    await booted(page)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, OPEN_PARAGRAPHS, { timeout: 120_000 })
    await editorText(page).waitFor()
    await caretAtEndOfBlock(page, OPEN_PARAGRAPHS / 2)
    // Polled on a timer: polling on animation frames would keep the page rendering.
    const poll = { polling: 50, timeout: 30_000 }
    const saved = () => page.waitForFunction(() => (document.querySelector('[data-testid="save-indicator"]')?.textContent ?? '').includes('Saved'), undefined, poll)
    const typeAndSave = async () => {
      const mark = await page.evaluate(() => performance.getEntriesByName('qv-save-debounce').pop()?.startTime ?? 0)
      await page.keyboard.type(' and')
      await page.waitForFunction((m) => (performance.getEntriesByName('qv-save-debounce').pop()?.startTime ?? 0) > m, mark, poll)
      await saved()
      await page.waitForTimeout(100)
    }
    // The first saves after the load chunk the whole image and compare every block once.
    for (let i = 0; i < 2; i++) await typeAndSave()
    const reference: number[] = []
    const events = await traced(
      page,
      ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'IndexedDB', 'toplevel'],
      async () => {
        // The save and the reference alternate.
        for (let i = 0; i < SAVES; i++) {
          await typeAndSave()
          reference.push(await idleTransaction(page))
        }
      },
      process.env.QV_TRACE_OUT,
    )
    const saves = breakdown(events)
    const m = (f: (s: SaveBreakdown) => number) => ms(median(saves.map(f)))
    const transaction = median(saves.map((s) => s.transaction))
    lines.push(
      `Chromium, the app on ${meta.words.toLocaleString('en-US')} words, one paragraph of the ${OPEN_PARAGRAPHS}-paragraph chapter, ${saves.length} of ${SAVES} saves read from the trace (${before}; after: ${load()}):`,
      `  debounce mark -> the frame after the store's answer ends (the trace's own): median ${m((s) => s.total)}, p95 ${ms(quantile(saves.map((s) => s.total), 0.95))}`,
      `  its parts (medians, not adding up to the whole): the debounce task (diff, sealing, the engine's statements) ${m((s) => s.task)}; frames rendered before the record's answer was taken: ${median(saves.map((s) => s.framesBeforeAnswer))} of ${m((s) => s.framesMs)}; the record's answer waiting on the page ${m((s) => s.answerWait)}; the transaction's completion -> the next frame's end ${m((s) => s.toPainted)}`,
      `  the store's IndexedDB transaction, made -> completion seen: median ${ms(transaction)}; the same kind of transaction at idle in the same page (reference, alternated): median ${ms(median(reference))}; ratio ${(transaction / median(reference)).toFixed(2)}`,
    )
    const frames = frameSteps(events)
    for (const [label, list] of [['"Saving…"', frames.saving], ['"Saved"', frames.saved]] as const) {
      if (list.length === 0) continue
      const step = (name: string) => ms(median(list.map((f) => f.steps[name] ?? 0)))
      const roots = [...new Set(list.map((f) => f.layoutRoot || 'none'))].join(', ')
      lines.push(
        `  the frame showing ${label} (${list.length} saves): median ${ms(median(list.map((f) => f.total)))}; its steps (medians, a part of it): ${FRAME_STEPS.map((n) => `${n.replace('IntersectionObserverController::computeIntersections', 'intersection observers')} ${step(n)}`).join(', ')}; layout began at: ${roots}`,
      )
    }
  } finally {
    await session.close()
    await server.close()
  }
})
