// Opening a shared story answers its invitations: the reader's "request-feedback"
// notifications of that story are dismissed in the background.
import { dismissNotificationsWhere } from '../notifications/notification-requests'

export const isFeedbackRequestFor =
  (storyId: string) =>
  (n: { type?: unknown; story_id?: unknown }): boolean =>
    n.type === 'request-feedback' && n.story_id === storyId

/** Never fails; the reader sees nothing of a failed dismissal. */
export function dismissFeedbackRequests(uid: string, storyId: string): Promise<void> {
  return dismissNotificationsWhere(uid, isFeedbackRequestFor(storyId))
}
