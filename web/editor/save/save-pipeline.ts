// The save pipeline of one editor screen: turns each document the editor emits into
// one edit of the open chapter against its base, and reports on the indicator.
//
// Invariants:
// 1. Saves run one at a time, in the order they were started: a save waits for the
//    one before it and diffs against the base that save left behind.
// 2. A save belongs to the chapter load it was started in; once the chapter is
//    reloaded or another is loaded (`resetChapter`), a save that has not run yet is
//    dropped, and a running one no longer writes the base or the proof rows.
// 3. The base changes only through a successful save, a load (`setBase`) or a reset.
// 4. `saveBarrier` answers once every save started before it has finished; it never fails.
// 5. After a save that failed with an error, the store may still hold that edit (a
//    browser store keeps a committed change it could not write out). The next save
//    first reads the stored base: unchanged, it goes on; holding exactly the failed
//    attempt, that becomes the base; anything else is a conflict and reloads.
// 6. A task run with `exclusive` (a proof mark) takes a save's place in that order: saves
//    started while it runs wait for it and diff against the base it left.
// 7. A save answered not ok reloads the chapter only when it is the last one started: the
//    editor's pending change is emitted first, and its save, on the same base, meets the
//    same refusal (an account save keeps it as a conflict copy) and reloads in turn.
// 8. `unstored` is true from a save of the open chapter load that failed with an error until
//    a later save of that load stores (or `markStored`): only the editor holds that text.
// A save's work is in proportion to what changed: unchanged blocks are the base's own
// objects (see chapter-diff.ts), and a very big change is diffed and sealed in slices
// that give the event loop a turn between them.
import { shallowRef, type ShallowRef } from 'vue'
import { stampBlockIds } from '../../story-db/index'
import { chapterWordCount, diffChapter, diffChapterInSlices, sliceClock, type BlockNode, type ChapterDiff, type ChapterDocJSON } from './chapter-diff'
import type { SaveIndicatorState } from './indicator'
import type { ChapterSaveResult, ChapterSaver, SealedChange } from './savers'

export interface ChapterBase {
  manifestId: string
  counter: number
  /** Null: every block of the next document counts as changed. */
  doc: ChapterDocJSON | null
}

export interface ProofRow {
  blockId: string
  passed: boolean
  everPassed: boolean
}

export interface SavePipelineContext {
  isFinished: () => boolean
  workspaceUid: () => string | null
  openChapterId: () => string | null
  hasStory: () => boolean
  isDeviceStory: () => boolean
  sealBlock: (node: BlockNode) => Promise<unknown>
  saverFor: (segmentId: string) => ChapterSaver
  setIndicator: (state: SaveIndicatorState) => void
  setSegmentWordCount: (segmentId: string, words: number) => void
  /** Reload the chapter from its store (the chapter loader's `loadChapter`). */
  reloadChapter: (segmentId: string) => Promise<void> | void
  /** Account stories: drop the chapter from the pack engine before a reload. */
  evictChapter?: (segmentId: string) => void
  /** Emit the editor's pending change now (the editor's `flush`). */
  flushEditor: () => void
  /** Told of the outcome of each chapter save (tests and logs). */
  onSaveFailure?: (error: unknown) => void
  /** The stored base of the chapter as a document (after a failed save; see invariant 5). */
  readStoredBase?: (segmentId: string) => Promise<{ manifestId: string; counter: number; doc: ChapterDocJSON } | null>
}

export interface NewSegmentContext {
  isGuest: boolean
  /** The new segment's own manifest id and counter (device stories). */
  guestBase?: { manifestId: string; counter: number }
  /** Fetches the new segment's pack and loads it (account stories). */
  hydrateAccountBase?: (segmentId: string) => Promise<{ manifestId: string; counter: number }>
  save: (segmentId: string, doc: ChapterDocJSON, base: { manifestId: string; counter: number }, wordCount: number) => Promise<ChapterSaveResult>
}

export interface SavePipeline {
  base: ShallowRef<ChapterBase | null>
  proofRows: ShallowRef<ProofRow[]>
  setBase(base: ChapterBase | null): void
  setProofRows(rows: ProofRow[]): void
  /** Forget the open chapter's base and proof rows; pending saves of it are dropped. */
  resetChapter(): void
  /** The chapter load now current (compare before writing load results). */
  generation(): number
  diffAndSave(
    saver: ChapterSaver,
    prev: ChapterDocJSON | null,
    next: ChapterDocJSON,
    baseManifestId: string,
    baseCounter: number,
    chapterWordCount: number,
  ): Promise<ChapterSaveResult>
  onEditorChange(doc: ChapterDocJSON): void
  saveChapter(segmentId: string, doc: ChapterDocJSON, wordCount: number): Promise<void>
  saveBarrier(): Promise<void>
  /** Runs `task` in the saves' order (invariant 6); it must not wait for `saveBarrier` itself. */
  exclusive<T>(task: () => Promise<T>): Promise<T>
  /** A save (or an exclusive task) has been started and not yet answered. */
  saving(): boolean
  /** The open chapter's last answered save failed with an error (invariant 8). */
  unstored(): boolean
  /** The editor's text was stored another way (a split): it is no longer unstored. */
  markStored(): void
  saveNewSegmentContent(context: NewSegmentContext, segmentId: string, doc: ChapterDocJSON, wordCount: number): Promise<ChapterSaveResult>
  /** The context `save` for `saveNewSegmentContent`: previous document null, `saverFor` the segment. */
  saveWhole(segmentId: string, doc: ChapterDocJSON, base: { manifestId: string; counter: number }, wordCount: number): Promise<ChapterSaveResult>
}

/** Main-thread time a save's diff or sealing takes before it yields. */
const SLICE_MS = 8
/** Blocks sealed together between two looks at the clock. */
const SEAL_BATCH = 64

/** A User Timing mark (nothing visible, only the latest kept): where a save's time goes, for the benchmarks. */
function markSave(name: string): void {
  performance.clearMarks(name)
  performance.mark(name)
}

/** Proof rows after a save: changed blocks lose their pass, unchanged keep their row. */
export function proofRowsAfterSave(prevDoc: ChapterDocJSON | null, nextDoc: ChapterDocJSON, oldRows: ProofRow[]): ProofRow[] {
  return proofRowsAfterDiff(diffChapter(prevDoc, nextDoc), oldRows)
}

/** As `proofRowsAfterSave`; the old rows themselves when nothing in them changed (nothing to redraw). */
function proofRowsAfterDiff({ order, changed }: ChapterDiff, oldRows: ProofRow[]): ProofRow[] {
  const changedIds = new Set(changed.map((c) => c.blockId))
  const byId = new Map(oldRows.map((r) => [r.blockId, r]))
  const rows = order.map((blockId) => {
    const old = byId.get(blockId)
    if (changedIds.has(blockId)) return old && !old.passed ? old : { blockId, passed: false, everPassed: old?.everPassed ?? false }
    return old ?? { blockId, passed: false, everPassed: false }
  })
  return rows.length === oldRows.length && rows.every((r, i) => r === oldRows[i]) ? oldRows : rows
}

export function createSavePipeline(ctx: SavePipelineContext): SavePipeline {
  const base = shallowRef<ChapterBase | null>(null)
  const proofRows = shallowRef<ProofRow[]>([])
  let loadGeneration = 0
  let inFlight: Promise<void> | null = null
  let started = 0
  // The attempt of the last save that failed with an error, until a save settles it.
  let uncertain: { generation: number; next: ChapterDocJSON } | null = null
  // The chapter load whose last answered save failed with an error (invariant 8).
  let failedGeneration = -1

  const sameBlocks = (a: ChapterDocJSON | null, b: ChapterDocJSON) => a !== null && JSON.stringify(a.content ?? []) === JSON.stringify(b.content ?? [])

  /** The base to save against after a failed attempt, or null for a conflict. */
  async function settledBase(segmentId: string, current: ChapterBase): Promise<ChapterBase | null> {
    const attempt = uncertain
    if (!attempt || attempt.generation !== loadGeneration || !ctx.readStoredBase) {
      uncertain = null
      return current
    }
    const stored = await ctx.readStoredBase(segmentId)
    uncertain = null
    if (stored === null) return current
    if (stored.manifestId === current.manifestId && stored.counter === current.counter) return current
    if (sameBlocks(attempt.next, stored.doc)) return { manifestId: stored.manifestId, counter: stored.counter, doc: attempt.next }
    return null
  }

  /**
   * Every block's seal is asked before any is awaited: where sealing runs off the main thread,
   * the page goes on asking while earlier blocks are sealed. What the main thread spends in
   * the asking (all of it, where sealing runs here) is sliced by the clock.
   */
  async function sealInSlices(diff: ChapterDiff): Promise<SealedChange[]> {
    const clock = sliceClock(SLICE_MS)
    const sealed: Promise<SealedChange | null>[] = []
    // The first failure; no block is asked after it is known.
    let failure: { reason: unknown } | null = null
    for (let i = 0; i < diff.changed.length && !failure; i += SEAL_BATCH) {
      for (const c of diff.changed.slice(i, i + SEAL_BATCH)) {
        sealed.push(
          new Promise<unknown>((resolve) => resolve(ctx.sealBlock(c.node))).then(
            (content) => ({ blockId: c.blockId, wordCount: c.wordCount, content }),
            (reason: unknown) => {
              failure ??= { reason }
              return null
            },
          ),
        )
      }
      if (i + SEAL_BATCH < diff.changed.length) await clock.pass()
    }
    const out = await Promise.all(sealed)
    if (failure) throw (failure as { reason: unknown }).reason
    return out as SealedChange[]
  }

  /** `words` null: the next document's count, taken after the diff has counted its changed blocks. */
  async function diffSealSave(
    saver: ChapterSaver,
    prev: ChapterDocJSON | null,
    next: ChapterDocJSON,
    baseManifestId: string,
    baseCounter: number,
    words: number | null,
  ): Promise<{ result: ChapterSaveResult; diff: ChapterDiff; words: number }> {
    const diff = await diffChapterInSlices(prev, next, SLICE_MS)
    markSave('qv-save-diffed')
    const sealed = await sealInSlices(diff)
    const count = words ?? chapterWordCount(next)
    markSave('qv-save-sealed')
    const result = await saver.save(diff.order, sealed, baseManifestId, baseCounter, count)
    markSave('qv-save-stored')
    return { result, diff, words: count }
  }

  async function diffAndSave(
    saver: ChapterSaver,
    prev: ChapterDocJSON | null,
    next: ChapterDocJSON,
    baseManifestId: string,
    baseCounter: number,
    chapterWordCount: number,
  ): Promise<ChapterSaveResult> {
    return (await diffSealSave(saver, prev, next, baseManifestId, baseCounter, chapterWordCount)).result
  }

  async function runSave(generation: number, ticket: number, segmentId: string, doc: ChapterDocJSON, words: number | null): Promise<void> {
    if (generation !== loadGeneration) return
    let current = base.value
    if (!current) {
      ctx.setIndicator('error')
      return
    }
    let result: ChapterSaveResult
    let diff: ChapterDiff | null = null
    let wordCount = words ?? 0
    const next = stampBlockIds(doc)
    let attempted = false
    try {
      const settled = await settledBase(segmentId, current)
      if (settled === null) {
        result = { ok: false }
      } else {
        if (settled !== current) base.value = current = settled
        attempted = true
        const saved = await diffSealSave(ctx.saverFor(segmentId), current.doc, next, current.manifestId, current.counter, words)
        result = saved.result
        diff = saved.diff
        wordCount = saved.words
      }
    } catch (error) {
      if (attempted) uncertain = { generation, next }
      if (generation === loadGeneration) failedGeneration = generation
      ctx.setIndicator('error')
      ctx.onSaveFailure?.(error)
      return
    }
    if (!result.ok) {
      ctx.setIndicator('error')
      if (generation !== loadGeneration) return
      // Typed while this save ran: saved (or kept) by a save of its own before the reload drops it.
      ctx.flushEditor()
      if (started !== ticket) return
      if (!ctx.isDeviceStory()) ctx.evictChapter?.(segmentId)
      await ctx.reloadChapter(segmentId)
      return
    }
    ctx.setSegmentWordCount(segmentId, wordCount)
    if (generation === loadGeneration) {
      failedGeneration = -1
      base.value = { manifestId: result.manifestId ?? current.manifestId, counter: result.counter ?? current.counter, doc: next }
      if (diff) proofRows.value = proofRowsAfterDiff(diff, proofRows.value)
    }
    ctx.setIndicator(result.offline ? 'offline' : 'saved')
  }

  function exclusive<T>(task: () => Promise<T>): Promise<T> {
    const previous = inFlight ?? Promise.resolve()
    const result = previous.catch(() => undefined).then(task)
    const run = result.then(
      () => undefined,
      () => undefined,
    )
    inFlight = run
    void run.finally(() => {
      if (inFlight === run) inFlight = null
    })
    return result
  }

  function startSave(segmentId: string, doc: ChapterDocJSON, words: number | null): Promise<void> {
    const generation = loadGeneration
    const ticket = ++started
    return exclusive(() => runSave(generation, ticket, segmentId, doc, words))
  }

  function onEditorChange(doc: ChapterDocJSON): void {
    if (ctx.isFinished() || !ctx.workspaceUid() || !ctx.hasStory()) return
    const segmentId = ctx.openChapterId()
    if (!segmentId) return
    ctx.setIndicator('saving')
    void startSave(segmentId, doc, null)
  }

  async function saveBarrier(): Promise<void> {
    ctx.flushEditor()
    const running = inFlight
    if (running) await running.catch(() => undefined)
  }

  async function saveNewSegmentContent(context: NewSegmentContext, segmentId: string, doc: ChapterDocJSON, wordCount: number) {
    let segmentBase: { manifestId: string; counter: number }
    if (context.isGuest) {
      if (!context.guestBase) throw new Error('saveNewSegmentContent: the new segment has no manifest')
      segmentBase = context.guestBase
    } else {
      if (!context.hydrateAccountBase) throw new Error('saveNewSegmentContent: no account base')
      segmentBase = await context.hydrateAccountBase(segmentId)
    }
    return context.save(segmentId, doc, segmentBase, wordCount)
  }

  return {
    base,
    proofRows,
    setBase: (next) => {
      base.value = next
    },
    setProofRows: (rows) => {
      proofRows.value = rows
    },
    resetChapter() {
      loadGeneration++
      base.value = null
      proofRows.value = []
    },
    generation: () => loadGeneration,
    diffAndSave,
    onEditorChange,
    saveChapter: (segmentId, doc, wordCount) => startSave(segmentId, doc, wordCount),
    saveBarrier,
    exclusive,
    saving: () => inFlight !== null,
    unstored: () => failedGeneration === loadGeneration,
    markStored: () => {
      failedGeneration = -1
    },
    saveNewSegmentContent,
    saveWhole: (segmentId, doc, segmentBase, wordCount) =>
      diffAndSave(ctx.saverFor(segmentId), null, doc, segmentBase.manifestId, segmentBase.counter, wordCount),
  }
}
