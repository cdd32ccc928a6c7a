// Rewriting a story's stored content from an old key to a new one (null: readable),
// when protection is turned on or removed. A device story's file is rewritten in one
// transaction; an account story pack by pack: every chapter pack (binned chapters
// too), the plan texts, the story pack, the book details and the comment threads.
// Every pack is uploaded with its save counter moved on, changed or not (a story with
// no story pack gets an empty one), so a device still on the old base cannot
// overwrite what was resealed. Values already in their new form are left alone, so a
// failed rewrite is finished by running it again with the same keys.
// Given the key record the story ends with, a device story stores it in the
// rewrite's transaction; an account story is marked unfinished on the web API first.
import type { ChapterPack, EncryptionMeta, ResealRecord, StoryPack } from '../../story-db/index'
import { emptyStoryPack, isRecord } from '../../story-db/index'
import type { ChapterPackResult, ChapterPackState, ChapterPackUpload, StoryPackResult, StoryPackUpload } from '../sync/account-stories'
import type { Segment, Story } from '../sync/story-records'
import { LOCAL_UID } from '../sync/workspace'
import type { ResealCounts, StoredValueResealer } from '../../story-db/index'
import { keyResealer, resealBookMetaValue, resealContentValue, resealTextValue } from './stored-values'
import { markUnfinished } from './unfinished'

export interface RewriteRequests {
  resealDeviceStory(
    uid: string,
    storyId: string,
    resealer: StoredValueResealer,
    onProgress?: (done: number, total: number) => void,
    record?: ResealRecord,
  ): Promise<ResealCounts>
  fetchStory(uid: string, storyId: string): Promise<Story>
  fetchChapterPack(uid: string, storyId: string, segmentId: string): Promise<ChapterPackState>
  saveChapterPack(uid: string, storyId: string, segmentId: string, upload: ChapterPackUpload): Promise<ChapterPackResult>
  fetchStoryPack(uid: string, storyId: string): Promise<{ pack: StoryPack | null; counter: number }>
  saveStoryPack(uid: string, storyId: string, upload: StoryPackUpload): Promise<StoryPackResult>
  saveSegmentMeta(uid: string, storyId: string, segmentId: string, fields: Record<string, unknown>): Promise<unknown>
  saveStoryMeta(uid: string, storyId: string, patch: Record<string, unknown>): Promise<unknown>
  /** Every comment thread of the story from one key to another; answers how many were rewritten. */
  resealComments(uid: string, storyId: string, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<number>
  saveEncryption(uid: string, storyId: string, encryption: EncryptionMeta | null): Promise<unknown>
}

export interface RewriteOptions {
  uid: string
  story: Story
  oldKey: CryptoKey | null
  newKey: CryptoKey | null
  /**
   * The key record the story holds once the rewrite is done (null: none). A device
   * story stores it with the rewrite; an account story is first marked unfinished
   * (the caller stores this record when the rewrite has succeeded).
   */
  encryption?: EncryptionMeta | null
  /** 0 to 100. */
  onProgress?: (percent: number) => void
}

const PLAN_TEXTS = ['synopsis', 'notes'] as const

/** The plan text of a pack (JSON of the plan members) with its synopsis and notes resealed. */
export async function resealPlanText(plan: string, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<string> {
  let parsed: unknown
  try {
    parsed = JSON.parse(plan)
  } catch {
    return plan
  }
  if (!isRecord(parsed)) return plan
  const out: Record<string, unknown> = { ...parsed }
  let changed = false
  for (const key of PLAN_TEXTS) {
    if (out[key] === undefined || out[key] === null) continue
    const next = await resealTextValue(out[key], oldKey, newKey)
    if (next !== out[key]) {
      out[key] = next
      changed = true
    }
  }
  return changed ? JSON.stringify(out) : plan
}

/**
 * One chapter pack resealed and uploaded on its fetched base, its active counter moved
 * on even when nothing changed; answers whether a value was rewritten.
 */
export async function resealAccountChapterPack(
  requests: RewriteRequests,
  uid: string,
  storyId: string,
  segment: Segment,
  oldKey: CryptoKey | null,
  newKey: CryptoKey | null,
): Promise<boolean> {
  const state = await requests.fetchChapterPack(uid, storyId, segment.id)
  let changed = false
  const revisions = await Promise.all(
    state.pack.revisions.map(async (r) => {
      const content = await resealContentValue(r.content, oldKey, newKey)
      if (content === r.content) return r
      changed = true
      return { ...r, content: content as typeof r.content }
    }),
  )
  const pack: ChapterPack = { ...state.pack, revisions }
  if (typeof state.pack.plan === 'string') {
    pack.plan = await resealPlanText(state.pack.plan, oldKey, newKey)
    if (pack.plan !== state.pack.plan) changed = true
  }
  pack.manifests = state.pack.manifests.map((m) => (m.id === state.manifestId ? { ...m, save_counter: state.counter + 1 } : m))
  const answer = await requests.saveChapterPack(uid, storyId, segment.id, {
    pack,
    base: { manifestId: state.manifestId, counter: state.counter },
    word_count: Number(segment.word_count) || 0,
  })
  if (!answer.ok) throw new Error('resealAccountChapterPack: save conflict on segment ' + segment.id)
  return changed
}

/**
 * The story pack (cut passages and their notes) resealed, its counter moved on even when
 * nothing changed (an empty one when the story has none); answers whether a value was rewritten.
 */
export async function resealAccountStoryPack(
  requests: RewriteRequests,
  uid: string,
  storyId: string,
  oldKey: CryptoKey | null,
  newKey: CryptoKey | null,
): Promise<boolean> {
  const fetched = await requests.fetchStoryPack(uid, storyId)
  const source = fetched.pack ?? emptyStoryPack(fetched.counter)
  let changed = false
  const revisions = await Promise.all(
    source.revisions.map(async (r) => {
      const content = await resealContentValue(r.content, oldKey, newKey)
      if (content === r.content) return r
      changed = true
      return { ...r, content: content as typeof r.content }
    }),
  )
  const cuts = await Promise.all(
    source.cuts.map(async (c) => {
      if (c.note === null || c.note === undefined) return c
      const note = await resealTextValue(c.note, oldKey, newKey)
      if (note === c.note) return c
      changed = true
      return { ...c, note }
    }),
  )
  const pack: StoryPack = { ...source, revisions, cuts, counter: fetched.counter + 1 }
  const answer = await requests.saveStoryPack(uid, storyId, { pack, base: { counter: fetched.counter } })
  if (!answer.ok) throw new Error('resealAccountStoryPack: save conflict')
  return changed
}

async function rewriteAccountStory(requests: RewriteRequests, options: RewriteOptions): Promise<void> {
  const { uid, oldKey, newKey, onProgress } = options
  const storyId = options.story.id
  // The server's record: binned chapters and plan texts as they are stored now.
  const story = await requests.fetchStory(uid, storyId)
  const segments = [...(story.segments ?? []), ...(story.deleted ?? [])]
  const steps = segments.length + 2
  let done = 0
  const step = () => onProgress?.(Math.round((++done / steps) * 100))
  for (const segment of segments) {
    await resealAccountChapterPack(requests, uid, storyId, segment, oldKey, newKey)
    const fields: Record<string, unknown> = {}
    for (const key of PLAN_TEXTS) {
      const value = segment[key]
      if (value === undefined || value === null) continue
      const next = await resealTextValue(value, oldKey, newKey)
      if (next !== value) fields[key] = next
    }
    if (Object.keys(fields).length > 0) await requests.saveSegmentMeta(uid, storyId, segment.id, fields)
    step()
  }
  await resealAccountStoryPack(requests, uid, storyId, oldKey, newKey)
  if (story.book_meta !== null && story.book_meta !== undefined) {
    const next = await resealBookMetaValue(story.book_meta, oldKey, newKey)
    if (next !== story.book_meta) await requests.saveStoryMeta(uid, storyId, { book_meta: next })
  }
  step()
  await requests.resealComments(uid, storyId, oldKey, newKey)
  step()
}

/** The key record that marks the rewrite unfinished: the new one when sealing, the old one when opening. */
function unfinishedRecord(options: RewriteOptions): EncryptionMeta | null {
  if (options.encryption === undefined) return null
  if (options.newKey) return options.encryption ? markUnfinished(options.encryption, 'seal') : null
  const current = options.story.encryption as EncryptionMeta | null | undefined
  return current ? markUnfinished(current, 'open') : null
}

/** Rewrites every stored value of the story from `oldKey` to `newKey`. */
export async function rewriteStoryContent(requests: RewriteRequests, options: RewriteOptions): Promise<void> {
  const { uid, story, oldKey, newKey, onProgress } = options
  onProgress?.(0)
  if (uid === LOCAL_UID) {
    const record = options.encryption === undefined ? undefined : { encryption: options.encryption }
    await requests.resealDeviceStory(
      uid,
      story.id,
      keyResealer(oldKey, newKey),
      (n, total) => onProgress?.(Math.round((n / Math.max(1, total)) * 100)),
      record,
    )
    onProgress?.(100)
    return
  }
  const marked = unfinishedRecord(options)
  if (marked) await requests.saveEncryption(uid, story.id, marked)
  await rewriteAccountStory(requests, options)
}
