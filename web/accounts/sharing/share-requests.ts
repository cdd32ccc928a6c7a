// Web API requests of sharing and the shared reader. Every path id, the segment query and
// the share token are URL-encoded.
import { apiFetch, userApiFetch, type ApiClient } from '../../storage/index'
import type { Comment } from '../../storage/index'

/** Exactly one member. */
export type ShareChange = { add_uid: string } | { remove_uid: string } | { link: 'enable' | 'rotate' | 'disable' }

export interface ShareState {
  shared_uids: string[]
  share_token: string | null
}

export interface SharedStoryEntry {
  id: string
  title: string
  owner_name: string
}

export interface SharedSegment {
  id: string
  title: string
  word_count?: number
  [extra: string]: unknown
}

export interface SharedStory {
  title: string
  owner_uid: string
  owner_name: string
  segments: SharedSegment[]
  page_size?: string | null
  paragraph_style?: unknown
}

export interface SharedChapter {
  content: unknown
}

export interface NewSharedComment {
  id: string
  segment_id: string
  body: string
  quote: string
}

/** The path with "t=" and the encoded token appended, when there is a token. */
export function withShareToken(path: string, token?: string | null): string {
  if (!token) return path
  return `${path}${path.includes('?') ? '&' : '?'}t=${encodeURIComponent(token)}`
}

const sharedStoryPath = (storyId: string) => `/api/shared/stories/${encodeURIComponent(storyId)}`

export function createSharingRequests(client: Pick<ApiClient, 'apiFetch' | 'userApiFetch'> = { apiFetch, userApiFetch }) {
  return {
    updateSharing: (uid: string, storyId: string, change: ShareChange): Promise<ShareState> =>
      client.userApiFetch<ShareState>(uid, `stories/${encodeURIComponent(storyId)}/share`, { body: { ...change } }),

    listSharedStories: (): Promise<SharedStoryEntry[]> => client.apiFetch<SharedStoryEntry[]>('/api/shared/stories', { method: 'GET' }),

    fetchSharedStory: (storyId: string, token?: string | null): Promise<SharedStory> =>
      client.apiFetch<SharedStory>(withShareToken(sharedStoryPath(storyId), token), { method: 'GET' }),

    fetchSharedChapterPack: (storyId: string, segmentId: string, token?: string | null): Promise<SharedChapter> =>
      client.apiFetch<SharedChapter>(withShareToken(`${sharedStoryPath(storyId)}/segments/${encodeURIComponent(segmentId)}`, token), {
        method: 'GET',
      }),

    listSharedComments: (storyId: string, segmentId: string, token?: string | null): Promise<Comment[]> =>
      client.apiFetch<Comment[]>(withShareToken(`${sharedStoryPath(storyId)}/comments?segment=${encodeURIComponent(segmentId)}`, token), {
        method: 'GET',
      }),

    createSharedComment: (storyId: string, comment: NewSharedComment, token?: string | null): Promise<Comment> =>
      client.apiFetch<Comment>(withShareToken(`${sharedStoryPath(storyId)}/comments`, token), { body: { ...comment } }),

    async replySharedComment(storyId: string, commentId: string, text: string, token?: string | null): Promise<void> {
      await client.apiFetch(withShareToken(`${sharedStoryPath(storyId)}/comments/${encodeURIComponent(commentId)}/reply`, token), {
        body: { body: text },
      })
    },
  }
}

export type SharingRequests = ReturnType<typeof createSharingRequests>

const page = createSharingRequests()
export const {
  updateSharing,
  listSharedStories,
  fetchSharedStory,
  fetchSharedChapterPack,
  listSharedComments,
  createSharedComment,
  replySharedComment,
} = page
