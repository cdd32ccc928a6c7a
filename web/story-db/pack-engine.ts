// The pack engine: account chapters edited as packs. Chapter packs and the story pack
// are loaded into one in-memory story database, the ordinary revision engine edits
// them, and the changed chapter is exported again as a pack for upload.
//
// State and rules:
// 1. The database is made on first use and kept for the engine's life; a failed
//    creation is kept too, and every later operation fails with it.
// 2. `versions` maps each loaded segment to "manifestId:counter" of the copy the
//    database holds; loading a pack of that very version does nothing.
// 3. A loaded chapter is a chapter row with id = segment id, kind "chapter", an empty
//    title and the pack's own manifest, block, revision and pass ids.
// 4. The story's status is given before the first edit (at creation, or by setPhase),
//    so the history rule of every edit is the story's real one.
// 5. Operations must not overlap: the owner awaits each before the next.
// 6. `restore` puts a segment's copy and the cut list back exactly as `checkpoint` found
//    them, so an edit whose upload failed can be made again whole.
import type { SqlDriver } from './driver'
import type { ChapterDocBlock } from './engine-edits'
import { exportChapterPack, exportStoryPack } from './pack-export'
import { readableAdditions, refuseReadable, STORY_PACK_UNSEALED_MESSAGE } from './pack-merge'
import { activeCounter, type ChapterPack, type StoryPack } from './packs'
import { importStoryPackRows, insertRevisionRows, passValues } from './row-import'
import { loadSqlEngine, sqlEngineDriver } from './sql-engine'
import { StoryDatabase } from './story-database'
import { AUTHOR_AGENT, PASS_PROOFREAD } from './story-file'
import type { EditResult } from './engine-edits'

export interface PackDb {
  driver: SqlDriver
  close: () => void | Promise<void>
}

export interface PackEngineOptions {
  /** Opens a new empty database for the engine. */
  openDb: () => Promise<PackDb>
  /** The clock for every time the engine writes. */
  now?: () => number
  /** The story's status, when known at creation (cached with the story for offline work). */
  phase?: string
  /** Ids of new rows the revision engine makes (cuts, passes, manifests). */
  newId?: () => string
}

export interface PackDocBlock {
  blockId: string
  content: unknown
  revNo: number
  settled: boolean
  createdInPhase: string
  passed: boolean
  everPassed: boolean
}

export interface PackDoc {
  manifestId: string
  counter: number
  blocks: PackDocBlock[]
}

export interface PackEdit {
  order: string[]
  changed: { blockId: string; content: unknown; wordCount: number }[]
  baseManifestId: string
  baseCounter: number
}

export interface PackEditResult {
  result: EditResult
  /** The chapter pack after the edit; null when the edit was refused. */
  pack: ChapterPack | null
  cutOccurred: boolean
}

/** A segment's copy and the story's cut ids at one moment (see `checkpoint`). */
export interface PackCheckpoint {
  segmentId: string
  pack: ChapterPack
  cutIds: string[]
}

export interface PackEngine {
  loadChapter(segmentId: string, pack: ChapterPack): Promise<void>
  evictChapter(segmentId: string): Promise<void>
  getChapterDoc(segmentId: string): Promise<PackDoc>
  recordPass(segmentId: string, blockId: string): Promise<void>
  removePass(segmentId: string, blockId: string): Promise<{ everPassed: boolean }>
  chapterProgress(segmentId: string): Promise<{ done: number; total: number }>
  applyEdit(segmentId: string, edit: PackEdit): Promise<PackEditResult>
  repackChapter(segmentId: string): Promise<ChapterPack>
  /** The segment's copy as it stands, to `restore` after an edit that did not reach its store. */
  checkpoint(segmentId: string): Promise<PackCheckpoint>
  /** Back to the checkpoint: the segment's copy replaced by its pack, cuts made since removed. */
  restore(checkpoint: PackCheckpoint): Promise<void>
  loadStoryPack(pack: StoryPack | null): Promise<void>
  /**
   * Adds the cuts of a story pack (the server's, after a refused upload) that the engine lacks; takes its counter.
   * Refuses (STORY_PACK_UNSEALED_MESSAGE, nothing changed) when the story is protected (`sealed`, or a sealed
   * revision in the pack) and the engine's own cuts would bring readable revisions the pack does not hold.
   */
  mergeStoryPack(pack: StoryPack, sealed?: boolean): Promise<void>
  repackStoryPack(): Promise<StoryPack>
  setStoryPackCounter(counter: number): void
  setPhase(status: string): Promise<void>
  close(): Promise<void>
}

/** A new empty in-memory database of the in-web-view engine, closed by `close`. */
export async function openMemoryPackDb(): Promise<PackDb> {
  const engine = await loadSqlEngine()
  const database = new engine.Database()
  return { driver: sqlEngineDriver(database), close: () => database.close() }
}

const versionOf = (pack: ChapterPack) => {
  const base = activeCounter(pack)
  return `${base.manifestId}:${base.counter}`
}

function editorBlock(b: ChapterDocBlock): PackDocBlock {
  return {
    blockId: b.block_id, content: b.content, revNo: b.rev_no, settled: b.settled,
    createdInPhase: b.created_in_phase, passed: b.passed, everPassed: b.ever_passed,
  }
}

export function createPackEngine(options: PackEngineOptions): PackEngine {
  const now = options.now ?? (() => Date.now())
  const versions = new Map<string, string>()
  let nextPosition = 0
  let storyPackCounter = 0
  let opened: Promise<{ engine: StoryDatabase; handle: PackDb }> | null = null

  const ready = () =>
    (opened ??= (async () => {
      const handle = await options.openDb()
      try {
        const engine = await StoryDatabase.create(handle.driver, { title: '', now: now() }, { newId: options.newId })
        if (options.phase !== undefined) await engine.updateStory({ phase: options.phase }, now())
        return { engine, handle }
      } catch (err) {
        await handle.close()
        throw err
      }
    })())

  const count = async (db: SqlDriver, sql: string) => Number((await db.all(sql))[0]?.n ?? 0)

  /** Removes the segment's manifests, entries and chapter row, then its blocks that nothing names any more. */
  const removeCopy = async (engine: StoryDatabase, segmentId: string) => {
    const db = engine.db
    const blockIds = (await db.all(
      `SELECT DISTINCT e.block_id FROM manifest_blocks e JOIN manifests m ON m.id = e.manifest_id WHERE m.chapter_id = ?`,
      [segmentId],
    )).map((r) => r.block_id as string)
    await db.run('DELETE FROM manifest_blocks WHERE manifest_id IN (SELECT id FROM manifests WHERE chapter_id = ?)', [segmentId])
    await db.run('DELETE FROM manifests WHERE chapter_id = ?', [segmentId])
    await db.run('DELETE FROM chapters WHERE id = ?', [segmentId])
    for (const id of blockIds) await engine.dropBlockIfUnreferenced(id)
  }

  const repack = async (engine: StoryDatabase, segmentId: string) =>
    exportChapterPack(engine.db, segmentId, await engine.getChapterPlan(segmentId))

  /** The segment's copy changed in the database: its version follows. */
  const noteVersion = async (engine: StoryDatabase, segmentId: string) => {
    const m = await engine.activeManifest(segmentId)
    versions.set(segmentId, `${m.id}:${m.save_counter}`)
  }

  async function loadChapter(segmentId: string, pack: ChapterPack): Promise<void> {
    const { engine } = await ready()
    const db = engine.db
    const version = versionOf(pack)
    const held = versions.get(segmentId)
    if (held === version) return
    if (held !== undefined) {
      await db.transaction(() => removeCopy(engine, segmentId))
      versions.delete(segmentId)
    }
    const { manifestId } = activeCounter(pack)
    const position = nextPosition++
    await db.transaction(async () => {
      await db.run(
        `INSERT INTO chapters (id, kind, title, position, active_manifest_id, plan, deleted_at) VALUES (?, 'chapter', '', ?, ?, ?, NULL)`,
        [segmentId, position, manifestId, typeof pack.plan === 'string' ? pack.plan : null],
      )
      for (const m of pack.manifests) {
        await db.run(
          'INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES (?, ?, ?, ?, ?, ?)',
          [m.id, segmentId, m.name, m.is_active ? 1 : 0, m.save_counter, m.created_at],
        )
        for (let i = 0; i < m.entries.length; i++) {
          await db.run('INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
            m.id, i, m.entries[i].block_id, m.entries[i].rev_no,
          ])
        }
      }
      await insertRevisionRows(db, pack.revisions)
      for (const p of pack.passes) {
        await db.run(
          'INSERT OR IGNORE INTO passes (id, block_id, rev_no, pass_type, agent, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
          passValues(p),
        )
      }
    })
    versions.set(segmentId, version)
  }

  return {
    loadChapter,

    async evictChapter(segmentId) {
      const { engine } = await ready()
      if (!versions.has(segmentId)) return
      await engine.db.transaction(() => removeCopy(engine, segmentId))
      versions.delete(segmentId)
    },

    async getChapterDoc(segmentId) {
      const { engine } = await ready()
      const doc = await engine.getChapterDoc(segmentId)
      return { manifestId: doc.manifestId, counter: doc.counter, blocks: doc.blocks.map(editorBlock) }
    },

    async recordPass(segmentId, blockId) {
      const { engine } = await ready()
      await engine.recordPass(segmentId, blockId, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: now() })
      await noteVersion(engine, segmentId)
    },

    async removePass(segmentId, blockId) {
      const { engine } = await ready()
      const { everPassed } = await engine.removePass(segmentId, blockId, { passType: PASS_PROOFREAD, now: now() })
      await noteVersion(engine, segmentId)
      return { everPassed }
    },

    async chapterProgress(segmentId) {
      const { engine } = await ready()
      return engine.chapterProgress(segmentId, PASS_PROOFREAD)
    },

    async applyEdit(segmentId, edit) {
      const { engine } = await ready()
      const cutsBefore = await count(engine.db, 'SELECT COUNT(*) AS n FROM cuts')
      const result = await engine.applyEdit(segmentId, {
        order: edit.order,
        changed: edit.changed.map((c) => ({ blockId: c.blockId, content: c.content, wordCount: c.wordCount })),
        baseManifestId: edit.baseManifestId,
        baseCounter: edit.baseCounter,
        now: now(),
      })
      if (!result.ok) return { result, pack: null, cutOccurred: false }
      const cutOccurred = (await count(engine.db, 'SELECT COUNT(*) AS n FROM cuts')) > cutsBefore
      const pack = await repack(engine, segmentId)
      versions.set(segmentId, versionOf(pack))
      return { result, pack, cutOccurred }
    },

    async repackChapter(segmentId) {
      const { engine } = await ready()
      return repack(engine, segmentId)
    },

    async checkpoint(segmentId) {
      const { engine } = await ready()
      const cutIds = (await engine.db.all('SELECT id FROM cuts')).map((r) => r.id as string)
      return { segmentId, pack: await repack(engine, segmentId), cutIds }
    },

    async restore({ segmentId, pack, cutIds }) {
      const { engine } = await ready()
      const db = engine.db
      const kept = new Set(cutIds)
      const made = (await db.all('SELECT id FROM cuts')).map((r) => r.id as string).filter((id) => !kept.has(id))
      await db.transaction(async () => {
        const cutBlocks: string[] = []
        for (const id of made) {
          cutBlocks.push(...(await db.all('SELECT block_id FROM cut_blocks WHERE cut_id = ?', [id])).map((r) => r.block_id as string))
          await db.run('DELETE FROM cut_blocks WHERE cut_id = ?', [id])
          await db.run('DELETE FROM cuts WHERE id = ?', [id])
        }
        await removeCopy(engine, segmentId)
        for (const id of new Set(cutBlocks)) await engine.dropBlockIfUnreferenced(id)
      })
      versions.delete(segmentId)
      await loadChapter(segmentId, pack)
    },

    async loadStoryPack(pack) {
      const { engine } = await ready()
      const db = engine.db
      const held = await count(db, 'SELECT (SELECT COUNT(*) FROM cuts) + (SELECT COUNT(*) FROM cut_blocks) AS n')
      if (held > 0) throw new Error('loadStoryPack must run before any edits — same-session cuts would be wiped')
      await db.transaction(async () => {
        const blockIds = (await db.all('SELECT DISTINCT block_id FROM cut_blocks')).map((r) => r.block_id as string)
        await db.run('DELETE FROM cut_blocks')
        await db.run('DELETE FROM cuts')
        for (const id of blockIds) await engine.dropBlockIfUnreferenced(id)
        if (pack) await importStoryPackRows(db, pack)
      })
      storyPackCounter = pack ? pack.counter : 0
    },

    async mergeStoryPack(pack, sealed = false) {
      const { engine } = await ready()
      const db = engine.db
      // The engine's rows win under a shared key, so other content there counts as added too.
      const local = await exportStoryPack(db, await engine.listCuts(), storyPackCounter)
      refuseReadable(pack.revisions, readableAdditions(pack.revisions, local.revisions), sealed, STORY_PACK_UNSEALED_MESSAGE)
      await db.transaction(async () => {
        const held = new Set((await db.all('SELECT id FROM cuts')).map((r) => r.id as string))
        const missing = pack.cuts.filter((c) => !held.has(c.id))
        if (missing.length > 0) await importStoryPackRows(db, { ...pack, cuts: missing })
      })
      storyPackCounter = pack.counter
    },

    async repackStoryPack() {
      const { engine } = await ready()
      return exportStoryPack(engine.db, await engine.listCuts(), storyPackCounter)
    },

    setStoryPackCounter(counter) {
      storyPackCounter = counter
    },

    async setPhase(status) {
      const { engine } = await ready()
      await engine.updateStory({ phase: status }, now())
    },

    async close() {
      if (!opened) return
      let handle: PackDb
      try {
        handle = (await opened).handle
      } catch {
        return // the failed creation closed its database already
      }
      await handle.close()
    },
  }
}

