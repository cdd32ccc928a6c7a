// The per-story draft cache of the editor: its record in memory, written back
// whole after every change, the offline fallbacks, the queue of pending
// uploads and their replay.
//
// Invariants:
// 1. The record is read once (first member that needs it) and then lives in
//    memory; every change is written whole, writes run one at a time in call
//    order and each writes the record as it stands when it runs.
// 2. A queue member answers true only when the write really stored the entry; when it
//    answers false the record in memory no longer holds the entry either.
// 3. One replay per story runs at a time (per page); a replay asked for while
//    one runs waits for it and then replays what is left.
// 4. A replay drops exactly the entries it sent (by identity). An entry queued
//    for the same segment meanwhile stays; it moves onto the base just confirmed
//    only when what was sent was the older entry's own pack on that same base.
//    After a merge it keeps its base, meets the conflict and is merged in turn.
// 5. `hasPending` follows the record from its first read and at every save.
// 6. Chapter packs replay in queue order, all before the story pack; the
//    first failure stops the replay and keeps the order of what is left.
// 7. A conflict merge that would add readable text asks whether the story is
//    protected on the web API; a protected story refuses it, and like a failed
//    request that leaves the save queued ('still-offline').
import { ref } from 'vue'
import type { Ref } from 'vue'
import { activeCounter, mergeConflictPack, packWordCount, readableAdditions } from '../../story-db/index'
import type { ChapterPack, PackBase, StoryPack } from '../../story-db/index'
import type { ChapterPackResult, ChapterPackState, ChapterPackUpload, StoryPackResult, StoryPackUpload } from './account-stories'
import { coalescePending, DRAFT_CACHE_VERSION, getDraftCache } from './draft-cache'
import type { CachedChapter, DraftCache, DraftCacheStory, PendingSave } from './draft-cache'
import { createKeyedQueues, createSerialQueue } from '../serial-queue'
import type { Story } from './story-records'

const WARNING = 'draft cache unavailable:'

export type ReplayOutcome = 'drained' | 'still-offline' | 'conflict' | 'conflicts-preserved'

export type UploadChapterPack = (segmentId: string, upload: ChapterPackUpload) => Promise<ChapterPackResult>
export type UploadStoryPack = (upload: StoryPackUpload) => Promise<StoryPackResult>
export type FetchChapterPack = (segmentId: string) => Promise<ChapterPackState>
/** Whether the story is protected on the web API. */
export type IsStoryProtected = () => Promise<boolean>

export interface StoryDraftCache {
  offline: Ref<boolean>
  hasPending: Ref<boolean>
  cacheStory(story: Story): Promise<void>
  cacheSegment(segmentId: string, state: CachedChapter): Promise<void>
  loadFallback(): Promise<Story | null>
  segmentFallback(segmentId: string): Promise<CachedChapter | null>
  queueSave(segmentId: string, save: { pack: ChapterPack; base: PackBase; word_count: number }): Promise<boolean>
  queueStoryPackSave(save: { pack: StoryPack; base: { counter: number } }): Promise<boolean>
  prefetchMissing(segmentIds: string[], fetch: FetchChapterPack): Promise<void>
  /**
   * Changes the whole record (after the story's stored values were rewritten) and
   * writes it; a failure to change or store it fails the call.
   */
  rewrite(change: (record: DraftCacheStory) => Promise<void>): Promise<void>
  replayPending(
    upload: UploadChapterPack,
    uploadStory?: UploadStoryPack | null,
    fetchServer?: FetchChapterPack | null,
    isProtected?: IsStoryProtected | null,
  ): Promise<ReplayOutcome>
}

export interface StoryDraftCacheOptions {
  /** The cache to use (default: the page's). */
  cache?: DraftCache | null
  now?: () => number
}

const replays = createKeyedQueues()

const sameBase = (a: PackBase, b: PackBase) => a.manifestId === b.manifestId && a.counter === b.counter

/** The editor's cache of one account story; an empty user id (a guest) answers every fallback. */
export function useStoryDraftCache(uid: string, storyId: string, options: StoryDraftCacheOptions = {}): StoryDraftCache {
  const cache = options.cache === undefined ? getDraftCache() : options.cache
  const now = options.now ?? (() => Date.now())
  const offline = ref(false)
  const hasPending = ref(false)
  const writes = createSerialQueue()
  let loading: Promise<DraftCacheStory | null> | null = null
  let record: DraftCacheStory | null = null

  const usable = () => !!cache && uid !== ''

  function load(): Promise<DraftCacheStory | null> {
    if (!usable()) return Promise.resolve(null)
    if (!loading) {
      loading = cache!.readStory(uid, storyId).then((r) => {
        record = r
        // Saves queued by an earlier page count as waiting from the first read on.
        if (r) hasPending.value = r.pending.length > 0 || r.pending_story_pack !== null
        return r
      })
      loading.catch(() => (loading = null))
    }
    return loading
  }

  function save(): Promise<void> {
    const current = record
    if (!current) return Promise.resolve()
    current.cached_at = now()
    hasPending.value = current.pending.length > 0 || current.pending_story_pack !== null
    return writes(() => cache!.writeStory(uid, storyId, record ?? current))
  }

  async function guarded<T>(fallback: T, body: () => Promise<T>): Promise<T> {
    try {
      return await body()
    } catch (err) {
      console.warn(WARNING, err)
      return fallback
    }
  }

  async function replay(
    upload: UploadChapterPack,
    uploadStory?: UploadStoryPack | null,
    fetchServer?: FetchChapterPack | null,
    isProtected?: IsStoryProtected | null,
  ): Promise<ReplayOutcome> {
    const r = await load()
    if (!r) return 'drained'
    if (r.pending.length === 0 && !r.pending_story_pack) {
      offline.value = false
      return 'drained'
    }
    // The outcome stands even when the final write fails: the uploads happened.
    const finish = async (outcome: ReplayOutcome) => {
      await save().catch((err) => console.warn(WARNING, err))
      return outcome
    }
    const sent = (entry: PendingSave, pack: ChapterPack, confirmed: PackBase) => {
      r.pending = r.pending.filter((p) => p !== entry)
      const newer = r.pending.find((p) => p.segment_id === entry.segment_id)
      if (newer) {
        // A newer pack holds the sent pack's text only when that pack was its own.
        if (pack === entry.pack && sameBase(newer.base, entry.base)) newer.base = confirmed
      } else {
        r.contents[entry.segment_id] = { pack, ...confirmed }
      }
    }
    let preserved = false
    for (const entry of [...r.pending]) {
      let result: ChapterPackResult
      try {
        result = await upload(entry.segment_id, { pack: entry.pack, base: entry.base, word_count: entry.word_count })
      } catch {
        return finish('still-offline')
      }
      if (result.ok) {
        sent(entry, entry.pack, { manifestId: result.manifestId ?? entry.base.manifestId, counter: result.counter ?? entry.base.counter })
        continue
      }
      if (!fetchServer) return finish('conflict')
      let server: ChapterPackState
      let merged: ChapterPack
      let again: ChapterPackResult
      try {
        server = await fetchServer(entry.segment_id)
        const sealed = !!isProtected && readableAdditions(server.pack.revisions, entry.pack.revisions).length > 0 && (await isProtected())
        merged = mergeConflictPack(server.pack, entry.pack, now(), undefined, sealed)
        again = await upload(entry.segment_id, {
          pack: merged,
          base: { manifestId: server.manifestId, counter: server.counter },
          word_count: packWordCount(merged),
        })
      } catch {
        return finish('still-offline')
      }
      if (!again.ok) return finish('conflict')
      sent(entry, merged, { manifestId: again.manifestId ?? server.manifestId, counter: again.counter ?? server.counter })
      preserved = true
    }
    const story = r.pending_story_pack
    if (story) {
      if (!uploadStory) return finish('still-offline')
      let result: StoryPackResult
      try {
        result = await uploadStory({ pack: story.pack, base: story.base })
      } catch {
        return finish('still-offline')
      }
      if (!result.ok) return finish('conflict')
      if (r.pending_story_pack === story) r.pending_story_pack = null
    }
    offline.value = false
    return finish(preserved ? 'conflicts-preserved' : 'drained')
  }

  return {
    offline,
    hasPending,

    cacheStory: (story) =>
      guarded(undefined, async () => {
        if (!usable()) return
        const r = await load()
        // In place: a running replay holds this very record.
        if (r) r.story = story
        else {
          record = { version: DRAFT_CACHE_VERSION, cached_at: now(), story, contents: {}, pending: [], pending_story_pack: null }
          loading = Promise.resolve(record)
        }
        await save()
      }),

    cacheSegment: (segmentId, state) =>
      guarded(undefined, async () => {
        const r = await load()
        if (!r) return
        r.contents[segmentId] = { pack: state.pack, manifestId: state.manifestId, counter: state.counter }
        await save()
      }),

    loadFallback: () =>
      guarded(null, async () => {
        const r = await load()
        if (!r) return null
        offline.value = true
        return r.story
      }),

    segmentFallback: (segmentId) =>
      guarded(null, async () => {
        const r = await load()
        if (!r) return null
        const pending = r.pending.find((p) => p.segment_id === segmentId)
        const found = pending ? { pack: pending.pack, ...activeCounter(pending.pack) } : (r.contents[segmentId] ?? null)
        if (found) offline.value = true
        return found
      }),

    queueSave: (segmentId, { pack, base, word_count }) =>
      guarded(false, async () => {
        const r = await load()
        if (!r) return false
        const before = { pending: r.pending, content: r.contents[segmentId] }
        const pending = coalescePending(r.pending, { segment_id: segmentId, pack, base, word_count, queued_at: now() })
        r.pending = pending
        r.contents[segmentId] = { pack, ...activeCounter(pack) }
        offline.value = true
        try {
          await save()
        } catch (err) {
          // Not stored: a later replay must not send what the writer was told failed.
          if (r.pending === pending) {
            r.pending = before.pending
            if (before.content) r.contents[segmentId] = before.content
            else delete r.contents[segmentId]
            hasPending.value = r.pending.length > 0 || r.pending_story_pack !== null
          }
          throw err
        }
        return true
      }),

    queueStoryPackSave: ({ pack, base }) =>
      guarded(false, async () => {
        const r = await load()
        if (!r) return false
        const before = r.pending_story_pack
        const entry = { pack, base, queued_at: now() }
        r.pending_story_pack = entry
        offline.value = true
        try {
          await save()
        } catch (err) {
          if (r.pending_story_pack === entry) {
            r.pending_story_pack = before
            hasPending.value = r.pending.length > 0 || r.pending_story_pack !== null
          }
          throw err
        }
        return true
      }),

    prefetchMissing: (segmentIds, fetch) =>
      guarded(undefined, async () => {
        const r = await load()
        if (!r) return
        for (const id of segmentIds) {
          if (r.contents[id] || r.pending.some((p) => p.segment_id === id)) continue
          const state = await fetch(id)
          r.contents[id] = { pack: state.pack, manifestId: state.manifestId, counter: state.counter }
          await save()
        }
      }),

    async rewrite(change) {
      const r = await load()
      if (!r) return
      // Not while a replay sends entries of this record.
      await (usable() ? replays(`${uid}\u0000${storyId}`, () => change(r)) : change(r))
      await save()
    },

    replayPending: (upload, uploadStory, fetchServer, isProtected) =>
      guarded<ReplayOutcome>('drained', () =>
        usable()
          ? replays(`${uid}\u0000${storyId}`, () => replay(upload, uploadStory, fetchServer, isProtected))
          : Promise.resolve('drained'),
      ),
  }
}
