// Comment threads' texts as the web API stores them (plain, or sealed with the story key)
// and as screens show them (plain). `resealStoryComments` is what protection changes call
// to rewrite every thread of a story from one key to another (null: plain text).
import { isSealedEnvelope } from '../../story-db/index'
import { openSealedText, sealText } from '../crypto/sealing'
import { fetchStory, listComments, updateComment } from '../story-api'
import type { Comment, CommentReply, Story } from '../sync/story-records'

/** A stored text opened: plain text unchanged, a sealed envelope opened with the first key that fits. */
export async function openCommentText(value: unknown, keys: (CryptoKey | null)[]): Promise<string> {
  if (typeof value === 'string') return value
  if (!isSealedEnvelope(value)) return ''
  let failure: unknown = null
  for (const key of keys) {
    try {
      return await openSealedText(value, key)
    } catch (error) {
      failure ??= error
    }
  }
  throw failure ?? new Error('no key to open the comment')
}

/** The text to store: sealed when a key is given, else the text itself. */
export async function sealCommentText(text: string, key: CryptoKey | null): Promise<unknown> {
  return key ? sealText(text, key) : text
}

/** The thread with its quote, body and every reply body opened. */
export async function openThread(thread: Comment, key: CryptoKey | null): Promise<Comment> {
  return openThreadWith(thread, [key])
}

async function openThreadWith(thread: Comment, keys: (CryptoKey | null)[]): Promise<Comment> {
  const replies = Array.isArray(thread.replies) ? thread.replies : []
  return {
    ...thread,
    body: await openCommentText(thread.body, keys),
    quote: await openCommentText(thread.quote, keys),
    replies: await Promise.all(replies.map(async (r): Promise<CommentReply> => ({ ...r, body: await openCommentText(r.body, keys) }))),
  }
}

/** The stored fields of an opened thread, sealed with `key` (plain without one). */
export async function sealThreadTexts(thread: Comment, key: CryptoKey | null): Promise<Pick<Comment, 'body' | 'quote' | 'replies'>> {
  return {
    body: await sealCommentText(String(thread.body), key),
    quote: await sealCommentText(String(thread.quote), key),
    replies: await Promise.all(thread.replies.map(async (r) => ({ ...r, body: await sealCommentText(String(r.body), key) }))),
  }
}

export interface CommentRequests {
  fetchStory(uid: string, storyId: string): Promise<Story>
  listComments(uid: string, storyId: string, segmentId: string): Promise<Comment[]>
  updateComment(uid: string, storyId: string, commentId: string, fields: Record<string, unknown>): Promise<unknown>
}

const isPlain = (thread: Comment) =>
  typeof thread.body === 'string' && typeof thread.quote === 'string' && (thread.replies ?? []).every((r) => typeof r.body === 'string')

/**
 * Rewrites every thread of the story, binned chapters included, from `fromKey` to `toKey`
 * (null: plain text) and answers how many were rewritten. A thread that a failed earlier
 * run already sealed with `toKey` opens with it, so a retry with the same keys completes.
 */
export async function resealStoryComments(
  uid: string,
  storyId: string,
  fromKey: CryptoKey | null,
  toKey: CryptoKey | null,
  requests: CommentRequests = { fetchStory, listComments, updateComment },
): Promise<number> {
  const story = await requests.fetchStory(uid, storyId)
  const segmentIds = new Set<string>([
    ...(story.segment_order ?? []),
    ...(story.segments ?? []).map((s) => s.id),
    ...(story.deleted ?? []).map((s) => s.id),
  ])
  let rewritten = 0
  for (const segmentId of segmentIds) {
    const threads = await requests.listComments(uid, storyId, segmentId)
    for (const thread of threads) {
      if (toKey === null && isPlain(thread)) continue
      const opened = await openThreadWith(thread, [fromKey, toKey])
      await requests.updateComment(uid, storyId, thread.id, await sealThreadTexts(opened, toKey))
      rewritten++
    }
  }
  return rewritten
}
