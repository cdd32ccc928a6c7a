// The editor screen's state of one story and its open chapter: mount sequence, chapter
// loading, the save pipeline, chapter switching, adding chapters, splitting, status
// changes and the read-only rule of finished stories.
//
// Invariants:
// 1. `loading` is true until the mount sequence ends; `story` is null when it found none.
// 2. The open chapter is only loaded behind `saveBarrier`: a pending change is emitted
//    and its save has answered before another chapter (or the same one again) loads.
// 3. While the story is finished, editor changes and every content change are ignored;
//    only status changes and the page size, which a finished story still takes, go through.
// 4. The editor's document after a re-creation is its last content (`latestDoc`) in
//    the same chapter load, else the loaded content. Each chapter load changes
//    `documentKey`, and the editor takes the loaded content as a fresh document.
// 5. `story` null with `openError` null means there is no such story; a story that
//    exists but cannot be read now leaves `openError` with the reason.
// 6. Once a save is refused over another tab's newer file (`tabConflict`), no chapter
//    save reaches the story until `reloadStory`, so the editor keeps the unsaved text.
// 7. While the open chapter's saves finish before another chapter loads (`switching`),
//    the editor is read-only, and the switch waits until no save is left running: a
//    change emitted during the wait is saved, never dropped by the load.
// 8. While the open chapter holds text no save has stored (its last save failed), another
//    chapter does not load and the screen is not left: the text is saved again first, and
//    if that fails too the chapter stays open with its text and `keptOpen` says why. Nor is
//    the story marked finished then: a finished story would never save that text. The
//    desktop window stays open at the first close then; a second close closes it.
//    A chapter that is no longer in the story (deleted, or gone in another tab) is not kept.
import { computed, getCurrentScope, markRaw, onScopeDispose, ref, shallowRef, watch, type ComputedRef, type Ref, type ShallowRef } from 'vue'
import {
  countWords,
  normalizeStoryStatus,
  type StoryStatus,
} from '../../story-db/index'
import { LOCAL_UID, hostCallsSent, isNetworkError, isStoryNotFound, loadCodecs, nextTask, onStaleImage, untilHostCallSent, useChapterLoader, type ChapterDocument, type ChapterLoader, type Segment, type SegmentEdit, type Story } from '../../storage/index'
import type { SaveIndicatorState } from '../save/indicator'
import { createSavePipeline, type SavePipeline } from '../save/save-pipeline'
import { createGuestSaver, createSaverFor, type ChapterSaver } from '../save/savers'
import { useAccountStory, type AccountStory } from './account-story'
import { openDeviceChapter, type LoadedChapter } from './chapter-content'
import { markOpen, SWITCH_MARKS } from '../component/timing'
import type { EditorStories } from './editor-stories'
import { useEncryptionGate, type EncryptionGate } from './encryption-gate'
import { useTabConflict, type TabConflict } from './tab-conflict'
import { waitForValue } from './wait-for-value'

type DocJSON = Record<string, unknown>

export const WORKSPACE_WAIT_MS = 15_000
/** Rounds of flush-and-wait before a switch; the read-only editor makes one enough. */
const SWITCH_SETTLE_ROUNDS = 5

/** Why the open chapter stays open instead of the one the writer chose. */
export const KEPT_OPEN_SWITCH = 'This chapter could not be saved, so it stays open. Your text is kept.'
/** Why the story stays open when the writer leaves it. */
export const KEPT_OPEN_LEAVE = 'This chapter could not be saved, so the story stays open. Your text is kept.'

/** Why the desktop window stays open at a close; a second close closes it all the same. */
export const KEPT_OPEN_CLOSE = 'This chapter could not be saved, so the window stays open. Your text is kept. Close it again to close without saving.'

/** Why the story is not marked finished: a finished story takes no more saves of its text. */
export const KEPT_OPEN_FINISH = 'This chapter could not be saved, so the story is not marked finished. Your text is kept.'

/** A chapter switch stopped because the open chapter's text could not be saved. */
export class ChapterKeptOpen extends Error {
  constructor() {
    super(KEPT_OPEN_SWITCH)
    this.name = 'ChapterKeptOpen'
  }
}

/** Shown when an account story cannot be reached and this device holds no copy of it. */
export const OFFLINE_NO_COPY = 'You are offline and this story has no copy on this device.'

/** Why the story could not be opened, for the writer; null when it is not there at all. */
export function openFailureText(error: unknown): string | null {
  if (isStoryNotFound(error)) return null
  if (isNetworkError(error)) return OFFLINE_NO_COPY
  const fields = (error ?? {}) as { statusMessage?: unknown; message?: unknown }
  if (typeof fields.statusMessage === 'string' && fields.statusMessage !== '') return fields.statusMessage
  if (typeof fields.message === 'string' && fields.message !== '') return fields.message
  return String(error)
}

/** A failed save's cause as the status bar tells it. */
export function saveFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : String(error)
  const node = /^chapter-diff: .* top-level node of type "([^"]*)"/.exec(message)
  if (node) return `The chapter holds an element (${node[1]}) that cannot be saved; remove it and the chapter saves again.`
  const fields = (error ?? {}) as { statusMessage?: unknown }
  return typeof fields.statusMessage === 'string' && fields.statusMessage !== '' ? fields.statusMessage : message
}

/** What the screen needs of the editor component instance. */
export interface EditorHandle {
  flush(): void
  cancelPending(): void
  getContent(): DocJSON | null
  splitAtCursor(): { before: DocJSON; after: DocJSON } | null
  refreshMetaFields?(): void
}

export interface EditorScreenOptions {
  storyId: string
  /** The route's query `local` is "1". */
  localQuery: boolean
  workspace: { uid: Ref<string | null> | ComputedRef<string | null>; isGuest: Ref<boolean> | ComputedRef<boolean> }
  stories: EditorStories
  editor: () => EditorHandle | null
  rememberLastStory: (uid: string, storyId: string) => void
  forgetLastStory: (uid: string, storyId: string) => void
  /** Keeps the library's copy of the story in step. */
  applyStoryPatch?: (storyId: string, patch: Partial<Story>) => void
  /** Account savers, once account saving is wired. */
  accountSaver?: (segmentId: string) => ChapterSaver
  /** Ask before going back to drafting from proofreading or editing; true to go on. */
  confirmReturnToDrafting: () => Promise<boolean>
}

export interface EditorScreen {
  workspaceUid: ComputedRef<string | null>
  deviceStory: ComputedRef<boolean>
  story: Ref<Story | null>
  /** Why an existing story could not be opened (invariant 5). */
  openError: Ref<string | null>
  /** A save refused over another tab's newer file (invariant 6). */
  tabConflict: TabConflict
  loading: Ref<boolean>
  finished: ComputedRef<boolean>
  frontMatter: ComputedRef<Segment[]>
  chapters: ComputedRef<Segment[]>
  openIsFrontMatter: ComputedRef<boolean>
  totalWords: ComputedRef<number>
  targetWords: ComputedRef<number>
  indicator: Ref<SaveIndicatorState>
  /** Why the last save failed, in the writer's words; null once a save goes through. */
  saveFailure: Ref<string | null>
  chapterTitle: Ref<string>
  loader: ChapterLoader<DocJSON>
  /** The document to build the editor from. */
  editorDoc: ComputedRef<DocJSON | null>
  /** Changes whenever the editor must be re-created. */
  editorKey: ComputedRef<string>
  /** Changes with every chapter load: the editor then takes `editorDoc` as a new document. */
  documentKey: ComputedRef<string>
  gate: EncryptionGate
  pipeline: SavePipeline
  /** Account stories: pack engine, draft cache, offline queue and conflict message. */
  account: AccountStory
  addingChapter: Ref<boolean>
  splitting: Ref<boolean>
  /** The open chapter's saves are finishing before another chapter loads: the editor is read-only. */
  switching: Ref<boolean>
  /** Why the open chapter stayed open when the writer switched or left (invariant 8). */
  keptOpen: Ref<string | null>
  titleDraft: Ref<string>
  mount(): Promise<void>
  /** Opens the story again after it could not be opened. */
  retryOpen(): Promise<void>
  /** Goes on with the story as it is stored now, after another tab changed it. */
  reloadStory(): Promise<void>
  /** `key`: the `documentKey` the editor's document was loaded under; another one's change is dropped. */
  onEditorChange(doc: DocJSON, key?: string): void
  selectChapter(segmentId: string): Promise<void>
  addChapter(): Promise<void>
  splitOpenChapter(): Promise<void>
  changeStatus(status: string): Promise<void>
  saveTitle(): Promise<void>
  saveBarrier(): Promise<void>
  /** Before the screen is left: false keeps it, with the open chapter's text (invariant 8). */
  canLeave(): Promise<boolean>
  /** Before a chapter is made to be opened: false keeps the open one, with its text (invariant 8). */
  storeOpenChapter(): Promise<boolean>
  /**
   * Before the desktop window closes: false keeps it open, with the open chapter's text, and
   * tells the writer; a close asked again while that still stands is not kept.
   */
  canClose(): Promise<boolean>
}

export function useEditorScreen(options: EditorScreenOptions): EditorScreen {
  const { storyId, stories } = options
  const workspaceUid = computed(() => (options.localQuery ? LOCAL_UID : options.workspace.uid.value))
  const deviceStory = computed(() => options.localQuery || options.workspace.isGuest.value)
  const story = ref<Story | null>(null) as Ref<Story | null>
  const openError = ref<string | null>(null)
  const tabConflict = useTabConflict()
  // Any refused write of this story (a title, a plan note, a chapter), whoever made it.
  const stopStale = onStaleImage((id, error) => {
    if (id === storyId && deviceStory.value) tabConflict.note(error)
  })
  if (getCurrentScope()) onScopeDispose(stopStale)
  const loading = ref(true)
  const indicator = ref<SaveIndicatorState>('idle')
  const saveFailure = ref<string | null>(null)
  const keptOpen = ref<string | null>(null)
  watch(indicator, (state) => {
    if (state !== 'error') saveFailure.value = null
    if (state === 'saved' || state === 'offline') keptOpen.value = null
  })
  const chapterTitle = ref('')
  const addingChapter = ref(false)
  const splitting = ref(false)
  const switching = ref(false)
  const titleDraft = ref('')
  const latestDoc: ShallowRef<DocJSON | null> = shallowRef(null)
  const chapterLoads = ref(0)
  const gate = useEncryptionGate(storyId)

  const status = computed<StoryStatus>(() => normalizeStoryStatus(story.value?.status))
  const finished = computed(() => story.value !== null && status.value === 'finished')
  const segments = computed(() => story.value?.segments ?? [])
  const frontMatter = computed(() => segments.value.filter((s) => s.kind === 'front-matter'))
  const chapters = computed(() => segments.value.filter((s) => s.kind !== 'front-matter'))
  const totalWords = computed(() => chapters.value.reduce((sum, s) => sum + (Number(s.word_count) || 0), 0))
  const targetWords = computed(() => Number(story.value?.target_wordcount) || 0)

  const saverFor = createSaverFor({
    isDeviceStory: () => deviceStory.value,
    device: (segmentId) =>
      createGuestSaver(segmentId, {
        applyEdit: async (id, edit) => {
          const refused = tabConflict.refusal()
          if (refused) throw refused
          return stories.saveChapterEdit(workspaceUid.value ?? LOCAL_UID, storyId, id, edit)
        },
      }),
    account: options.accountSaver ?? ((segmentId) => account.saverFor(segmentId)),
  })

  // The loader is made below; the pipeline reaches it through this late binding.
  let loaderRef: ChapterLoader<DocJSON> | null = null

  const pipeline = createSavePipeline({
    isFinished: () => finished.value,
    workspaceUid: () => workspaceUid.value,
    openChapterId: () => loaderRef?.selectedSegmentId.value ?? null,
    hasStory: () => story.value !== null,
    isDeviceStory: () => deviceStory.value,
    sealBlock: (node) => gate.sealBlock(node),
    saverFor,
    setIndicator: (state) => {
      indicator.value = state
    },
    setSegmentWordCount: (segmentId, words) => {
      const segment = story.value?.segments?.find((s) => s.id === segmentId)
      if (segment) segment.word_count = words
    },
    reloadChapter: (segmentId) => loaderRef?.loadChapter(segmentId),
    evictChapter: (segmentId) => void account.evictChapter(segmentId),
    flushEditor: () => options.editor()?.flush(),
    onSaveFailure: (error) => {
      console.error('chapter save failed:', error)
      saveFailure.value = saveFailureText(error)
      tabConflict.note(error)
    },
    readStoredBase: async (segmentId) => {
      if (!deviceStory.value || tabConflict.refusal()) return null
      const chapter = await stories.fetchChapterDoc(workspaceUid.value ?? LOCAL_UID, storyId, segmentId)
      const loaded = await openDeviceChapter(chapter, gate.openBlock, gate.openBlocks)
      return { manifestId: loaded.base.manifestId, counter: loaded.base.counter, doc: loaded.base.doc ?? loaded.doc }
    },
  })

  const account = useAccountStory({
    storyId,
    uid: () => (deviceStory.value ? null : workspaceUid.value),
    stories,
    openBlock: (content) => gate.openBlock(content),
    setIndicator: (state) => {
      indicator.value = state
    },
    openChapterId: () => loaderRef?.selectedSegmentId.value ?? null,
    reloadChapter: (segmentId) => loaderRef?.loadChapter(segmentId),
    saveBarrier: () => pipeline.saveBarrier(),
  })
  watch(
    () => story.value?.status,
    (next, before) => {
      if (!next || !before || next === before || deviceStory.value || !story.value) return
      void account.setPhase(next)
      // The cached record carries the status for offline edits.
      void account.cacheStory(story.value)
    },
  )

  // A switch's read of the next device chapter, asked once the open chapter is settled and before
  // the screen changes for the switch: the re-render and the editor's hiding then run while the
  // read is out. Taken only by the load that follows in the same run of microtasks.
  let readAhead: { segmentId: string; reading: Promise<ChapterDocument | null> } | null = null

  async function readNext(segmentId: string): Promise<void> {
    const uid = workspaceUid.value
    if (!deviceStory.value || !uid || !story.value || gate.locked.value) return
    const since = hostCallsSent()
    markOpen(SWITCH_MARKS.asked)
    const mine = { segmentId, reading: stories.fetchChapterDoc(uid, storyId, segmentId) }
    // Its failure is the load's to show; a read no load took is dropped.
    mine.reading.catch(() => undefined)
    readAhead = mine
    void nextTask().then(() => {
      if (readAhead === mine) readAhead = null
    })
    await untilHostCallSent(since)
  }

  function chapterRead(uid: string, segmentId: string): Promise<ChapterDocument | null> {
    const ahead = readAhead
    readAhead = null
    if (ahead && ahead.segmentId === segmentId) return ahead.reading
    markOpen(SWITCH_MARKS.asked)
    return stories.fetchChapterDoc(uid, storyId, segmentId)
  }

  // What a load brings besides the text, taken when the loader hands the text over: the heading
  // and the proof marks then change in the same render as the text, never over the old one.
  let arriving: { doc: DocJSON; generation: number; title: string; loaded: LoadedChapter } | null = null

  async function loadChapterContent(segmentId: string): Promise<DocJSON> {
    const generation = pipeline.generation()
    const uid = workspaceUid.value
    if (!uid || !story.value) throw new Error('no story is open')
    try {
      const loaded = deviceStory.value
        ? await openDeviceChapter(await chapterRead(uid, segmentId), gate.openBlock, gate.openBlocks)
        : await account.loadChapter(segmentId)
      const doc = markRaw(loaded.doc)
      if (generation === pipeline.generation()) {
        arriving = { doc, generation, title: story.value?.segments?.find((s) => s.id === segmentId)?.title ?? '', loaded }
      }
      return doc
    } catch (error) {
      if (gate.isLockedError(error)) {
        gate.raiseGate()
        return null as unknown as DocJSON
      }
      throw error
    }
  }

  /**
   * Every save of the open chapter has answered, the last change included; the text of a
   * failed save is tried again first. True unless the open chapter still holds unstored text.
   */
  async function settleOpenChapter(): Promise<boolean> {
    const editor = options.editor()
    // A waiting change starts its save now.
    editor?.flush()
    if (pipeline.unstored() && !pipeline.saving()) {
      // Nothing typed since the save failed: its text is tried again.
      const shown = editor?.getContent()
      if (shown) pipeline.onEditorChange(shown)
    }
    // With no save running there is nothing to wait for, and the load starts before any input
    // can come: the editor is left as it is, since making a long chapter read-only (and its
    // contenteditable restyled) costs a frame.
    if (pipeline.saving()) {
      switching.value = true
      for (let round = 0; round < SWITCH_SETTLE_ROUNDS; round++) {
        await pipeline.saveBarrier()
        // A change made during the wait is emitted now, not at unmount, where a load drops it.
        options.editor()?.flush()
        if (!pipeline.saving()) break
      }
    }
    if (!pipeline.unstored()) return true
    // A chapter the story no longer holds has nowhere to be saved: nothing to keep it open for.
    const open = loaderRef?.selectedSegmentId.value
    return !segments.value.some((s) => s.id === open)
  }

  /** The open chapter stays open with its text: the writer is told why. */
  function keepOpen(message: string): void {
    switching.value = false
    keptOpen.value = message
  }

  /** Before another chapter loads (the loader's flush); throws `ChapterKeptOpen` to keep the open one. */
  async function settleBeforeSwitch(segmentId: string): Promise<void> {
    readAhead = null
    if (await settleOpenChapter()) {
      markOpen(SWITCH_MARKS.settled)
      return readNext(segmentId)
    }
    keepOpen(KEPT_OPEN_SWITCH)
    throw new ChapterKeptOpen()
  }

  async function storeOpenChapter(): Promise<boolean> {
    if (await settleOpenChapter()) return true
    keepOpen(KEPT_OPEN_SWITCH)
    return false
  }

  async function canClose(): Promise<boolean> {
    if (!story.value || finished.value || tabConflict.deleted.value) return true
    const told = keptOpen.value === KEPT_OPEN_CLOSE
    if (await settleOpenChapter()) return true
    if (told && keptOpen.value === KEPT_OPEN_CLOSE) return true
    keepOpen(KEPT_OPEN_CLOSE)
    return false
  }

  async function canLeave(): Promise<boolean> {
    if (!story.value || finished.value || tabConflict.deleted.value) return true
    if (await settleOpenChapter()) return true
    keepOpen(KEPT_OPEN_LEAVE)
    return false
  }

  const loader = useChapterLoader<DocJSON>({
    canLoad: () => story.value !== null && !gate.locked.value,
    reset: () => {
      switching.value = false
      keptOpen.value = null
      pipeline.resetChapter()
      latestDoc.value = null
      chapterTitle.value = ''
      chapterLoads.value++
      markOpen(SWITCH_MARKS.reset)
    },
    load: loadChapterContent,
    flush: settleBeforeSwitch,
  })
  loaderRef = loader
  watch(
    loader.currentContent,
    (content) => {
      const next = arriving
      arriving = null
      // A load the loader dropped, or one a later reset made stale, brings nothing.
      if (!next || content !== next.doc || next.generation !== pipeline.generation()) return
      chapterTitle.value = next.title
      pipeline.setBase(next.loaded.base)
      pipeline.setProofRows(next.loaded.proofRows)
    },
    { flush: 'sync' },
  )
  // A switch that cannot load (a locked story) still ends the wait.
  watch(loader.selectedSegmentId, () => (switching.value = false), { flush: 'sync' })

  const editorDoc = computed(() => latestDoc.value ?? loader.currentContent.value)
  // Another chapter keeps the editor: rebuilding it costs more than the new text's own render.
  const editorKey = computed(() => String(finished.value))
  const documentKey = computed(() => `${loader.selectedSegmentId.value}|${chapterLoads.value}`)
  const openIsFrontMatter = computed(() => frontMatter.value.some((s) => s.id === loader.selectedSegmentId.value))

  async function mount(): Promise<void> {
    // Saving needs the compression code: fetched now, while the page can still reach it.
    void loadCodecs().catch(() => undefined)
    try {
      const known = await waitForValue(() => workspaceUid.value, WORKSPACE_WAIT_MS)
      if (!known) return
      const uid = workspaceUid.value as string
      if (deviceStory.value) {
        try {
          story.value = await stories.fetchStory(uid, storyId)
        } catch (error) {
          if (!isNetworkError(error)) console.error('story could not be opened:', error)
          story.value = null
          openError.value = openFailureText(error)
        }
      } else {
        story.value = await account.openStory(uid)
      }
      if (story.value) options.rememberLastStory(uid, storyId)
      else options.forgetLastStory(uid, storyId)
      if (!story.value) return
      titleDraft.value = story.value.title ?? ''
      if (gate.gateOnLoad(story.value.encryption)) return
      const first = story.value.segments?.[0]
      if (first) await loader.selectChapter(first.id)
    } catch (error) {
      console.error('editor: opening the story failed:', error)
      if (!story.value) openError.value = openFailureText(error)
    } finally {
      loading.value = false
    }
  }

  async function retryOpen(): Promise<void> {
    if (loading.value) return
    openError.value = null
    loading.value = true
    await mount()
  }

  async function reloadStory(): Promise<void> {
    const uid = workspaceUid.value
    if (!uid || !story.value || tabConflict.deleted.value) return
    options.editor()?.cancelPending()
    try {
      const fresh = await stories.fetchStory(uid, storyId)
      story.value = fresh
      titleDraft.value = fresh.title ?? ''
      options.applyStoryPatch?.(storyId, { title: fresh.title, status: fresh.status })
      const open = loader.selectedSegmentId.value
      const target = fresh.segments?.some((s) => s.id === open) ? open : fresh.segments?.[0]?.id
      // Saves still queued fail with the refusal while the conflict stands.
      await pipeline.saveBarrier()
      if (target && target === open) await loader.loadChapter(target)
      else if (target) await loader.selectChapter(target)
      tabConflict.clear()
      indicator.value = 'idle'
    } catch (error) {
      console.error('reloading the story failed:', error)
      indicator.value = 'error'
    }
  }

  function onEditorChange(doc: DocJSON, key?: string): void {
    // An editor torn down by a reload reports its last change after the load began: drop it.
    if (loader.loadingChapter.value || loader.currentContent.value === null) return
    // Never the text of one chapter load saved over another's.
    if (key !== undefined && key !== documentKey.value) return
    pipeline.onEditorChange(doc)
  }

  async function selectChapter(segmentId: string): Promise<void> {
    markOpen(SWITCH_MARKS.select)
    try {
      await loader.selectChapter(segmentId)
    } catch (error) {
      // Kept open: `keptOpen` tells the writer.
      if (!(error instanceof ChapterKeptOpen)) throw error
    }
  }

  async function addChapter(): Promise<void> {
    const current = story.value
    const uid = workspaceUid.value
    if (!current || !uid || finished.value || addingChapter.value) return
    addingChapter.value = true
    try {
      // No new chapter while the open one's text cannot be saved: it would not open.
      if (!(await storeOpenChapter())) return
      const added = await stories.addSegment(uid, storyId)
      current.segments = [...(current.segments ?? []), added]
      if (!current.segment_order.includes(added.id)) current.segment_order = [...current.segment_order, added.id]
      await loader.selectChapter(added.id)
    } catch (error) {
      console.error('add chapter failed:', error)
    } finally {
      addingChapter.value = false
    }
  }

  /** The edit a save of `next` against `prev` would send, sealed, without sending it. */
  async function editOf(prev: DocJSON | null, next: DocJSON, baseManifestId: string, baseCounter: number, words: number): Promise<SegmentEdit> {
    let edit: SegmentEdit | null = null
    await pipeline.diffAndSave(
      {
        save: async (order, changed, manifestId, counter) => {
          edit = { order, changed, baseManifestId: manifestId, baseCounter: counter }
          return { ok: true, manifestId, counter }
        },
      },
      prev,
      next,
      baseManifestId,
      baseCounter,
      words,
    )
    if (!edit) throw new Error('split: no edit was made')
    return edit
  }

  /**
   * Device stories: trim, new chapter, its content and its place in one story-file
   * transaction. Account stories: the new chapter is uploaded and placed before the open
   * one is trimmed, so that at every step the rest of the chapter is stored somewhere.
   */
  async function storeSplit(
    uid: string,
    openId: string,
    base: { manifestId: string; counter: number; doc: DocJSON | null },
    parts: { before: DocJSON; after: DocJSON },
    list: Segment[],
  ): Promise<{ added: Segment; offline: boolean }> {
    const beforeWords = countWords(parts.before)
    const afterWords = countWords(parts.after)
    const at = list.findIndex((s) => s.id === openId)
    const place = (added: Segment) => list.splice(at + 1, 0, { ...added, word_count: afterWords })
    const trimmed = () => {
      if (at >= 0) list[at] = { ...list[at], word_count: beforeWords }
    }
    /** The story record shows what is stored so far, also when a later step fails. */
    const show = () => {
      if (!story.value) return
      story.value.segments = [...list]
      story.value.segment_order = list.map((s) => s.id)
    }
    if (deviceStory.value) {
      const trim = await editOf(base.doc, parts.before, base.manifestId, base.counter, beforeWords)
      const rest = await editOf(null, parts.after, '', 0, afterWords)
      const answer = await stories.splitSegment(uid, storyId, openId, { trim, rest: { order: rest.order, changed: rest.changed } })
      if (!answer?.ok) throw new Error('split: the chapter changed since it was loaded')
      pipeline.setBase({ manifestId: base.manifestId, counter: answer.counter, doc: parts.before })
      place(answer.added)
      trimmed()
      return { added: answer.added, offline: false }
    }
    const added = await stories.addSegment(uid, storyId)
    const second = await saveNewContent(added.id, parts.after, afterWords)
    if (!second.ok) {
      // Not left behind as an empty chapter: the open one still holds every word.
      await removeSegment(uid, added.id)
      throw new Error('split: saving the second part failed')
    }
    place(added)
    show()
    await stories.reorderSegments(
      uid,
      storyId,
      list.map((s) => s.id),
    )
    const first = await pipeline.diffAndSave(saverFor(openId), base.doc, parts.before, base.manifestId, base.counter, beforeWords)
    if (!first.ok) throw new Error('split: saving the first part failed')
    trimmed()
    pipeline.setBase({ manifestId: first.manifestId ?? base.manifestId, counter: first.counter ?? base.counter, doc: parts.before })
    return { added, offline: Boolean(first.offline || second.offline) }
  }

  /** The new chapter's first content; a failure answers not ok, like a refused upload. */
  async function saveNewContent(segmentId: string, doc: DocJSON, words: number) {
    try {
      return await pipeline.saveNewSegmentContent(
        { isGuest: false, hydrateAccountBase: (id) => account.hydrateAccountBase(id), save: pipeline.saveWhole },
        segmentId,
        doc,
        words,
      )
    } catch (error) {
      console.error('split: the new chapter could not be saved:', error)
      return { ok: false as const }
    }
  }

  /** Best effort: binned, then deleted for good; a failure leaves it for the writer to see. */
  async function removeSegment(uid: string, segmentId: string): Promise<void> {
    try {
      await stories.deleteSegment?.(uid, storyId, segmentId)
      await stories.purgeSegment?.(uid, storyId, segmentId)
    } catch (error) {
      console.error('split: the empty new chapter could not be removed:', error)
    }
  }

  async function splitOpenChapter(): Promise<void> {
    const current = story.value
    const uid = workspaceUid.value
    const editor = options.editor()
    const openId = loader.selectedSegmentId.value
    if (!current || !uid || !editor || !openId || finished.value || splitting.value || openIsFrontMatter.value) return
    const parts = editor.splitAtCursor()
    if (!parts) return
    editor.cancelPending()
    splitting.value = true
    indicator.value = 'saving'
    try {
      // The text of a failed save is stored first: the split goes from what the store holds.
      const settled = await settleOpenChapter()
      switching.value = false
      if (!settled) {
        keepOpen(KEPT_OPEN_SWITCH)
        indicator.value = 'error'
        return
      }
      const base = pipeline.base.value
      if (!base) throw new Error('split: the open chapter has no base')
      const list = [...(current.segments ?? [])]
      const { added, offline } = await storeSplit(uid, openId, base, parts, list)
      current.segments = list
      current.segment_order = list.map((s) => s.id)
      indicator.value = offline ? 'offline' : 'saved'
      // The split stored the whole text, an earlier failed save's included.
      pipeline.markStored()
      editor.cancelPending()
      loader.currentContent.value = null
      await loader.selectChapter(added.id)
    } catch (error) {
      console.error('split chapter failed:', error)
      indicator.value = 'error'
    } finally {
      splitting.value = false
    }
  }

  async function changeStatus(next: string): Promise<void> {
    const current = story.value
    const uid = workspaceUid.value
    if (!current || !uid) return
    const from = normalizeStoryStatus(current.status)
    if (next === from) return
    if (next === 'drafting' && (from === 'proofreading' || from === 'editing')) {
      if (!(await options.confirmReturnToDrafting())) return
    }
    if (next === 'finished' && !(await settleOpenChapter())) {
      keepOpen(KEPT_OPEN_FINISH)
      return
    }
    indicator.value = 'saving'
    try {
      await stories.saveStoryMeta(uid, storyId, { status: next })
      const shown = options.editor()?.getContent()
      if (shown) latestDoc.value = markRaw(shown)
      current.status = next
      options.applyStoryPatch?.(storyId, { status: next })
      indicator.value = 'saved'
    } catch (error) {
      console.error('status change failed:', error)
      tabConflict.note(error)
      indicator.value = 'error'
    }
  }

  async function saveTitle(): Promise<void> {
    const current = story.value
    const uid = workspaceUid.value
    if (!current || !uid || finished.value) return
    const title = titleDraft.value.trim()
    if (title === '' || title === current.title) return
    indicator.value = 'saving'
    try {
      await stories.saveStoryMeta(uid, storyId, { title })
      current.title = title
      options.applyStoryPatch?.(storyId, { title })
      indicator.value = 'saved'
    } catch (error) {
      console.error('title save failed:', error)
      tabConflict.note(error)
      indicator.value = 'error'
    }
  }

  return {
    workspaceUid,
    deviceStory,
    story,
    openError,
    tabConflict,
    loading,
    finished,
    frontMatter,
    chapters,
    openIsFrontMatter,
    totalWords,
    targetWords,
    indicator,
    saveFailure,
    chapterTitle,
    loader,
    editorDoc,
    editorKey,
    documentKey,
    gate,
    pipeline,
    account,
    addingChapter,
    splitting,
    switching,
    keptOpen,
    titleDraft,
    mount,
    retryOpen,
    reloadStory,
    onEditorChange,
    selectChapter,
    addChapter,
    splitOpenChapter,
    changeStatus,
    saveTitle,
    saveBarrier: () => pipeline.saveBarrier(),
    canLeave,
    storeOpenChapter,
    canClose,
  }
}
