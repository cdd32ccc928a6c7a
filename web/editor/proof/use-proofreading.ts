// The editor screen's proofreading: the open chapter's proof rows (kept by the save
// pipeline), the proof cursor, marking and unmarking through the story's proof
// operations, navigation, reset and the legend.
//
// Invariants:
// 1. Proof operations run one at a time, each in the save pipeline's order, so each starts
//    from the base the save or mark before it left, and a save started while a mark runs
//    waits for it.
// 2. The base and the rows change only for the chapter load the operation started in.
// 3. While the story is finished or not in proof mode, no operation changes anything.
// 4. The open segment's proof counts follow the rows whenever the chapter is loaded.
import { computed, ref, watch, type ComputedRef, type Ref } from 'vue'
import { countWords } from '../../story-db/index'
import type { Story } from '../../storage/index'
import type { SaveIndicatorState } from '../save/indicator'
import type { SavePipeline } from '../save/save-pipeline'
import type { ProofOps } from './proof-ops'
import {
  adjacentBlock,
  applyRemovedPasses,
  chapterProofProgress,
  idsToMark,
  idsToUnmark,
  legendSeen,
  markLegendSeen,
  markRowsPassed,
  nextNeedingAttention,
  proofStateMap,
  segmentProofCounts,
  touchEditedRows,
  type ProofRow,
  type ProofStateMap,
} from './proof-rows'

type DocJSON = Record<string, unknown>

/** What proofreading needs of the editor component. */
export interface ProofEditorHandle {
  focusBlock(blockId: string): void
  currentBlockId(): string | null
  selectionBlockIds(): string[]
  blurEditor(): void
  getContent(): DocJSON | null
}

export interface ProofreadingOptions {
  story: () => Story | null
  workspaceUid: () => string | null
  openChapterId: () => string | null
  /** The open chapter has loaded (not loading, content shown). */
  chapterLoaded: () => boolean
  proofMode: () => boolean
  finished: () => boolean
  pipeline: SavePipeline
  ops: () => ProofOps
  editor: () => ProofEditorHandle | null
  setIndicator: (state: SaveIndicatorState) => void
  reloadChapter: (chapterId: string) => Promise<void> | void
  /** Drop the chapter from the pack engine before a reload (a no-op without one). */
  evictChapter?: (chapterId: string) => void
  /** An account story with a pack engine: a failed operation also reloads the chapter. */
  hasPackEngine?: () => boolean
  /** Account stories: keep the chapter's pack in the draft cache. */
  cacheSegment?: (chapterId: string, entry: { pack: unknown; manifestId: string; counter: number }) => void
  isLockedError: (error: unknown) => boolean
  raiseGate: () => void
  onFailure?: (error: unknown) => void
}

export interface Proofreading {
  rows: ComputedRef<ProofRow[]>
  /** The editor's `proofState`: the map in proof mode on a story that is not finished. */
  proofState: ComputedRef<ProofStateMap | undefined>
  showCurrentBlock: ComputedRef<boolean>
  currentId: Ref<string | null>
  progress: ComputedRef<{ done: number; total: number }>
  targets: ComputedRef<{ prevId: string | null; nextId: string | null; prevUnapprovedId: string | null; nextUnapprovedId: string | null; passed: boolean; hasCaret: boolean }>
  legendOpen: Ref<boolean>
  resetOpen: Ref<boolean>
  /** The reset's question stays open, busy, until its unmarking has answered. */
  resetting: Ref<boolean>
  busy: Ref<boolean>
  onBlocksChanged(ids: string[]): void
  onSelectionChange(): void
  onEditorFocus(): void
  toggleProofread(ids: string[], advance: boolean): Promise<void>
  markSelection(): Promise<void>
  navigate(direction: 1 | -1): void
  focusBlock(id: string | null): void
  markAll(): Promise<void>
  askReset(): void
  confirmReset(): Promise<void>
  openLegend(): void
  applyProofMarks(ids: string[] | (() => string[]), mode: 'mark' | 'unmark'): Promise<void>
}

export function useProofreading(options: ProofreadingOptions): Proofreading {
  const { pipeline } = options
  const currentId = ref<string | null>(null)
  const hideHighlight = ref(false)
  const legendOpen = ref(false)
  const resetOpen = ref(false)
  const resetting = ref(false)
  const busy = ref(false)
  let queue: Promise<void> = Promise.resolve()

  const rows = computed(() => pipeline.proofRows.value)
  const active = () => options.proofMode() && !options.finished()
  const proofState = computed(() => (active() ? proofStateMap(rows.value) : undefined))
  const showCurrentBlock = computed(() => !hideHighlight.value)
  const progress = computed(() => chapterProofProgress(rows.value))
  const targets = computed(() => {
    const list = rows.value
    const current = currentId.value
    return {
      prevId: adjacentBlock(list, current, -1),
      nextId: adjacentBlock(list, current, 1),
      prevUnapprovedId: nextNeedingAttention(list, current, -1),
      nextUnapprovedId: nextNeedingAttention(list, current, 1),
      passed: list.find((r) => r.blockId === current)?.passed === true,
      hasCaret: current !== null,
    }
  })

  // The open segment's counts in the story record (rail and story summary read them).
  watch(
    () => [rows.value, options.chapterLoaded(), options.openChapterId()] as const,
    ([list, loaded, chapterId]) => {
      if (!loaded || !chapterId) return
      const segment = options.story()?.segments?.find((s) => s.id === chapterId)
      if (!segment) return
      const counts = segmentProofCounts(list)
      if (segment.proofed_blocks !== counts.proofed_blocks) segment.proofed_blocks = counts.proofed_blocks
      if (segment.touched_blocks !== counts.touched_blocks) segment.touched_blocks = counts.touched_blocks
      if (segment.total_blocks !== counts.total_blocks) segment.total_blocks = counts.total_blocks
    },
  )

  // The legend opens by itself the first time a story in proof mode is shown in this browser profile.
  watch(
    () => [options.proofMode(), options.finished()] as const,
    ([proof, finished]) => {
      if (proof && !finished && !legendSeen()) {
        legendOpen.value = true
        markLegendSeen()
      }
    },
    { immediate: true },
  )

  function onBlocksChanged(ids: string[]): void {
    if (!options.proofMode()) return
    const next = touchEditedRows(pipeline.proofRows.value, ids)
    if (next !== pipeline.proofRows.value) pipeline.setProofRows(next)
  }

  function onSelectionChange(): void {
    if (hideHighlight.value) return
    currentId.value = options.editor()?.currentBlockId() ?? null
  }

  function onEditorFocus(): void {
    hideHighlight.value = false
    currentId.value = options.editor()?.currentBlockId() ?? null
  }

  function focusBlock(id: string | null): void {
    if (!id) return
    hideHighlight.value = false
    currentId.value = id
    options.editor()?.focusBlock(id)
  }

  function ready(): boolean {
    return active() && options.workspaceUid() !== null && options.story() !== null && options.openChapterId() !== null && pipeline.base.value !== null
  }

  /** Marks in the saves' order; answers the chapter to reload once it is out of that order. */
  async function markInOrder(which: string[] | (() => string[]), mode: 'mark' | 'unmark'): Promise<string | null> {
    if (!ready()) return null
    // Mark all and reset read the rows as the saves before them left them.
    const ids = typeof which === 'function' ? which() : which
    const changing = mode === 'mark' ? idsToMark(pipeline.proofRows.value, ids) : idsToUnmark(pipeline.proofRows.value, ids)
    if (changing.length === 0) return null
    const chapterId = options.openChapterId() as string
    const base = pipeline.base.value!
    const generation = pipeline.generation()
    options.setIndicator('saving')
    const segment = options.story()?.segments?.find((s) => s.id === chapterId)
    const content = options.editor()?.getContent()
    const wordCount = typeof segment?.word_count === 'number' ? segment.word_count : content ? countWords(content) : 0
    const ops = options.ops()
    try {
      const answer = mode === 'mark'
        ? await ops.record(chapterId, changing, { manifestId: base.manifestId, counter: base.counter }, wordCount)
        : await ops.remove(chapterId, changing, { manifestId: base.manifestId, counter: base.counter }, wordCount)
      if (!answer.ok) {
        options.setIndicator('error')
        if (generation !== pipeline.generation()) return null
        options.evictChapter?.(chapterId)
        return chapterId
      }
      if (generation === pipeline.generation()) {
        if (answer.manifestId !== undefined && answer.counter !== undefined) {
          pipeline.setBase({ ...pipeline.base.value!, manifestId: answer.manifestId, counter: answer.counter })
        }
        pipeline.setProofRows(
          mode === 'mark' ? markRowsPassed(pipeline.proofRows.value, changing) : applyRemovedPasses(pipeline.proofRows.value, answer.everPassed),
        )
      }
      if (answer.pack && answer.manifestId !== undefined && answer.counter !== undefined) {
        options.cacheSegment?.(chapterId, { pack: answer.pack, manifestId: answer.manifestId, counter: answer.counter })
      }
      options.setIndicator('saved')
      return null
    } catch (error) {
      options.onFailure?.(error)
      options.setIndicator('error')
      if (options.isLockedError(error)) {
        options.raiseGate()
        return null
      }
      if (options.hasPackEngine?.() && generation === pipeline.generation()) {
        options.evictChapter?.(chapterId)
        return chapterId
      }
      return null
    }
  }

  async function runMarks(which: string[] | (() => string[]), mode: 'mark' | 'unmark'): Promise<void> {
    if (!ready()) return
    await pipeline.saveBarrier()
    // A save the writer starts meanwhile waits for the mark and goes on from its base.
    const reload = await pipeline.exclusive(() => markInOrder(which, mode))
    if (reload) await options.reloadChapter(reload)
  }

  /** `applyProofMarks`: one at a time, in call order (invariant 1). */
  function applyProofMarks(ids: string[] | (() => string[]), mode: 'mark' | 'unmark'): Promise<void> {
    const run = queue.then(async () => {
      busy.value = true
      try {
        await runMarks(ids, mode)
      } finally {
        busy.value = false
      }
    })
    queue = run.catch(() => undefined)
    return run
  }

  async function markAndAdvance(ids: string[], advance: boolean): Promise<void> {
    const target = advance ? nextNeedingAttention(pipeline.proofRows.value, currentId.value, 1) : null
    await applyProofMarks(ids, 'mark')
    if (target) focusBlock(target)
    else if (advance) {
      hideHighlight.value = true
      currentId.value = null
      options.editor()?.blurEditor()
    }
  }

  async function toggleProofread(ids: string[], advance: boolean): Promise<void> {
    if (!active()) return
    const list = pipeline.proofRows.value
    const passed = new Set(list.filter((r) => r.passed).map((r) => r.blockId))
    if (ids.length > 0 && ids.every((id) => passed.has(id))) await applyProofMarks(ids, 'unmark')
    else await markAndAdvance(ids, advance)
  }

  return {
    rows,
    proofState,
    showCurrentBlock,
    currentId,
    progress,
    targets,
    legendOpen,
    resetOpen,
    resetting,
    busy,
    onBlocksChanged,
    onSelectionChange,
    onEditorFocus,
    toggleProofread,
    markSelection: () => toggleProofread(options.editor()?.selectionBlockIds() ?? [], true),
    navigate(direction) {
      if (!active()) return
      focusBlock(nextNeedingAttention(pipeline.proofRows.value, currentId.value, direction))
    },
    focusBlock,
    markAll: () => applyProofMarks(() => pipeline.proofRows.value.filter((r) => !r.passed).map((r) => r.blockId), 'mark'),
    askReset() {
      if (active()) resetOpen.value = true
    },
    async confirmReset() {
      if (resetting.value) return
      resetting.value = true
      try {
        await applyProofMarks(() => pipeline.proofRows.value.filter((r) => r.passed).map((r) => r.blockId), 'unmark')
      } finally {
        resetting.value = false
        resetOpen.value = false
      }
    },
    openLegend() {
      legendOpen.value = true
    },
    applyProofMarks,
  }
}
