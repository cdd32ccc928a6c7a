// The editor screen's comments: the controller with the story's requests (texts sealed
// when the story key is unlocked), the threads listed with every chapter loaded online,
// and the writer's new-comment notifications of the story dismissed once it has opened.
import { watch } from 'vue'
import {
  createComment,
  deleteComment,
  getStoryKey,
  isNetworkError,
  listComments,
  openThread,
  replyToComment,
  sealCommentText,
  setCommentResolved,
  type Comment,
} from '../../storage/index'
import { dismissNotificationsWhere, resolveDisplayNames } from '../../accounts/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { useComments, type CommentEditor, type Comments } from './use-comments'

export interface CommentRequests {
  listComments: typeof listComments
  createComment: typeof createComment
  replyToComment: typeof replyToComment
  setCommentResolved: typeof setCommentResolved
  deleteComment: typeof deleteComment
  resolveNames: (uids: string[]) => Promise<Map<string, string>>
  dismissNewComments: (uid: string, storyId: string) => Promise<void>
}

const pageRequests: CommentRequests = {
  listComments,
  createComment,
  replyToComment,
  setCommentResolved,
  deleteComment,
  resolveNames: (uids) => resolveDisplayNames(uids),
  dismissNewComments: (uid, storyId) => dismissNotificationsWhere(uid, (n) => n.type === 'new-comment' && n.story_id === storyId),
}

export interface ScreenCommentsOptions {
  storyId: string
  selfUid: () => string | null
  editor: () => CommentEditor | null
  requests?: CommentRequests
}

export function useScreenComments(screen: EditorScreen, options: ScreenCommentsOptions): Comments {
  const { storyId } = options
  const requests = options.requests ?? pageRequests
  const key = () => getStoryKey(storyId)
  const uid = () => {
    const own = options.selfUid()
    if (!own) throw new Error('no account is signed in')
    return own
  }

  const comments = useComments({
    selfUid: options.selfUid,
    editor: options.editor,
    async settleContentSave() {
      await screen.saveBarrier()
      if (screen.indicator.value === 'error') throw new Error('the chapter could not be saved')
    },
    onSaveState: (state) => {
      screen.indicator.value = state
    },
    ops: {
      async create(id, segmentId, body, quote) {
        const k = key()
        const stored = await requests.createComment(uid(), storyId, {
          id,
          segment_id: segmentId,
          body: await sealCommentText(body, k),
          quote: await sealCommentText(quote, k),
        })
        return { ...(stored ?? {}), id, segment_id: segmentId, replies: stored?.replies ?? [], resolved: stored?.resolved ?? false, body, quote } as Comment
      },
      reply: async (id, text) => requests.replyToComment(uid(), storyId, id, await sealCommentText(text, key())),
      setResolved: (id, value) => requests.setCommentResolved(uid(), storyId, id, value),
      remove: (id) => requests.deleteComment(uid(), storyId, id),
      resolveNames: (uids) => requests.resolveNames(uids),
    },
  })

  // Every chapter load empties the list; a load that answered online lists its threads.
  let turn = 0
  async function listFor(segmentId: string): Promise<void> {
    const mine = ++turn
    const owner = screen.workspaceUid.value
    if (!owner || screen.deviceStory.value || screen.account.offline.value) return
    try {
      const threads = await requests.listComments(owner, storyId, segmentId)
      const opened = await Promise.all(threads.map((t) => openThread(t, key())))
      if (mine === turn && screen.loader.selectedSegmentId.value === segmentId) comments.setComments(opened)
    } catch (error) {
      if (!isNetworkError(error)) console.error('comments could not be listed:', error instanceof Error ? error.message : error)
    }
  }

  watch(
    () => screen.loader.currentContent.value,
    (doc) => {
      turn++
      comments.reset()
      const segmentId = screen.loader.selectedSegmentId.value
      if (doc && segmentId) void listFor(segmentId)
    },
    { flush: 'sync' },
  )

  let dismissed = false
  watch(
    () => screen.story.value !== null && options.selfUid() !== null,
    (opened) => {
      if (!opened || dismissed) return
      dismissed = true
      void requests.dismissNewComments(options.selfUid() as string, storyId).catch(() => undefined)
    },
    { immediate: true },
  )

  return comments
}
