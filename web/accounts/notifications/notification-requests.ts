// Web API requests for the writer's notifications, and the page-wide signal that makes every
// shown notifications menu reload.
import type { Ref } from 'vue'
import { userApiFetch } from '../../storage/index'
import { useSharedState } from '../../shell/shared-state'

export type NotificationType = 'friend-request' | 'friend-accepted' | 'request-feedback' | 'new-comment'

export interface Notification {
  id: string
  type: NotificationType | string
  created_at?: number
  request_id?: string
  message?: string
  friend_id?: string
  owner_id?: string
  story_id?: string
  title?: string
  author_uid?: string
  count?: number
}

export async function fetchNotifications(uid: string): Promise<Notification[]> {
  const list = await userApiFetch<Notification[] | null>(uid, 'notifications', { method: 'GET' })
  return Array.isArray(list) ? list : []
}

export async function dismissNotification(uid: string, id: string): Promise<void> {
  await userApiFetch(uid, 'notifications/dismiss', { body: { id } })
}

/** The shared counter; raising it makes every shown notifications menu reload. */
export function useNotificationsSignal(): Ref<number> {
  return useSharedState('notifications-signal', () => 0)
}

export interface NotificationRequests {
  fetchNotifications: (uid: string) => Promise<Notification[]>
  dismissNotification: (uid: string, id: string) => Promise<void>
}

/** Dismisses every notification of the writer that passes `test`, then raises the signal once.
 *  Never fails; when anything fails the signal stays as it was. */
export async function dismissNotificationsWhere(
  uid: string,
  test: (notification: Notification) => boolean,
  requests: NotificationRequests = { fetchNotifications, dismissNotification },
): Promise<void> {
  try {
    const matches = (await requests.fetchNotifications(uid)).filter(test)
    if (matches.length === 0) return
    await Promise.all(matches.map((n) => requests.dismissNotification(uid, n.id)))
    useNotificationsSignal().value++
  } catch {
    // the writer sees nothing of a failed background dismissal
  }
}
