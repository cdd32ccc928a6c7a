// Opening a shared story answers its invitations: the reader's "request-feedback"
// notifications of that story are dismissed in the background.
import { userApiFetch } from '../../storage/index'

interface NotificationLike {
  id: string
  type?: unknown
  story_id?: unknown
}

export const isFeedbackRequestFor =
  (storyId: string) =>
  (n: { type?: unknown; story_id?: unknown }): boolean =>
    n.type === 'request-feedback' && n.story_id === storyId

/** Never fails; the reader sees nothing of a failed dismissal. */
export async function dismissFeedbackRequests(uid: string, storyId: string): Promise<void> {
  try {
    const list = await userApiFetch<NotificationLike[] | null>(uid, 'notifications', { method: 'GET' })
    const matches = (Array.isArray(list) ? list : []).filter(isFeedbackRequestFor(storyId))
    await Promise.all(matches.map((n) => userApiFetch(uid, 'notifications/dismiss', { body: { id: n.id } })))
  } catch {
    // left for the notifications menu
  }
}
