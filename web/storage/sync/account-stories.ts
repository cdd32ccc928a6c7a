// Every story request of the account workspace: stories, segments, chapter and
// story packs, export and import, comments and encryption, under /api/{uid}/.
// Ids inserted into paths and queries are URL-encoded.
import type { ApiClient } from './web-api-client'
import { activeCounter } from '../../story-db/index'
import type { ChapterPack, PackBase, StoryPack } from '../../story-db/index'
import type { Comment, Segment, Story } from './story-records'

const e = encodeURIComponent

/** Whole-story transfers (export, import) may take longer than one request's usual limit. */
export const TRANSFER_TIME_LIMIT_MS = 300_000

export interface ChapterPackState {
  pack: ChapterPack
  manifestId: string
  counter: number
}

export interface ChapterPackUpload {
  pack: ChapterPack
  base: PackBase
  word_count: number
}

export interface StoryPackUpload {
  pack: StoryPack
  base: { counter: number }
}

export type ChapterPackResult = { ok: true; manifestId: string; counter: number } | { ok: false; conflict: PackBase }
export type StoryPackResult = { ok: true; counter: number } | { ok: false; conflict: { counter: number } }

export interface NewComment {
  id: string
  segment_id: string
  body: unknown
  quote: unknown
}

const isInteger = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v)
const member = (v: unknown, key: string): unknown => (v !== null && typeof v === 'object' ? (v as Record<string, unknown>)[key] : undefined)

function chapterResult(answer: Awaited<ReturnType<ApiClient['apiFetchExpecting']>>, pack: ChapterPack): ChapterPackResult {
  if (answer.ok) {
    const manifestId = member(answer.body, 'manifestId')
    const counter = member(answer.body, 'counter')
    if (typeof manifestId === 'string' && manifestId !== '' && isInteger(counter)) return { ok: true, manifestId, counter }
    return { ok: true, ...activeCounter(pack) }
  }
  const conflict = member(answer.body, 'conflict')
  return { ok: false, conflict: conflict !== undefined && conflict !== null ? (conflict as PackBase) : activeCounter(pack) }
}

function storyPackResult(answer: Awaited<ReturnType<ApiClient['apiFetchExpecting']>>, pack: StoryPack): StoryPackResult {
  if (answer.ok) {
    const counter = member(answer.body, 'counter')
    return { ok: true, counter: isInteger(counter) ? counter : pack.counter }
  }
  const conflict = member(answer.body, 'conflict')
  return { ok: false, conflict: conflict !== undefined && conflict !== null ? (conflict as { counter: number }) : { counter: pack.counter } }
}

export function createAccountStories(client: ApiClient) {
  const get = <T>(uid: string, path: string) => client.userApiFetch<T>(uid, path, { method: 'GET' })
  const post = <T>(uid: string, path: string, body?: Record<string, unknown>) =>
    client.userApiFetch<T>(uid, path, body === undefined ? { method: 'POST' } : { method: 'POST', body })
  const story = (id: string) => `stories/${e(id)}`
  const segment = (id: string, segmentId: string) => `${story(id)}/segments/${e(segmentId)}`
  const comment = (id: string, commentId: string) => `${story(id)}/comments/${e(commentId)}`

  return {
    listStories: (uid: string) => get<Story[]>(uid, 'stories'),
    createStory: (uid: string, title: string) => post<Story>(uid, 'stories', { title }),
    fetchStory: (uid: string, id: string) => get<Story>(uid, story(id)),
    saveStoryMeta: (uid: string, id: string, patch: Record<string, unknown>) => post<unknown>(uid, story(id), patch),
    deleteStory: (uid: string, id: string) => post<unknown>(uid, `${story(id)}/delete`),
    addSegment: (uid: string, id: string, options: Record<string, unknown> = {}) => post<Segment>(uid, `${story(id)}/segments`, options),

    async fetchChapterPack(uid: string, id: string, segmentId: string): Promise<ChapterPackState> {
      const answer = await get<{ content: ChapterPack; manifest_id: string; save_counter: number }>(uid, segment(id, segmentId))
      return { pack: answer.content, manifestId: answer.manifest_id, counter: answer.save_counter }
    },

    async saveChapterPack(uid: string, id: string, segmentId: string, upload: ChapterPackUpload): Promise<ChapterPackResult> {
      const { pack, base, word_count } = upload
      const answer = await client.apiFetchExpecting(uid, `${segment(id, segmentId)}/pack`, [409], {
        method: 'POST',
        body: { pack, base, word_count },
      })
      return chapterResult(answer, pack)
    },

    fetchStoryPack: (uid: string, id: string) => get<{ pack: StoryPack | null; counter: number }>(uid, `${story(id)}/story-pack`),

    async saveStoryPack(uid: string, id: string, upload: StoryPackUpload): Promise<StoryPackResult> {
      const { pack, base } = upload
      const answer = await client.apiFetchExpecting(uid, `${story(id)}/story-pack`, [409], { method: 'POST', body: { pack, base } })
      return storyPackResult(answer, pack)
    },

    saveSegmentMeta: (uid: string, id: string, segmentId: string, fields: Record<string, unknown>) =>
      post<unknown>(uid, segment(id, segmentId), fields),
    deleteSegment: (uid: string, id: string, segmentId: string) => post<unknown>(uid, `${segment(id, segmentId)}/delete`),
    restoreSegment: (uid: string, id: string, segmentId: string) => post<unknown>(uid, `${segment(id, segmentId)}/restore`),
    purgeSegment: (uid: string, id: string, segmentId: string) => post<unknown>(uid, `${segment(id, segmentId)}/purge`),
    reorderSegments: (uid: string, id: string, order: string[]) => post<unknown>(uid, `${story(id)}/segments/reorder`, { order }),
    exportPortableStory: (uid: string, id: string) =>
      client.userApiFetch<unknown>(uid, `${story(id)}/export`, { method: 'GET', timeoutMs: TRANSFER_TIME_LIMIT_MS }),
    importPortableStory: (uid: string, bundle: unknown) =>
      client.userApiFetch<Story>(uid, 'stories/import', { method: 'POST', body: { bundle }, timeoutMs: TRANSFER_TIME_LIMIT_MS }),

    listComments: (uid: string, id: string, segmentId: string) =>
      get<Comment[]>(uid, `${story(id)}/comments?segment=${e(segmentId)}`),
    createComment: (uid: string, id: string, c: NewComment) =>
      post<Comment>(uid, `${story(id)}/comments`, { id: c.id, segment_id: c.segment_id, body: c.body, quote: c.quote }),
    setCommentResolved: (uid: string, id: string, commentId: string, resolved: boolean) =>
      post<unknown>(uid, comment(id, commentId), { resolved }),
    updateComment: (uid: string, id: string, commentId: string, fields: Record<string, unknown>) =>
      post<unknown>(uid, comment(id, commentId), fields),
    replyToComment: (uid: string, id: string, commentId: string, body: unknown) =>
      post<unknown>(uid, `${comment(id, commentId)}/reply`, { body }),
    deleteComment: (uid: string, id: string, commentId: string) => post<unknown>(uid, `${comment(id, commentId)}/delete`),
    saveEncryption: (uid: string, id: string, encryption: unknown) => post<unknown>(uid, `${story(id)}/encryption`, { encryption }),
  }
}

export type AccountStories = ReturnType<typeof createAccountStories>
