// The account half of the editor screen: the story opened from the web API (or the draft
// cache when no answer comes), its chapters edited in the screen's pack engine, the
// account saver's context, the offline queue's replay and the conflict-copy message.
//
// Invariants:
// 1. The pack engine runs one operation at a time (its driver's transactions do not nest).
// 2. The engine knows the story's status before the first edit, offline too (the cached record's).
// 3. A chapter is loaded from the web API only once saves queued on this device have been
//    replayed, so the editor never shows a server copy older than this device's own text.
// 4. Replays that end in a conflict reload the open chapter only after the in-flight save.
import { computed, ref, shallowRef, type ComputedRef, type Ref } from 'vue'
import { activeCounter, createPackEngine, openMemoryPackDb } from '../../story-db/index'
import type { ChapterPack, PackDb, PackEngine } from '../../story-db/index'
import { getDraftCache, isNetworkError, isProtectedStory, isStoryNotFound, resealCachedListEntry, resealDraftRecord, useStoryDraftCache } from '../../storage/index'
import type { ReplayOutcome, Story, StoryDraftCache } from '../../storage/index'
import { createAccountSaver, type AccountSaveContext } from '../save/account-saver'
import type { SaveIndicatorState } from '../save/indicator'
import type { ChapterSaver } from '../save/savers'
import { createAccountProofOps, type ProofOps } from '../proof/proof-ops'
import { openDeviceChapter, type LoadedChapter } from './chapter-content'
import type { EditorStories } from './editor-stories'

type DocJSON = Record<string, unknown>

export const CONFLICT_COPY_MESSAGE =
  "This chapter changed elsewhere while you were offline. Your offline version was kept as a conflict copy in the chapter's history — nothing was lost."
export const CONFLICT_KEPT_MESSAGE =
  "This chapter was changed in another window or on another device. Your version was kept as a conflict copy in the chapter's history — nothing was lost."
export const CONFLICT_MESSAGE_MS = 12_000
export const OFFLINE_DRAFT_MESSAGE = 'Offline — showing your local draft. Changes are saved on this device and will sync when you reconnect.'
export const STORY_PACK_LOAD_FAILED = 'story pack: initial load failed (offline?)'
export const NO_PACK_OPERATIONS_MESSAGE = 'account chapters need the pack operations of the story interface'

export type AccountStoryOperations = Required<Pick<EditorStories, 'fetchStory' | 'fetchChapterPack' | 'saveChapterPack' | 'fetchStoryPack' | 'saveStoryPack'>>

export interface AccountStoryOptions {
  storyId: string
  /** The account's workspace uid, or null while none is known. */
  uid: () => string | null
  stories: EditorStories
  openBlock: (content: unknown) => Promise<DocJSON>
  setIndicator: (state: SaveIndicatorState) => void
  openChapterId: () => string | null
  /** Reload a chapter through the chapter loader. */
  reloadChapter: (segmentId: string) => Promise<void> | void
  /** Wait for the in-flight save (the pipeline's `saveBarrier`). */
  saveBarrier: () => Promise<void>
  /** For tests: the draft cache of a story, the engine's database, the clock. */
  draftCache?: (uid: string, storyId: string) => StoryDraftCache
  openDb?: () => Promise<PackDb>
  now?: () => number
}

export interface AccountStory {
  /** The draft cache shows its offline copy; saves wait in its queue. */
  offline: ComputedRef<boolean>
  hasPending: ComputedRef<boolean>
  /** The conflict-copy message while it shows. */
  conflictMessage: Ref<string | null>
  storyPackLoaded: Ref<boolean>
  openStory(uid: string): Promise<Story | null>
  loadChapter(segmentId: string): Promise<LoadedChapter>
  saverFor(segmentId: string): ChapterSaver
  /** Proof marks on the engine's copy of a chapter, uploaded as its pack (never queued). */
  proofOps: ProofOps
  /** Keep a confirmed chapter pack in the draft cache. */
  cacheSegment(segmentId: string, state: { pack: ChapterPack; manifestId: string; counter: number }): Promise<void>
  evictChapter(segmentId: string): Promise<void>
  hydrateAccountBase(segmentId: string): Promise<{ manifestId: string; counter: number }>
  setPhase(status: string): Promise<void>
  replayOfflineSaves(): Promise<void>
  /** Keep the story record in the draft cache (after a change of its details). */
  cacheStory(story: Story): Promise<void>
  /** Rewrites the draft cache's copy of the story after its packs were rewritten from `oldKey` to `newKey`. */
  resealCache(oldKey: CryptoKey | null, newKey: CryptoKey | null, encryption: unknown): Promise<void>
  /** Drops the pack engine and builds it again from the story pack (after the packs were rewritten). */
  rebuildEngine(status: string): Promise<void>
  start(): void
  stop(): Promise<void>
}

/** The engine's operations, one at a time. */
function serialEngine(engine: PackEngine): PackEngine {
  let tail: Promise<unknown> = Promise.resolve()
  const run = <T>(task: () => Promise<T>): Promise<T> => {
    const result = tail.then(task, task)
    tail = result.then(
      () => undefined,
      () => undefined,
    )
    return result
  }
  const wrapped = {} as PackEngine
  for (const key of Object.keys(engine) as (keyof PackEngine)[]) {
    const member = engine[key] as (...args: unknown[]) => unknown
    ;(wrapped as unknown as Record<string, unknown>)[key] =
      key === 'setStoryPackCounter' ? member : (...args: unknown[]) => run(() => member(...args) as Promise<unknown>)
  }
  return wrapped
}

export function useAccountStory(options: AccountStoryOptions): AccountStory {
  const { storyId } = options
  const conflictMessage = ref<string | null>(null)
  const storyPackLoaded = ref(false)
  const cache = shallowRef<StoryDraftCache | null>(null)
  const offline = computed(() => cache.value?.offline.value ?? false)
  const hasPending = computed(() => cache.value?.hasPending.value ?? false)
  let cacheUid: string | null = null
  let engine: PackEngine | null = null
  let storyCached: Promise<void> = Promise.resolve()
  let conflictTimer: ReturnType<typeof setTimeout> | null = null
  let started = false

  const ops = (): AccountStoryOperations => {
    const s = options.stories
    if (!s.fetchChapterPack || !s.saveChapterPack || !s.fetchStoryPack || !s.saveStoryPack) throw new Error(NO_PACK_OPERATIONS_MESSAGE)
    return s as AccountStoryOperations
  }

  function requireUid(): string {
    const uid = options.uid()
    if (!uid) throw new Error('no account is signed in')
    return uid
  }

  function draft(): StoryDraftCache {
    const uid = requireUid()
    if (!cache.value || cacheUid !== uid) {
      const made = (options.draftCache ?? ((u, id) => useStoryDraftCache(u, id)))(uid, storyId)
      cache.value = made
      cacheUid = uid
    }
    return cache.value
  }

  function packEngine(): PackEngine {
    engine ??= serialEngine(createPackEngine({ openDb: options.openDb ?? openMemoryPackDb, now: options.now }))
    return engine
  }

  async function setPhase(status: string): Promise<void> {
    await packEngine().setPhase(status)
  }

  async function loadStoryPackIntoEngine(status: string): Promise<void> {
    try {
      const answer = await ops().fetchStoryPack(requireUid(), storyId)
      await packEngine().loadStoryPack(answer.pack ? { ...answer.pack, counter: answer.counter } : null)
      storyPackLoaded.value = true
    } catch (error) {
      console.error(STORY_PACK_LOAD_FAILED, error)
    }
    await setPhase(status)
  }

  async function openStory(uid: string): Promise<Story | null> {
    const d = draft()
    try {
      const story = await ops().fetchStory(uid, storyId)
      storyCached = d.cacheStory(story)
      await loadStoryPackIntoEngine(story.status)
      void storyCached
        .then(() => d.prefetchMissing(story.segment_order ?? [], (id) => ops().fetchChapterPack(uid, storyId, id)))
        .catch((error: unknown) => console.warn('prefetching chapters failed:', error))
      return story
    } catch (error) {
      if (!isNetworkError(error)) {
        console.error('story could not be opened:', error)
        // Only a story that is not there is "none"; any other failure is the screen's to show.
        if (isStoryNotFound(error)) return null
        throw error
      }
      const cached = await d.loadFallback()
      if (!cached) throw error
      await setPhase(cached.status)
      return cached
    }
  }

  const uploads = (uid: string) => ({
    chapter: (segmentId: string, upload: { pack: ChapterPack; base: { manifestId: string; counter: number }; word_count: number }) =>
      ops().saveChapterPack(uid, storyId, segmentId, upload),
    story: (upload: Parameters<AccountStoryOperations['saveStoryPack']>[2]) => ops().saveStoryPack(uid, storyId, upload),
    fetch: (segmentId: string) => ops().fetchChapterPack(uid, storyId, segmentId),
    isProtected: async () => isProtectedStory(await ops().fetchStory(uid, storyId)),
  })

  function replayQueue(): Promise<ReplayOutcome> {
    const uid = options.uid()
    if (!uid) return Promise.resolve('drained')
    const up = uploads(uid)
    return draft().replayPending(up.chapter, up.story, up.fetch, up.isProtected)
  }

  function showConflictCopy(message = CONFLICT_COPY_MESSAGE): void {
    conflictMessage.value = message
    if (conflictTimer) clearTimeout(conflictTimer)
    conflictTimer = setTimeout(() => {
      conflictMessage.value = null
      conflictTimer = null
    }, CONFLICT_MESSAGE_MS)
  }

  async function reloadOpenChapter(): Promise<void> {
    if (!engine) return
    await options.saveBarrier()
    const open = options.openChapterId()
    if (!open) return
    await engine.evictChapter(open)
    await options.reloadChapter(open)
  }

  async function replayOfflineSaves(): Promise<void> {
    if (!options.uid()) return
    const had = draft().hasPending.value
    const outcome = await replayQueue()
    if (outcome === 'conflict') {
      options.setIndicator('error')
      await reloadOpenChapter()
    } else if (outcome === 'conflicts-preserved') {
      showConflictCopy()
      options.setIndicator('saved')
      await reloadOpenChapter()
    } else if (outcome === 'drained' && had) {
      options.setIndicator('saved')
    }
  }

  const startReplay = () => {
    replayOfflineSaves().catch((error: unknown) => console.error('replaying offline saves failed:', error))
  }

  async function loadChapter(segmentId: string): Promise<LoadedChapter> {
    const uid = requireUid()
    const d = draft()
    if (d.hasPending.value) {
      const outcome = await replayQueue()
      if (outcome === 'conflicts-preserved') showConflictCopy()
    }
    let state: { pack: ChapterPack; manifestId: string; counter: number }
    let fetched = true
    try {
      state = await ops().fetchChapterPack(uid, storyId, segmentId)
    } catch (error) {
      if (!isNetworkError(error)) throw error
      const cached = await d.segmentFallback(segmentId)
      if (!cached) throw error
      state = cached
      fetched = false
    }
    const e = packEngine()
    await e.loadChapter(segmentId, state.pack)
    if (fetched) await storyCached.then(() => d.cacheSegment(segmentId, state))
    return openDeviceChapter(await e.getChapterDoc(segmentId), options.openBlock)
  }

  function saveContext(): AccountSaveContext {
    const uid = requireUid()
    const d = draft()
    const up = uploads(uid)
    return {
      packVorls: packEngine,
      saveChapterPack: up.chapter,
      saveStoryPack: up.story,
      fetchStoryPack: () => ops().fetchStoryPack(uid, storyId),
      fetchChapterPack: up.fetch,
      onConflictKept: () => showConflictCopy(CONFLICT_KEPT_MESSAGE),
      now: options.now,
      isStoryProtected: up.isProtected,
      cacheSegment: (segmentId, state) => d.cacheSegment(segmentId, state),
      queueSave: (segmentId, save) => d.queueSave(segmentId, save),
      queueStoryPackSave: (save) => d.queueStoryPackSave(save),
      onBackOnline: startReplay,
      isStoryPackLoaded: () => storyPackLoaded.value,
      reportError: () => options.setIndicator('error'),
      isNetworkError,
      activeCounter,
      hasPending: () => d.hasPending.value,
      replayBeforeUpload: async () => {
        const outcome = await replayQueue()
        if (outcome === 'conflicts-preserved') showConflictCopy()
        return outcome
      },
    }
  }

  const proofOps = createAccountProofOps({
    engine: () => engine,
    saveChapterPack: (segmentId, upload) => ops().saveChapterPack(requireUid(), storyId, segmentId, upload),
  })

  function onOnline(): void {
    startReplay()
  }

  return {
    offline,
    hasPending,
    conflictMessage,
    storyPackLoaded,
    openStory,
    loadChapter,
    saverFor: (segmentId) => createAccountSaver(segmentId, saveContext()),
    proofOps,
    cacheSegment: async (segmentId, state) => {
      if (options.uid()) await storyCached.then(() => draft().cacheSegment(segmentId, state))
    },
    evictChapter: async (segmentId) => {
      if (engine) await engine.evictChapter(segmentId)
    },
    async hydrateAccountBase(segmentId) {
      const state = await ops().fetchChapterPack(requireUid(), storyId, segmentId)
      await packEngine().loadChapter(segmentId, state.pack)
      return { manifestId: state.manifestId, counter: state.counter }
    },
    async setPhase(status) {
      if (engine) await setPhase(status)
    },
    replayOfflineSaves,
    cacheStory: async (story) => {
      if (options.uid()) await draft().cacheStory(story)
    },
    async resealCache(oldKey, newKey, encryption) {
      const uid = options.uid()
      if (!uid) return
      await draft().rewrite((record) => resealDraftRecord(record, oldKey, newKey, encryption, (id) => ops().fetchChapterPack(uid, storyId, id)))
      await resealCachedListEntry(getDraftCache(), uid, storyId, oldKey, newKey, encryption)
    },
    async rebuildEngine(status) {
      await options.saveBarrier()
      const held = engine
      engine = null
      storyPackLoaded.value = false
      if (held) await held.close().catch(() => undefined)
      if (options.uid()) await loadStoryPackIntoEngine(status)
    },
    start() {
      if (started) return
      started = true
      window.addEventListener('online', onOnline)
    },
    async stop() {
      if (started) window.removeEventListener('online', onOnline)
      started = false
      if (conflictTimer) clearTimeout(conflictTimer)
      conflictTimer = null
      // The save flushed on the way out still needs the engine.
      await options.saveBarrier()
      const held = engine
      engine = null
      if (held) await held.close().catch(() => undefined)
    },
  }
}
