// The draft cache's copy of a story after its stored values were rewritten: every
// cached chapter pack is replaced by the web API's rewritten one (or dropped when it
// cannot be fetched), and the saves still waiting to be sent, the waiting story pack
// and the cached story record are resealed where they are, so the writer's unsent
// words stay and no value is left in a form the web API no longer holds.
import type { ChapterPack, StoryPack } from '../../story-db/index'
import type { ChapterPackState } from '../sync/account-stories'
import type { DraftCache, DraftCacheStory } from '../sync/draft-cache'
import type { Segment } from '../sync/story-records'
import { resealBookMetaValue, resealContentValue, resealTextValue } from './stored-values'
import { resealPlanText } from './rewrite-story'

async function resealRevisions<T extends { content: unknown }>(revisions: T[], oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<T[]> {
  return Promise.all(revisions.map(async (r) => ({ ...r, content: (await resealContentValue(r.content, oldKey, newKey)) as T['content'] })))
}

async function resealChapterPack(pack: ChapterPack, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<ChapterPack> {
  const out: ChapterPack = { ...pack, revisions: await resealRevisions(pack.revisions, oldKey, newKey) }
  if (typeof pack.plan === 'string') out.plan = await resealPlanText(pack.plan, oldKey, newKey)
  return out
}

async function resealStoryPack(pack: StoryPack, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<StoryPack> {
  const cuts = await Promise.all(
    pack.cuts.map(async (c) => (c.note === null || c.note === undefined ? c : { ...c, note: await resealTextValue(c.note, oldKey, newKey) })),
  )
  return { ...pack, revisions: await resealRevisions(pack.revisions, oldKey, newKey), cuts }
}

async function resealSegment(segment: Segment, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<Segment> {
  const out = { ...segment }
  for (const key of ['synopsis', 'notes'] as const) {
    if (out[key] !== undefined && out[key] !== null) out[key] = (await resealTextValue(out[key], oldKey, newKey)) as never
  }
  return out
}

/** Rewrites `record` in place from `oldKey` to `newKey` (null: readable), the story record ending with `encryption`. */
export async function resealDraftRecord(
  record: DraftCacheStory,
  oldKey: CryptoKey | null,
  newKey: CryptoKey | null,
  encryption: unknown,
  fetchPack: (segmentId: string) => Promise<ChapterPackState>,
): Promise<void> {
  const contents: DraftCacheStory['contents'] = {}
  for (const id of Object.keys(record.contents)) {
    try {
      const state = await fetchPack(id)
      contents[id] = { pack: state.pack, manifestId: state.manifestId, counter: state.counter }
    } catch (error) {
      console.warn('a cached chapter was dropped after the protection change:', error)
    }
  }
  record.contents = contents
  record.pending = await Promise.all(record.pending.map(async (p) => ({ ...p, pack: await resealChapterPack(p.pack, oldKey, newKey) })))
  if (record.pending_story_pack) {
    record.pending_story_pack = { ...record.pending_story_pack, pack: await resealStoryPack(record.pending_story_pack.pack, oldKey, newKey) }
  }
  const story = { ...record.story, encryption }
  if (story.book_meta !== null && story.book_meta !== undefined) story.book_meta = await resealBookMetaValue(story.book_meta, oldKey, newKey)
  if (story.segments) story.segments = await Promise.all(story.segments.map((s) => resealSegment(s, oldKey, newKey)))
  if (story.deleted) story.deleted = await Promise.all(story.deleted.map((s) => resealSegment(s, oldKey, newKey)))
  record.story = story
}

/** The story's entry in the cached story list (its book details) rewritten the same way. */
export async function resealCachedListEntry(
  cache: DraftCache | null,
  uid: string,
  storyId: string,
  oldKey: CryptoKey | null,
  newKey: CryptoKey | null,
  encryption: unknown,
): Promise<void> {
  if (!cache || !uid) return
  const list = await cache.readStoryList(uid)
  const at = list?.stories.findIndex((s) => s.id === storyId) ?? -1
  if (!list || at < 0) return
  const entry = { ...list.stories[at], encryption }
  if (entry.book_meta !== null && entry.book_meta !== undefined) entry.book_meta = await resealBookMetaValue(entry.book_meta, oldKey, newKey)
  const stories = [...list.stories]
  stories[at] = entry
  await cache.writeStoryList(uid, { ...list, stories })
}
