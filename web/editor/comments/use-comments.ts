// The comments controller: the open chapter's threads (texts opened), the drawer, the
// active thread and the authors' names, tied to the editor's comment marks.
//
// Invariants:
// 1. A thread exists on the web API before its mark is in the chapter.
// 2. A deleted thread's mark is removed and the chapter saved before the thread is deleted.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import type { Comment } from '../../storage/index'
import type { SaveIndicatorState } from '../save/indicator'

export const NEW_COMMENT_BODY = 'New comment'

/** What the controller needs of the editor component. */
export interface CommentEditor {
  getSelectionText(): string
  applyComment(id: string): void
  removeComment(id: string): void
  focusComment(id: string): void
  flush(): void
}

export interface CommentOps {
  create(id: string, segmentId: string, body: string, quote: string): Promise<Comment>
  reply(id: string, text: string): Promise<unknown>
  setResolved(id: string, value: boolean): Promise<unknown>
  remove(id: string): Promise<unknown>
  resolveNames(uids: string[]): Promise<Map<string, string> | Record<string, string>>
}

export interface CommentsOptions {
  selfUid: () => string | null
  editor: () => CommentEditor | null
  /** Awaits the chapter save started last; fails when that save failed. */
  settleContentSave: () => Promise<void>
  onSaveState: (state: Extract<SaveIndicatorState, 'saving' | 'saved' | 'error'>) => void
  ops: CommentOps
  newId?: () => string
  now?: () => number
}

export interface Comments {
  comments: ShallowRef<Comment[]>
  showComments: Ref<boolean>
  activeCommentId: Ref<string | null>
  commentNames: ShallowRef<Record<string, string>>
  reset(): void
  setComments(list: Comment[]): void
  add(segmentId: string, thread: { body: string; quote?: string }): Promise<void>
  reply(id: string, text: string): Promise<void>
  setResolved(id: string, value: boolean): Promise<void>
  remove(id: string): Promise<void>
  focusFromEditor(id: string): void
  focusFromPanel(id: string): void
}

/** Distinct authors of the threads and their replies, without blanks and the own uid, first seen first. */
export function commentAuthors(threads: Comment[], ownUid: string | null): string[] {
  const seen = new Set<string>()
  for (const t of threads) {
    for (const uid of [t.author_uid, ...(t.replies ?? []).map((r) => r.author_uid)]) {
      if (typeof uid === 'string' && uid !== '' && uid !== ownUid) seen.add(uid)
    }
  }
  return [...seen]
}

export function useComments(options: CommentsOptions): Comments {
  const comments = shallowRef<Comment[]>([])
  const showComments = ref(false)
  const activeCommentId = ref<string | null>(null)
  const commentNames = shallowRef<Record<string, string>>({})
  const newId = options.newId ?? (() => crypto.randomUUID())
  const now = options.now ?? (() => Date.now())

  const update = (id: string, change: (t: Comment) => Comment) => {
    comments.value = comments.value.map((t) => (t.id === id ? change(t) : t))
  }

  function reset(): void {
    comments.value = []
    activeCommentId.value = null
  }

  function setComments(list: Comment[]): void {
    comments.value = list
    const uids = commentAuthors(list, options.selfUid())
    if (uids.length === 0) return
    void options.ops
      .resolveNames(uids)
      .then((names) => {
        commentNames.value = names instanceof Map ? Object.fromEntries(names) : { ...names }
      })
      .catch(() => undefined)
  }

  async function add(segmentId: string, thread: { body: string }): Promise<void> {
    const editor = options.editor()
    if (!options.selfUid() || !editor) return
    const quote = editor.getSelectionText()
    if (quote === '') return
    const id = newId()
    options.onSaveState('saving')
    try {
      const created = await options.ops.create(id, segmentId, thread.body, quote)
      editor.applyComment(id)
      editor.flush()
      await options.settleContentSave()
      comments.value = [...comments.value, created]
      showComments.value = true
      activeCommentId.value = id
      options.onSaveState('saved')
    } catch (error) {
      console.error('comment could not be added:', error instanceof Error ? error.message : error)
      options.onSaveState('error')
    }
  }

  async function reply(id: string, text: string): Promise<void> {
    const self = options.selfUid()
    if (!self) return
    try {
      await options.ops.reply(id, text)
    } catch (error) {
      console.error('reply failed:', error instanceof Error ? error.message : error)
      return
    }
    update(id, (t) => ({ ...t, replies: [...(t.replies ?? []), { author_uid: self, body: text, created_at: now() }] }))
  }

  async function setResolved(id: string, value: boolean): Promise<void> {
    if (!options.selfUid()) return
    update(id, (t) => ({ ...t, resolved: value }))
    try {
      await options.ops.setResolved(id, value)
    } catch (error) {
      console.error('resolve failed:', error instanceof Error ? error.message : error)
      update(id, (t) => ({ ...t, resolved: !value }))
    }
  }

  async function remove(id: string): Promise<void> {
    const editor = options.editor()
    if (!options.selfUid() || !editor) return
    editor.removeComment(id)
    editor.flush()
    try {
      await options.settleContentSave()
    } catch (error) {
      console.error('comment mark could not be saved away:', error instanceof Error ? error.message : error)
      return
    }
    comments.value = comments.value.filter((t) => t.id !== id)
    if (activeCommentId.value === id) activeCommentId.value = null
    try {
      await options.ops.remove(id)
    } catch {
      // the thread is gone here and its mark removed; a left-over record shows nowhere
    }
  }

  return {
    comments,
    showComments,
    activeCommentId,
    commentNames,
    reset,
    setComments,
    add,
    reply,
    setResolved,
    remove,
    focusFromEditor(id) {
      showComments.value = true
      activeCommentId.value = id
    },
    focusFromPanel(id) {
      activeCommentId.value = id
      options.editor()?.focusComment(id)
    },
  }
}
