// The account saver: a chapter edit applied to the chapter's pack in the screen's pack
// engine, then uploaded on its base (after a cut, the story pack first). With no answer
// from the web API the packs go to the draft cache's queue.
//
// Invariants:
// 1. A new upload never overtakes saves still queued on this device: a non-empty queue is
//    replayed first, and while it cannot drain the new save is queued behind it.
// 2. "Offline" is answered only when the draft cache stored every pack of the save; a
//    failed cache write is a failure.
// 3. A refused story pack is retried once, on the server's counter and with the server's
//    cuts merged into the engine's, so the cuts of both sides are kept.
// 4. A story protected meanwhile takes no readable cut: the merge is refused and the save
//    fails (the editor keeps its text).
// 5. A save that throws or is refused leaves the engine's copy (and its cuts) as before the
//    edit, so the next save, made on the same base, carries the whole edit again.
// 6. A chapter refused with 409 answers not ok (the chapter reloads) only once the writer's
//    version is kept: merged as a conflict copy on the server's base, or queued for the
//    replay, which merges it. Until then the save fails and the editor keeps its text.
import { emptyStoryPack, mergeConflictPack, packWordCount, readableAdditions, STORY_PACK_UNSEALED_MESSAGE } from '../../story-db/index'
import type { ChapterPack, PackBase, PackEngine, StoryPack } from '../../story-db/index'
import type { ChapterPackResult, ChapterPackState, ReplayOutcome, StoryPackResult } from '../../storage/index'
import type { ChapterSaver, ChapterSaveResult } from './savers'

export interface AccountSaveContext {
  /** The screen's pack engine (made on first use). */
  packVorls: () => PackEngine
  saveChapterPack: (segmentId: string, upload: { pack: ChapterPack; base: PackBase; word_count: number }) => Promise<ChapterPackResult>
  saveStoryPack: (upload: { pack: StoryPack; base: { counter: number } }) => Promise<StoryPackResult>
  fetchStoryPack: () => Promise<{ pack: StoryPack | null; counter: number }>
  /** The server's copy of a chapter (after a refused upload). */
  fetchChapterPack: (segmentId: string) => Promise<ChapterPackState>
  /** The writer's version was kept as a conflict copy after a refused upload. */
  onConflictKept?: () => void
  now?: () => number
  cacheSegment: (segmentId: string, state: { pack: ChapterPack; manifestId: string; counter: number }) => Promise<void>
  queueSave: (segmentId: string, save: { pack: ChapterPack; base: PackBase; word_count: number }) => Promise<boolean>
  queueStoryPackSave: (save: { pack: StoryPack; base: { counter: number } }) => Promise<boolean>
  /** Start `replayOfflineSaves` without waiting for it. */
  onBackOnline: () => void
  isStoryPackLoaded: () => boolean
  reportError: () => void
  isNetworkError: (error: unknown) => boolean
  activeCounter: (pack: ChapterPack) => PackBase
  /** Saves waiting in the draft cache's queue. */
  hasPending?: () => boolean
  /** Replays the queue for an upload about to start (no reload of the open chapter). */
  replayBeforeUpload?: () => Promise<ReplayOutcome>
  /** Whether the story is protected on the web API; asked only before a merge that adds readable cuts. */
  isStoryProtected?: () => Promise<boolean>
}

export const NO_STORY_PACK_SAVE_MESSAGE = 'story pack: cutOccurred but no story pack was ever loaded — refusing to save'
export const NO_STORY_PACK_QUEUE_MESSAGE = 'story pack: cutOccurred offline but no story pack was ever loaded — refusing to queue'
export const NOT_QUEUED_MESSAGE = 'Offline, and this device could not keep the save'
export const CONFLICT_NOT_KEPT_MESSAGE = 'the chapter changed elsewhere and this version could not be kept as a conflict copy yet'

/** True when the story pack is on the web API; a network failure is passed on. */
export async function saveStoryPackWithRetry(ctx: AccountSaveContext, retry = false): Promise<boolean> {
  if (!ctx.isStoryPackLoaded()) {
    console.error(NO_STORY_PACK_SAVE_MESSAGE)
    ctx.reportError()
    return false
  }
  const engine = ctx.packVorls()
  const pack = await engine.repackStoryPack()
  const c = pack.counter
  const answer = await ctx.saveStoryPack({ pack: { ...pack, counter: c + 1 }, base: { counter: c } })
  if (answer.ok) {
    engine.setStoryPackCounter(answer.counter)
    return true
  }
  if (retry) {
    ctx.reportError()
    return false
  }
  let server: { pack: StoryPack | null; counter: number }
  try {
    server = await ctx.fetchStoryPack()
  } catch (error) {
    if (ctx.isNetworkError(error)) throw error
    // Without the server's cuts a retry would overwrite them.
    console.error('story pack: the server copy could not be read after a conflict:', error)
    ctx.reportError()
    return false
  }
  const theirs = server.pack ? { ...server.pack, counter: server.counter } : emptyStoryPack(server.counter)
  let sealed = false
  const isProtected = ctx.isStoryProtected
  if (isProtected && readableAdditions(theirs.revisions, pack.revisions).length > 0) {
    try {
      sealed = await isProtected()
    } catch (error) {
      if (ctx.isNetworkError(error)) throw error
      // Without the answer a readable cut could land in a protected story.
      console.error('story pack: whether the story is protected could not be read after a conflict:', error)
      ctx.reportError()
      return false
    }
  }
  try {
    await engine.mergeStoryPack(theirs, sealed)
  } catch (error) {
    if (!(error instanceof Error) || error.message !== STORY_PACK_UNSEALED_MESSAGE) throw error
    console.error(error.message)
    ctx.reportError()
    return false
  }
  return saveStoryPackWithRetry(ctx, true)
}

/** The account saver of one segment. */
export function createAccountSaver(segmentId: string, ctx: AccountSaveContext): ChapterSaver {
  async function queue(upload: { pack: ChapterPack; base: PackBase; word_count: number }, cutOccurred: boolean): Promise<ChapterSaveResult> {
    if (cutOccurred && !ctx.isStoryPackLoaded()) {
      console.error(NO_STORY_PACK_QUEUE_MESSAGE)
      return { ok: false }
    }
    if (!(await ctx.queueSave(segmentId, upload))) throw new Error(NOT_QUEUED_MESSAGE)
    if (cutOccurred) {
      const story = await ctx.packVorls().repackStoryPack()
      const stored = await ctx.queueStoryPackSave({ pack: { ...story, counter: story.counter + 1 }, base: { counter: story.counter } })
      if (!stored) throw new Error(NOT_QUEUED_MESSAGE)
    }
    const active = ctx.activeCounter(upload.pack)
    return { ok: true, manifestId: active.manifestId, counter: active.counter, offline: true }
  }

  /** A refused chapter: the writer's version kept as a conflict copy on the server's base. */
  async function keepConflictCopy(upload: { pack: ChapterPack; base: PackBase; word_count: number }): Promise<ChapterSaveResult> {
    let server: ChapterPackState
    let again: ChapterPackResult
    try {
      server = await ctx.fetchChapterPack(segmentId)
      const added = readableAdditions(server.pack.revisions, upload.pack.revisions).length > 0
      const sealed = added && ctx.isStoryProtected ? await ctx.isStoryProtected() : false
      const merged = mergeConflictPack(server.pack, upload.pack, (ctx.now ?? Date.now)(), undefined, sealed)
      again = await ctx.saveChapterPack(segmentId, { pack: merged, base: { manifestId: server.manifestId, counter: server.counter }, word_count: packWordCount(merged) })
      if (again.ok) await ctx.cacheSegment(segmentId, { pack: merged, manifestId: again.manifestId, counter: again.counter })
    } catch (error) {
      if (!ctx.isNetworkError(error)) throw error
      // The replay meets the server's copy and merges, as for any offline save.
      const queued = await queue(upload, false)
      if (queued.ok) ctx.onConflictKept?.()
      return queued.ok ? { ok: false } : queued
    }
    if (!again.ok) throw new Error(CONFLICT_NOT_KEPT_MESSAGE)
    ctx.onConflictKept?.()
    return { ok: false }
  }

  async function send(
    upload: { pack: ChapterPack; base: PackBase; word_count: number },
    cutOccurred: boolean,
    replayed: ReplayOutcome | null,
  ): Promise<ChapterSaveResult> {
    // Still offline, or the server moved on under a queued save: this save goes behind it.
    if (replayed === 'still-offline') return queue(upload, cutOccurred)
    if (replayed === 'conflicts-preserved') {
      const queued = await queue(upload, cutOccurred)
      if (queued.ok) ctx.onBackOnline()
      return queued
    }
    try {
      if (cutOccurred && !(await saveStoryPackWithRetry(ctx))) return { ok: false }
      const answer = await ctx.saveChapterPack(segmentId, upload)
      if (!answer.ok) return keepConflictCopy(upload)
      await ctx.cacheSegment(segmentId, { pack: upload.pack, manifestId: answer.manifestId, counter: answer.counter })
      ctx.onBackOnline()
      return { ok: true, manifestId: answer.manifestId, counter: answer.counter }
    } catch (error) {
      if (!ctx.isNetworkError(error)) throw error
      return queue(upload, cutOccurred)
    }
  }

  return {
    async save(order, changed, baseManifestId, baseCounter, chapterWordCount) {
      let replayed: ReplayOutcome | null = null
      if (ctx.hasPending?.() && ctx.replayBeforeUpload) replayed = await ctx.replayBeforeUpload()

      const engine = ctx.packVorls()
      const before = await engine.checkpoint(segmentId)
      const { result, pack, cutOccurred } = await engine.applyEdit(segmentId, { order, changed, baseManifestId, baseCounter })
      if (!result.ok || !pack) return { ok: false }
      let answer: ChapterSaveResult
      try {
        answer = await send({ pack, base: { manifestId: baseManifestId, counter: baseCounter }, word_count: chapterWordCount }, cutOccurred, replayed)
      } catch (error) {
        await engine.restore(before)
        throw error
      }
      // Refused: a save of what was typed meanwhile still applies on the old base.
      if (!answer.ok) await engine.restore(before)
      return answer
    },
  }
}
