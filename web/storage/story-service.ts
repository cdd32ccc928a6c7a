// The story service: every story operation of the local workspace over a
// FileStore (device or browser), one revision engine per story, answering
// plain snake-case records. Made once per page by the story interface.
//
// Invariants:
// 1. Queued operations of one story run one at a time in call order; a failed
//    one never blocks the next. Different stories are independent.
// 2. A story is opened once per page (the open-story cache) and closed only by
//    `deleteStory`; a failed opening leaves no entry, so the next use retries.
// 3. A creation or import that fails leaves no story behind: its file or image
//    is removed and its cache entry dropped (imports are all or nothing).
// 4. A story being made is opened with `create` and committed to the store only
//    when complete, so no listing shows it half made, not even after a crash.
import {
  AUTHOR_AGENT,
  exportStoryBundle,
  importBundleChapter,
  importStoryPackRows,
  isRecord,
  isChapterColor,
  isEmptyDatabase,
  isEncryptionMeta,
  isNumberingFormat,
  isPageSize,
  isSealedEnvelope,
  isStoryStatus,
  normalizeStoryStatus,
  PASS_PROOFREAD,
  readPlanFields,
  readStoryBundle,
  sanitizeBookMeta,
  sanitizeFacts,
  sanitizeParagraphStyle,
  STORY_META_KEYS,
  StoryDatabase,
  trimText,
} from '../story-db/index'
import type {
  ChapterRow, EditResult, PackDoc, PackEdit, PlanFields, ProofCounts, ResealCounts, ResealRecord, SqlDriver, StoredValueResealer, StoryBundle, StoryPatch, StoryRow,
} from '../story-db/index'
import type { FileStore } from './stores/file-store'
import { createKeyedQueues } from './serial-queue'
import { storyNotFoundMessage } from './story-missing'

/** Story settings a summary carries when the story row has them. */
const SUMMARY_OPTIONAL = ['target_wordcount', 'page_size', 'chapter_numbering', 'book_meta', 'paragraph_style', 'encryption'] as const

export interface StorySummary extends Pick<StoryPatch, (typeof SUMMARY_OPTIONAL)[number]> {
  id: string
  title: string
  status: string
  created_at: number
  updated_at: number
  /**
   * Only in `listStories`, on a story that could not be opened (locked by another
   * program, unreadable, not a story file): the reason. Its title is then empty,
   * its status "drafting" and both times 0.
   */
  open_error?: string
}

export interface SegmentEntry {
  id: string
  kind: string
  title: string
  word_count: number
  proofed_blocks: number
  touched_blocks: number
  total_blocks: number
  synopsis?: unknown
  notes?: unknown
  meta?: unknown
  color?: unknown
}

export interface ActiveChapter {
  kind: string
  title: string
  /** The stored content of each entry of the active manifest, in order. */
  contents: unknown[]
}

export interface DeletedSegmentEntry extends SegmentEntry {
  deleted_at: number
}

export interface FullStory extends StorySummary {
  segment_order: string[]
  segments: SegmentEntry[]
  deleted: DeletedSegmentEntry[]
}

export interface NewSegment {
  id: string
  kind: string
  title: string
  word_count: 0
  proofed_blocks: number
  touched_blocks: number
  total_blocks: number
  manifestId: string
  counter: number
}

/** The editor's chapter document, the same form the pack engine gives for account chapters. */
export type ChapterDocument = PackDoc

/** The editor's save of a chapter, the same form the pack engine takes. */
export type SegmentEdit = PackEdit

/** A chapter split as the editor sends it: the open chapter's trim and the new chapter's blocks. */
export interface SegmentSplit {
  /** The open chapter's edit down to the part before the cut. */
  trim: SegmentEdit
  /** Every block of the new chapter, placed right after the open one. */
  rest: Pick<SegmentEdit, 'order' | 'changed'>
  kind: string
  title: string
}

export type SegmentSplitResult =
  | { ok: true; counter: number; added: Omit<NewSegment, 'word_count'> & { word_count: number } }
  | { ok: false; conflict: { counter: number } }

export interface SegmentFields {
  title?: string
  synopsis?: unknown
  notes?: unknown
  meta?: unknown
  color?: string | null
}

export interface StoryService {
  listStories(): Promise<StorySummary[]>
  createStory(input: { title: string }): Promise<FullStory>
  fetchStory(storyId: string): Promise<FullStory>
  deleteStory(storyId: string): Promise<void>
  saveStoryMeta(storyId: string, patch: Record<string, unknown>): Promise<void>
  fetchChapterDoc(storyId: string, chapterId: string): Promise<ChapterDocument>
  /** The stored content of each live chapter's first block (null for a chapter without blocks), in one read. */
  fetchFirstBlocks(storyId: string): Promise<Record<string, unknown>>
  /**
   * Every live chapter in order with the stored contents of its active manifest's entries
   * (an entry without its revision left out), in one read: what the bundle's packs give
   * the export hand-off, without every earlier revision, pass and manifest.
   */
  fetchActiveChapters(storyId: string): Promise<ActiveChapter[]>
  saveChapterEdit(storyId: string, chapterId: string, edit: SegmentEdit): Promise<EditResult>
  recordPass(storyId: string, chapterId: string, blockId: string): Promise<{ manifestId: string; counter: number }>
  removePass(storyId: string, chapterId: string, blockId: string): Promise<{ manifestId: string; counter: number; everPassed: boolean }>
  /** `recordPass` of several blocks of one chapter as one transaction. */
  recordPasses(storyId: string, chapterId: string, blockIds: string[]): Promise<{ manifestId: string; counter: number }>
  /** `removePass` of several blocks of one chapter as one transaction; `everPassed` per block. */
  removePasses(
    storyId: string,
    chapterId: string,
    blockIds: string[],
  ): Promise<{ manifestId: string; counter: number; everPassed: Record<string, boolean> }>
  addSegment(storyId: string, input: { kind: string; title: string; position?: number }): Promise<NewSegment>
  /** One transaction: a crash or a failure leaves the chapter whole, else both parts are stored. */
  splitSegment(storyId: string, chapterId: string, split: SegmentSplit): Promise<SegmentSplitResult>
  deleteSegment(storyId: string, chapterId: string): Promise<void>
  restoreSegment(storyId: string, chapterId: string): Promise<void>
  purgeSegment(storyId: string, chapterId: string): Promise<void>
  reorderSegments(storyId: string, order: string[]): Promise<void>
  saveSegmentMeta(storyId: string, chapterId: string, fields: SegmentFields): Promise<void>
  exportPortableStory(storyId: string): Promise<StoryBundle>
  /**
   * Rewrites every sealed value of the story file in one transaction (protection on or
   * off), with the key record when `record` is given, then rebuilds the file.
   */
  resealStory(
    storyId: string,
    resealer: StoredValueResealer,
    onProgress?: (done: number, total: number) => void,
    record?: ResealRecord,
  ): Promise<ResealCounts>
  /** All or nothing: an import that fails part-way leaves no story. */
  importPortableStory(bundle: unknown): Promise<FullStory>
}

interface OpenStory {
  store: StoryDatabase
  driver: SqlDriver
  close: () => Promise<void>
}

const PLAN_MEMBERS = ['synopsis', 'notes', 'meta', 'color'] as const

const LIST_OPENS_AT_ONCE = 4

function given<T extends object>(record: T, key: keyof T): boolean {
  return Object.prototype.hasOwnProperty.call(record, key) && record[key] !== undefined
}

function summaryOf(id: string, row: StoryRow): StorySummary {
  const out: StorySummary = { id, title: row.title, status: row.phase, created_at: row.created_at, updated_at: row.updated_at }
  for (const key of SUMMARY_OPTIONAL) if (row[key] !== undefined) (out as unknown as Record<string, unknown>)[key] = row[key]
  return out
}

/** Every live chapter with the content of the first entry of its active manifest (null without one). */
const FIRST_BLOCKS_SQL = `
  SELECT c.id AS chapter_id, r.content AS content
    FROM chapters c
    LEFT JOIN manifests m ON m.chapter_id = c.id AND m.is_active = 1
    LEFT JOIN manifest_blocks e ON e.manifest_id = m.id
         AND e.position = (SELECT MIN(position) FROM manifest_blocks WHERE manifest_id = m.id)
    LEFT JOIN revisions r ON r.block_id = e.block_id AND r.rev_no = e.rev_no
   WHERE c.deleted_at IS NULL
   ORDER BY c.position`

/**
 * Every live chapter's active manifest entries with their revisions' content. The active
 * manifest is the pack's: the first marked active, oldest first.
 */
const ACTIVE_CHAPTERS_SQL = `
  SELECT c.id AS chapter_id, c.kind AS kind, c.title AS title, e.block_id AS block_id, r.content AS content
    FROM chapters c
    LEFT JOIN manifest_blocks e ON e.manifest_id = (
         SELECT m.id FROM manifests m WHERE m.chapter_id = c.id AND m.is_active = 1 ORDER BY m.created_at, m.rowid LIMIT 1)
    LEFT JOIN revisions r ON r.block_id = e.block_id AND r.rev_no = e.rev_no
   WHERE c.deleted_at IS NULL
   ORDER BY c.position, e.position`

/** Stored JSON text as its value; text that does not parse stays text (as a pack carries it). */
function storedValue(text: unknown): unknown {
  if (typeof text !== 'string') return text
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

/**
 * Moves (chapter id, position) that turn `live` into `order`, each as `moveChapter` makes
 * it: fixing places from the front, or from the back, whichever needs fewer (one move
 * for one chapter moved either way), instead of one move per chapter.
 */
export function fewestMoves(live: readonly string[], order: readonly string[]): Array<[string, number]> {
  const simulate = (fromFront: boolean) => {
    const list = [...live]
    const moves: Array<[string, number]> = []
    for (let k = 0; k < order.length; k++) {
      const i = fromFront ? k : order.length - 1 - k
      if (list[i] === order[i]) continue
      list.splice(list.indexOf(order[i]), 1)
      list.splice(i, 0, order[i])
      moves.push([order[i], i])
    }
    return moves
  }
  const front = simulate(true)
  const back = simulate(false)
  return back.length < front.length ? back : front
}

const NO_PROOF_COUNTS: ProofCounts = { proofed: 0, touched: 0, total: 0 }

interface StoryTotals {
  proofCounts: Map<string, ProofCounts>
  wordCounts: Map<string, number>
  plans: Map<string, string | null>
}

async function segmentOf(store: StoryDatabase, chapter: ChapterRow, totals: StoryTotals): Promise<SegmentEntry> {
  const counts = totals.proofCounts.get(chapter.id) ?? NO_PROOF_COUNTS
  const entry: SegmentEntry = {
    id: chapter.id,
    kind: chapter.kind,
    title: chapter.title,
    word_count: totals.wordCounts.get(chapter.id) ?? (await store.chapterWordCount(chapter.id)),
    proofed_blocks: counts.proofed,
    touched_blocks: counts.touched,
    total_blocks: counts.total,
  }
  const planText = totals.plans.has(chapter.id) ? totals.plans.get(chapter.id)! : await store.getChapterPlan(chapter.id)
  const plan = readPlanFields(planText ?? null)
  for (const key of PLAN_MEMBERS) if (plan[key] !== undefined) entry[key] = plan[key]
  return entry
}

async function fullStoryOf(id: string, store: StoryDatabase): Promise<FullStory> {
  const summary = summaryOf(id, await store.getStory())
  // Story-wide reads: the listing costs the same few statements whatever the chapter count.
  const totals: StoryTotals = {
    proofCounts: await store.storyProofCounts(PASS_PROOFREAD),
    wordCounts: await store.storyWordCounts(),
    plans: await store.chapterPlans(),
  }
  const segments: SegmentEntry[] = []
  for (const chapter of await store.listChapters()) segments.push(await segmentOf(store, chapter, totals))
  const deleted: DeletedSegmentEntry[] = []
  for (const chapter of await store.listDeletedChapters()) {
    deleted.push({ ...(await segmentOf(store, chapter, totals)), deleted_at: chapter.deleted_at as number })
  }
  return { ...summary, segment_order: segments.map((s) => s.id), segments, deleted }
}

/** The engine patch for `saveStoryMeta`; values that break the rules are left out or fail. */
function storyPatchOf(patch: Record<string, unknown>): StoryPatch {
  const out: StoryPatch = {}
  const { title, status, target_wordcount, page_size, chapter_numbering } = patch
  if (typeof title === 'string' && trimText(title) !== '') out.title = trimText(title)
  if (isStoryStatus(status)) out.phase = normalizeStoryStatus(status)
  if (typeof target_wordcount === 'number' && Number.isFinite(target_wordcount) && target_wordcount >= 0) {
    out.target_wordcount = Math.floor(target_wordcount)
  }
  if (isPageSize(page_size)) out.page_size = page_size
  if (chapter_numbering === null || isNumberingFormat(chapter_numbering)) out.chapter_numbering = chapter_numbering
  if (given(patch, 'book_meta')) {
    const v = patch.book_meta
    if (v === null || isSealedEnvelope(v)) out.book_meta = v
    else {
      const clean = sanitizeBookMeta(v)
      if (clean === null) throw new Error('saveStoryMeta: invalid book_meta')
      out.book_meta = clean
    }
  }
  if (given(patch, 'paragraph_style')) {
    const clean = sanitizeParagraphStyle(patch.paragraph_style)
    if (clean === null) throw new Error('saveStoryMeta: invalid paragraph_style')
    out.paragraph_style = clean
  }
  if (given(patch, 'encryption')) {
    // Metadata that cannot be read would lock the story for good.
    if (patch.encryption !== null && !isEncryptionMeta(patch.encryption)) throw new Error('saveStoryMeta: invalid encryption')
    out.encryption = patch.encryption
  }
  return out
}

export function createStoryService(files: FileStore, clock: () => number = () => Date.now()): StoryService {
  const opened = new Map<string, Promise<OpenStory>>()
  const queued = createKeyedQueues()

  const remember = (id: string, opening: Promise<OpenStory>) => {
    opened.set(id, opening)
    opening.catch(() => {
      if (opened.get(id) === opening) opened.delete(id)
    })
    return opening
  }

  const open = (id: string): Promise<OpenStory> => {
    const known = opened.get(id)
    if (known) return known
    return remember(
      id,
      (async () => {
        const file = await files.open(id)
        try {
          const store = await StoryDatabase.open(file.driver).catch(async (err: unknown) => {
            // A browser store answers an empty database for an id it holds no image under.
            if (await isEmptyDatabase(file.driver)) throw new Error(storyNotFoundMessage(id))
            throw err
          })
          await files.commit(id)
          return { store, driver: file.driver, close: file.close }
        } catch (err) {
          await file.close().catch(() => undefined)
          throw err
        }
      })(),
    )
  }

  /** Opens and creates a new story under `id`, not yet committed; on failure removes what was started. */
  const create = (id: string, title: string, now: number): Promise<OpenStory> =>
    remember(
      id,
      (async () => {
        const file = await files.open(id, { create: true })
        try {
          let store: StoryDatabase
          try {
            store = await StoryDatabase.create(file.driver, { title, now })
          } catch (err) {
            if (!(await isEmptyDatabase(file.driver))) throw err
            store = await StoryDatabase.create(file.driver, { title, now })
          }
          return { store, driver: file.driver, close: file.close }
        } catch (err) {
          await discard(id, file.close)
          throw err
        }
      })(),
    )

  const discard = async (id: string, close: () => Promise<void>) => {
    await close().catch(() => undefined)
    await files.remove(id).catch(() => undefined)
  }

  /** Forgets and removes a story that was only partly made. */
  const abandon = async (id: string, story: OpenStory) => {
    opened.delete(id)
    await discard(id, story.close)
  }

  const withStory = <T>(id: string, task: (store: StoryDatabase) => Promise<T>): Promise<T> =>
    queued(id, async () => task((await open(id)).store))

  return {
    async listStories() {
      const ids = await files.list()
      const out: StorySummary[] = new Array(ids.length)
      const summarize = async (i: number): Promise<void> => {
        const id = ids[i]
        try {
          out[i] = await withStory(id, async (store) => summaryOf(id, await store.getStory()))
        } catch (err) {
          console.warn(`listStories: skipping story "${id}" — failed to open`, err)
          // Listed all the same: a story the writer cannot open must not vanish.
          const reason = err instanceof Error ? err.message : String(err)
          out[i] = { id, title: '', status: 'drafting', created_at: 0, updated_at: 0, open_error: reason }
        }
      }
      // A few files opened side by side (the host opens each on its own lane), the order kept.
      let next = 0
      const worker = async (): Promise<void> => {
        while (next < ids.length) await summarize(next++)
      }
      await Promise.all(Array.from({ length: Math.min(LIST_OPENS_AT_ONCE, ids.length) }, worker))
      return out
    },

    async createStory({ title }) {
      const id = crypto.randomUUID()
      const now = clock()
      const story = await create(id, title, now)
      try {
        await story.store.addChapter({ kind: 'chapter', title: 'Chapter 1', now })
        await files.commit(id)
      } catch (err) {
        await abandon(id, story)
        throw err
      }
      return fullStoryOf(id, story.store)
    },

    fetchStory: (storyId) => withStory(storyId, (store) => fullStoryOf(storyId, store)),

    deleteStory: (storyId) =>
      queued(storyId, async () => {
        const entry = opened.get(storyId)
        if (entry) {
          const story = await entry.catch(() => null)
          if (story) {
            await story.store.settleAll()
            await story.close()
          }
          opened.delete(storyId)
        }
        await files.remove(storyId)
      }),

    async saveStoryMeta(storyId, patch) {
      for (const key of Object.keys(patch)) {
        if (!(STORY_META_KEYS as readonly string[]).includes(key)) throw new Error(`saveStoryMeta: unknown key "${key}"`)
      }
      await withStory(storyId, async (store) => store.updateStory(storyPatchOf(patch), clock()))
    },

    fetchChapterDoc: (storyId, chapterId) =>
      withStory(storyId, async (store) => {
        const doc = await store.getChapterDoc(chapterId)
        return {
          manifestId: doc.manifestId,
          counter: doc.counter,
          blocks: doc.blocks.map((b) => ({
            blockId: b.block_id,
            content: b.content,
            revNo: b.rev_no,
            settled: b.settled,
            createdInPhase: b.created_in_phase,
            passed: b.passed,
            everPassed: b.ever_passed,
          })),
        }
      }),

    fetchFirstBlocks: (storyId) =>
      queued(storyId, async () => {
        const { driver } = await open(storyId)
        const rows = await driver.all(FIRST_BLOCKS_SQL)
        const out: Record<string, unknown> = {}
        for (const row of rows) {
          let content: unknown = null
          if (typeof row.content === 'string') {
            try {
              content = JSON.parse(row.content)
            } catch {
              // unreadable content: no opening for that chapter
            }
          }
          out[row.chapter_id as string] = content
        }
        return out
      }),

    fetchActiveChapters: (storyId) =>
      queued(storyId, async () => {
        const { driver } = await open(storyId)
        const out: ActiveChapter[] = []
        let last: string | null = null
        for (const row of await driver.all(ACTIVE_CHAPTERS_SQL)) {
          if (row.chapter_id !== last) {
            last = row.chapter_id as string
            out.push({ kind: row.kind as string, title: row.title as string, contents: [] })
          }
          if (row.block_id !== null && row.content !== null) out[out.length - 1].contents.push(storedValue(row.content))
        }
        return out
      }),

    saveChapterEdit: (storyId, chapterId, edit) =>
      withStory(storyId, (store) =>
        store.applyEdit(chapterId, {
          order: edit.order,
          changed: edit.changed.map(({ blockId, content, wordCount }) => ({ blockId, content, wordCount })),
          baseManifestId: edit.baseManifestId,
          baseCounter: edit.baseCounter,
          now: clock(),
        }),
      ),

    recordPass: (storyId, chapterId, blockId) =>
      withStory(storyId, (store) => store.recordPass(chapterId, blockId, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: clock() })),

    removePass: (storyId, chapterId, blockId) =>
      withStory(storyId, (store) => store.removePass(chapterId, blockId, { passType: PASS_PROOFREAD, now: clock() })),

    recordPasses: (storyId, chapterId, blockIds) =>
      withStory(storyId, (store) => store.recordPasses(chapterId, blockIds, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: clock() })),

    removePasses: (storyId, chapterId, blockIds) =>
      withStory(storyId, (store) => store.removePasses(chapterId, blockIds, { passType: PASS_PROOFREAD, now: clock() })),

    addSegment: (storyId, { kind, title, position }) =>
      withStory(storyId, async (store) => {
        const id = await store.addChapter({ kind, title, position, now: clock() })
        const doc = await store.getChapterDoc(id)
        const counts = await store.chapterProofCounts(id, PASS_PROOFREAD)
        return {
          id,
          kind,
          title,
          word_count: 0,
          proofed_blocks: counts.proofed,
          touched_blocks: counts.touched,
          total_blocks: counts.total,
          manifestId: doc.manifestId,
          counter: doc.counter,
        }
      }),

    splitSegment: (storyId, chapterId, { trim, rest, kind, title }) =>
      withStory(storyId, async (store): Promise<SegmentSplitResult> => {
        const blocks = (edit: Pick<SegmentEdit, 'changed'>) => edit.changed.map(({ blockId, content, wordCount }) => ({ blockId, content, wordCount }))
        const result = await store.splitChapter(chapterId, {
          trim: { order: trim.order, changed: blocks(trim), baseManifestId: trim.baseManifestId, baseCounter: trim.baseCounter },
          added: { kind, title },
          rest: { order: rest.order, changed: blocks(rest) },
          now: clock(),
        })
        if (!result.ok) return result
        const counts = await store.chapterProofCounts(result.chapterId, PASS_PROOFREAD)
        return {
          ok: true,
          counter: result.counter,
          added: {
            id: result.chapterId,
            kind,
            title,
            word_count: await store.chapterWordCount(result.chapterId),
            proofed_blocks: counts.proofed,
            touched_blocks: counts.touched,
            total_blocks: counts.total,
            manifestId: result.manifestId,
            counter: result.addedCounter,
          },
        }
      }),

    deleteSegment: (storyId, chapterId) => withStory(storyId, (store) => store.softDeleteChapter(chapterId, clock())),
    restoreSegment: (storyId, chapterId) => withStory(storyId, (store) => store.restoreChapter(chapterId, clock())),
    purgeSegment: (storyId, chapterId) => withStory(storyId, (store) => store.deleteChapter(chapterId, clock())),

    reorderSegments: (storyId, order) =>
      withStory(storyId, async (store) => {
        const live = (await store.listChapters()).map((c) => c.id)
        const wanted = new Set(order)
        if (order.length !== live.length || wanted.size !== order.length || !live.every((id) => wanted.has(id))) {
          throw new Error("Order must be a permutation of the story's chapters")
        }
        const now = clock()
        const moves = fewestMoves(live, order)
        // An order already in place still counts as a change of the story.
        if (moves.length === 0 && order.length > 0) moves.push([order[0], 0])
        // One transaction: a crash never leaves the order half changed.
        await store.moveChapters(moves, now)
      }),

    async saveSegmentMeta(storyId, chapterId, fields) {
      const planGiven = PLAN_MEMBERS.some((k) => given(fields, k))
      if (!given(fields, 'title') && !planGiven) return
      let meta: unknown
      if (given(fields, 'meta')) {
        meta = sanitizeFacts(fields.meta)
        if (meta === null) throw new Error('saveSegmentMeta: invalid meta')
      }
      if (given(fields, 'color') && fields.color !== null && !isChapterColor(fields.color)) {
        throw new Error('saveSegmentMeta: invalid color')
      }
      await withStory(storyId, async (store) => {
        const now = clock()
        if (given(fields, 'title')) await store.renameChapter(chapterId, fields.title as string, now)
        if (!planGiven) return
        const plan: PlanFields = readPlanFields(await store.getChapterPlan(chapterId))
        if (given(fields, 'synopsis')) plan.synopsis = fields.synopsis
        if (given(fields, 'notes')) plan.notes = fields.notes
        if (given(fields, 'meta')) plan.meta = meta as PlanFields['meta']
        if (given(fields, 'color')) plan.color = fields.color ?? null
        await store.saveChapterPlan(chapterId, JSON.stringify(plan), now)
      })
    },

    exportPortableStory: (storyId) => withStory(storyId, (store) => exportStoryBundle(store, clock())),

    resealStory: (storyId, resealer, onProgress, record) =>
      queued(storyId, async () => {
        const { store, driver } = await open(storyId)
        const counts = await store.resealAll(resealer, clock(), onProgress, record)
        // The old values stay in free pages until the file is rebuilt.
        await driver.vacuum()
        return counts
      }),

    async importPortableStory(bundle) {
      const read = readStoryBundle(bundle)
      const encryption = isRecord(bundle) && bundle.encryption !== undefined ? bundle.encryption : null
      const title = typeof read.story.title === 'string' ? read.story.title : ''
      const id = crypto.randomUUID()
      const now = clock()
      const story = await create(id, title, now)
      try {
        const { driver, store } = story
        for (let i = 0; i < read.chapters.length; i++) {
          await driver.transaction(() => importBundleChapter(driver, crypto.randomUUID(), read.chapters[i], i))
        }
        const pack = read.story_pack
        if (pack) await driver.transaction(() => importStoryPackRows(driver, pack))
        const patch: StoryPatch = { phase: normalizeStoryStatus(read.story.status), encryption }
        for (const key of ['book_meta', 'page_size', 'chapter_numbering', 'paragraph_style', 'target_wordcount'] as const) {
          if (read.story[key] !== undefined) (patch as Record<string, unknown>)[key] = read.story[key]
        }
        await store.updateStory(patch, now)
        await files.commit(id)
      } catch (err) {
        await abandon(id, story)
        throw err
      }
      return withStory(id, (store) => fullStoryOf(id, store))
    },
  }
}
