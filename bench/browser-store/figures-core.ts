// The browser store's figures over one FileStore, the same in Chromium and in Node: a
// story file imported, chapters reordered and one paragraph saved, on a 100,000-word and a
// 400,000-word story, with the engine's export of the file and the chunks written per save,
// and the story read back from the store afterwards.
// Runs in the page, so it imports no Node module.
import { loadSqlEngine, wrapContent } from '../../web/story-db/index'
import { createStoryService } from '../../web/storage/story-service'
import { sealContent } from '../../web/storage/crypto/sealing'
import type { FileStore } from '../../web/storage/stores/file-store'
import { parseStoryFile } from '../../web/io/import/story-file'

export interface StoryInput {
  words: number
  bytes: Uint8Array
}

export interface StoreFigures {
  story: string
  import?: number
  reorders?: number[]
  saves?: number[]
  /** The story read back from the store and its chapter fetched, after the saves. */
  reopen?: number
  /** Time the engine spent exporting the file, per save. */
  exports?: number[]
  /** Chunks written per save, when the store counts them. */
  chunks?: number[]
  failed?: string
}

/** Puts on an IndexedDB object store named `name` of `proto`, counted from now on. */
export function countPuts(proto: { put: (...args: never[]) => unknown; readonly name?: string }, name: string): () => number {
  let count = 0
  const put = proto.put as (this: { name: string }, ...args: unknown[]) => unknown
  ;(proto as unknown as { put: unknown }).put = function (this: { name: string }, ...args: unknown[]) {
    if (this.name === name) count++
    return put.apply(this, args)
  }
  return () => count
}

/** Times every export of the engine's databases; `take` hands over and clears the times so far. */
async function timeExports(): Promise<{ take: () => number[]; stop: () => void }> {
  const proto = (await loadSqlEngine()).Database.prototype
  const original = proto.export
  let times: number[] = []
  proto.export = function (this: typeof proto) {
    const t0 = performance.now()
    try {
      return original.call(this)
    } finally {
      times.push(performance.now() - t0)
    }
  }
  return {
    take: () => {
      const out = times
      times = []
      return out
    },
    stop: () => void (proto.export = original),
  }
}

const TEXT = 'The lamp guttered as she read the letter again, slower this time, hunting for the lie.'

export async function storeFigures(
  files: FileStore,
  inputs: StoryInput[],
  runs: { reorders: number; saves: number },
  chunkPuts?: () => number,
): Promise<StoreFigures[]> {
  const service = createStoryService(files)
  const out: StoreFigures[] = []
  const exports = await timeExports()
  for (const input of inputs) {
    const figures: StoreFigures = { story: `${input.words.toLocaleString('en-US')} words, ${(input.bytes.length / 1e6).toFixed(1)} MB file` }
    out.push(figures)
    let storyId = ''
    let later: ReturnType<typeof createStoryService> | null = null
    try {
      let t0 = performance.now()
      const story = await service.importPortableStory(await parseStoryFile({ name: 'bench.vorl', bytes: input.bytes }))
      figures.import = performance.now() - t0
      storyId = story.id
      const order = story.segment_order.slice()
      figures.reorders = []
      for (let i = 0; i < runs.reorders; i++) {
        const [moved] = order.splice(Math.floor(order.length / 2), 1)
        order.splice(i % 2 ? order.length : 0, 0, moved)
        t0 = performance.now()
        await service.reorderSegments(storyId, order)
        figures.reorders.push(performance.now() - t0)
      }
      const chapter = order[Math.floor(order.length / 2)]
      const doc = await service.fetchChapterDoc(storyId, chapter)
      const ids = doc.blocks.map((b) => b.blockId)
      const target = ids[Math.floor(ids.length / 2)]
      let counter = doc.counter
      figures.saves = []
      figures.exports = []
      if (chunkPuts) figures.chunks = []
      for (let i = 0; i < runs.saves; i++) {
        const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: target }, content: [{ type: 'text', text: `${TEXT} ${i}` }] }), null)
        exports.take()
        const puts = chunkPuts?.() ?? 0
        t0 = performance.now()
        const result = await service.saveChapterEdit(storyId, chapter, { order: ids, changed: [{ blockId: target, content, wordCount: 16 }], baseManifestId: doc.manifestId, baseCounter: counter })
        figures.saves.push(performance.now() - t0)
        figures.exports.push(exports.take().reduce((a, b) => a + b, 0))
        if (chunkPuts) figures.chunks!.push(chunkPuts() - puts)
        if (!result.ok) throw new Error('save conflicted')
        counter = result.counter
      }
      // Read back from the store as a later page would, with the last save in it.
      t0 = performance.now()
      later = createStoryService(files)
      const reopened = await later.fetchChapterDoc(storyId, chapter)
      figures.reopen = performance.now() - t0
      if (reopened.counter !== counter) throw new Error(`the stored file holds counter ${reopened.counter}, not ${counter}`)
    } catch (err) {
      figures.failed = err instanceof Error ? `${err.name}: ${err.message}` : String(err)
    } finally {
      if (storyId) await later?.deleteStory(storyId).catch(() => undefined) // closes its copy
      if (storyId) await service.deleteStory(storyId).catch(() => undefined)
    }
  }
  exports.stop()
  return out
}
