// What the notifications menu shows for each notification and where a click on it leads.
import type { Notification } from './notification-requests'

export const SOMEONE = 'Someone'

/** Newest first; a missing time counts as 0. */
export function newestFirst(list: readonly Notification[]): Notification[] {
  return [...list].sort((a, b) => (b.created_at ?? 0) - (a.created_at ?? 0))
}

/** Every non-empty user id the texts of `list` name. */
export function namedIds(list: readonly Notification[]): string[] {
  const ids: string[] = []
  for (const n of list) {
    for (const id of [n.request_id, n.friend_id, n.owner_id, n.author_uid]) if (typeof id === 'string' && id !== '') ids.push(id)
  }
  return ids
}

/** "a comment", "3 comments", or plain "comments" when the record carries no usable count. */
function commentCount(count: unknown): string {
  if (count === 1) return 'a comment'
  return typeof count === 'number' && Number.isInteger(count) && count > 1 ? `${count} comments` : 'comments'
}

export function notificationText(n: Notification, names: ReadonlyMap<string, string>): string {
  const name = (id: string | undefined) => (id ? names.get(id) : undefined) || SOMEONE
  switch (n.type) {
    case 'friend-request':
      return `${name(n.request_id)} sent you a friend request`
    case 'friend-accepted':
      return `${name(n.friend_id)} accepted your friend request`
    case 'request-feedback':
      return `${name(n.owner_id)} shared \u201c${n.title || 'a story'}\u201d with you`
    case 'new-comment':
      return `${name(n.author_uid)} left ${commentCount(n.count)} on your story`
    default:
      return 'Notification'
  }
}

/** The route a click on the notification opens, or null. */
export function notificationTarget(n: Notification, uid: string): string | null {
  switch (n.type) {
    case 'friend-request':
    case 'friend-accepted':
      return `/${uid}/friends`
    case 'request-feedback':
      return `/shared/${n.story_id}`
    case 'new-comment':
      return `/stories/${n.story_id}`
    default:
      return null
  }
}
