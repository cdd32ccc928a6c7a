// The story and segment records every screen reads, and the web API's comment
// thread. Account records are passed on as the web API gives them, so extra
// members may be present.
import type { SegmentEntry } from '../story-service'

/** Whether the story is protected: its record carries the encryption details. */
export function isProtectedStory(story: Pick<Story, 'encryption'>): boolean {
  return story.encryption !== null && story.encryption !== undefined
}

/** One chapter or front-matter page as the screens see it. */
export interface Segment extends SegmentEntry {
  color?: string | null
  created_at: number
  updated_at: number
  /** Only on entries of `deleted`. */
  deleted_at?: number
  /** Only on the answer of `addSegment`. */
  manifestId?: string
  counter?: number
  [extra: string]: unknown
}

export interface Story {
  id: string
  owner_uid: string
  title: string
  status: string
  segment_order: string[]
  target_wordcount: number
  page_size?: string
  chapter_numbering: string | null
  book_meta: unknown
  paragraph_style?: unknown
  created_at: number
  updated_at: number
  encryption: unknown
  shared_uids: string[]
  share_token: string | null
  segments?: Segment[]
  deleted?: Segment[]
  /** Only in a device listing, on a story that could not be opened: the reason. */
  open_error?: string
  [extra: string]: unknown
}

export interface CommentReply {
  author_uid: string
  body: unknown
  created_at: number
}

/** A comment thread; in a protected story the texts are sealed envelopes. */
export interface Comment {
  id: string
  segment_id: string
  author_uid: string
  body: unknown
  quote: unknown
  resolved: boolean
  replies: CommentReply[]
  created_at: number
  [extra: string]: unknown
}
