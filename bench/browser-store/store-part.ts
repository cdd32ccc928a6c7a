// The store's part of a one-paragraph save (from the engine's commit to the stored write),
// on the browser store as it is and on the earlier path as reference: sql.js exporting the
// whole database after each write and the shelf comparing it chunk by chunk with the last
// image. Both stores hold the same story in IndexedDB databases of their own; the saves
// alternate between them. Runs in the page, so it imports no Node module.
import { loadSqlEngine, sqlEngineDriver, wrapContent, type SqlDriver } from '../../web/story-db/index'
import { createStoryService } from '../../web/storage/story-service'
import { sealContent } from '../../web/storage/crypto/sealing'
import type { FileStore } from '../../web/storage/stores/file-store'
import { createShelfFileStore, DEFAULT_PACING } from '../../web/storage/stores/browser-store'
import type { ImageShelf } from '../../web/storage/stores/image-shelf'
import { createIndexedDbShelf } from '../../web/storage/stores/indexed-db-shelf'
import type { StoryInput } from './figures-core'

export interface StorePartFigures {
  story: string
  /** Per save: the store's part, in ms. */
  storePart: { current: number[]; reference: number[] }
  /** Per save: the story service's save call (engine and store), in ms. */
  saveCall: { current: number[]; reference: number[] }
  /** Per save of the reference: its export alone. */
  referenceExport: number[]
  /** Chunks put per save of the current store. */
  chunks: number[]
  failed?: string
}

/** `shelf` with each write's time added to `spent`. */
function timedShelf(shelf: ImageShelf, spent: { ms: number }): ImageShelf {
  return {
    ...shelf,
    async write(id, bytes, changed) {
      const t0 = performance.now()
      try {
        await shelf.write(id, bytes, changed)
      } finally {
        spent.ms += performance.now() - t0
      }
    },
  }
}

/** The earlier path: sql.js, and after each write the whole file exported and handed over. */
function exportingStore(shelf: ImageShelf, spent: { ms: number; exportMs: number }): FileStore {
  return {
    async open(id) {
      const engine = await loadSqlEngine()
      const image = await shelf.read(id)
      const database = image ? new engine.Database(image) : new engine.Database()
      const inner = sqlEngineDriver(database)
      let inTransaction = false
      const write = async () => {
        const t0 = performance.now()
        const bytes = database.export()
        const t1 = performance.now()
        spent.exportMs += t1 - t0
        await shelf.write(id, bytes)
        spent.ms += performance.now() - t0
      }
      const driver: SqlDriver = {
        async run(sql, params = []) {
          await inner.run(sql, params)
          if (!inTransaction) await write()
        },
        all: (sql, params = []) => inner.all(sql, params),
        async transaction(body) {
          inTransaction = true
          let result
          try {
            result = await inner.transaction(body)
          } finally {
            inTransaction = false
          }
          await write()
          return result
        },
        async vacuum() {
          await inner.vacuum()
          if (!inTransaction) await write()
        },
      }
      return { driver, close: async () => database.close() }
    },
    commit: async () => undefined,
    list: async () => [],
    remove: (id) => shelf.removeImage(id),
  }
}

const TEXT = 'The lamp guttered as she read the letter again, slower this time, hunting for the lie.'

export async function storePartFigures(inputs: StoryInput[], saves: number, chunkPuts: () => number): Promise<StorePartFigures[]> {
  const out: StorePartFigures[] = []
  for (const input of inputs) {
    const figures: StorePartFigures = {
      story: `${input.words.toLocaleString('en-US')} words, ${(input.bytes.length / 1e6).toFixed(1)} MB file`,
      storePart: { current: [], reference: [] },
      saveCall: { current: [], reference: [] },
      referenceExport: [],
      chunks: [],
    }
    out.push(figures)
    const spent = { current: { ms: 0 }, reference: { ms: 0, exportMs: 0 } }
    const tag = `${input.words}-${Date.now()}`
    const shelves = {
      current: await createIndexedDbShelf(indexedDB, null, { name: `qv-part-current-${tag}` }),
      reference: await createIndexedDbShelf(indexedDB, null, { name: `qv-part-reference-${tag}` }),
    }
    const sides = {
      current: createStoryService(createShelfFileStore(async () => timedShelf(shelves.current, spent.current))),
      reference: createStoryService(exportingStore(shelves.reference, spent.reference)),
    }
    const ids: Record<string, string> = {}
    try {
      const prepared: Record<string, { chapter: string; ids: string[]; target: string; manifest: string; counter: number }> = {}
      for (const side of ['current', 'reference'] as const) {
        // The story file stored as it is (a story file is what both stores keep).
        ids[side] = `bench-${side}`
        await shelves[side].write(ids[side], input.bytes)
        const service = sides[side]
        const story = await service.fetchStory(ids[side])
        const chapter = story.segment_order[Math.floor(story.segment_order.length / 2)]
        const doc = await service.fetchChapterDoc(ids[side], chapter)
        const blocks = doc.blocks.map((b) => b.blockId)
        prepared[side] = { chapter, ids: blocks, target: blocks[Math.floor(blocks.length / 2)], manifest: doc.manifestId, counter: doc.counter }
      }
      for (let i = 0; i < saves; i++) {
        // Alternated, and which side goes first alternates too.
        for (const side of i % 2 ? (['reference', 'current'] as const) : (['current', 'reference'] as const)) {
          const p = prepared[side]
          const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: p.target }, content: [{ type: 'text', text: `${TEXT} ${i}` }] }), null)
          spent.current.ms = 0
          spent.reference.ms = 0
          spent.reference.exportMs = 0
          const puts = chunkPuts()
          const t0 = performance.now()
          const result = await sides[side].saveChapterEdit(ids[side], p.chapter, { order: p.ids, changed: [{ blockId: p.target, content, wordCount: 16 }], baseManifestId: p.manifest, baseCounter: p.counter })
          figures.saveCall[side].push(performance.now() - t0)
          if (!result.ok) throw new Error('save conflicted')
          p.counter = result.counter
          figures.storePart[side].push(spent[side].ms)
          if (side === 'reference') figures.referenceExport.push(spent.reference.exportMs)
          else figures.chunks.push(chunkPuts() - puts)
        }
      }
    } catch (err) {
      figures.failed = err instanceof Error ? `${err.name}: ${err.message}` : String(err)
    } finally {
      for (const side of ['current', 'reference'] as const) if (ids[side]) await sides[side].deleteStory(ids[side]).catch(() => undefined)
    }
  }
  return out
}

export interface LongTransactionFigures {
  rows: number
  /** Per run: the longest gap between two turns of a timer of the page, and the transaction's time, in ms. */
  paced: Array<{ longestHold: number; total: number }>
  unpaced: Array<{ longestHold: number; total: number }>
}

/**
 * One transaction of `rows` inserts through the browser store's driver, as a long paste
 * makes, with the page's turns watched by a timer that asks again each time it runs; with
 * the store's pacing and, as reference, with none. Alternated, `runs` times each.
 */
export async function longTransactionFigures(rows: number, runs: number): Promise<LongTransactionFigures> {
  const out: LongTransactionFigures = { rows, paced: [], unpaced: [] }
  const shelf = await createIndexedDbShelf(indexedDB, null, { name: `qv-long-${Date.now()}` })
  const line = 'A line of pasted code, long enough to look like one; '.repeat(2)
  for (let i = 0; i < runs * 2; i++) {
    const paced = i % 2 === 0
    const store = createShelfFileStore(async () => shelf, paced ? DEFAULT_PACING : { ...DEFAULT_PACING, sliceMs: Infinity })
    const id = `long-${i}`
    const { driver, close } = await store.open(id)
    await driver.run('CREATE TABLE t (n INTEGER, a TEXT)')
    let last = performance.now()
    let longest = 0
    let watching = true
    const tick = () => {
      const now = performance.now()
      longest = Math.max(longest, now - last)
      last = now
      if (watching) setTimeout(tick, 0)
    }
    setTimeout(tick, 0)
    const t0 = performance.now()
    await driver.transaction(async () => {
      for (let n = 0; n < rows; n++) await driver.run('INSERT INTO t VALUES (?, ?)', [n, line])
    })
    const total = performance.now() - t0
    watching = false
    tick()
    ;(paced ? out.paced : out.unpaced).push({ longestHold: longest, total })
    await close()
    await store.remove(id)
  }
  return out
}
