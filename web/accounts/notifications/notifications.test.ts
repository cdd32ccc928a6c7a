import { beforeEach, describe, expect, it, vi } from 'vitest'
import { resetSharedState } from '../../shell/shared-state'
import { dismissNotificationsWhere, useNotificationsSignal, type Notification } from './notification-requests'
import { namedIds, newestFirst, notificationTarget, notificationText } from './notification-texts'

const N = (fields: Partial<Notification> & { type: string }): Notification => ({ id: fields.type, ...fields })

describe('dismissNotificationsWhere', () => {
  beforeEach(() => resetSharedState())

  it('dismisses every match at once and raises the signal once', async () => {
    const started: string[] = []
    let release: () => void = () => undefined
    const gate = new Promise<void>((r) => (release = r))
    const requests = {
      fetchNotifications: async () => [N({ id: 'a', type: 'new-comment', story_id: 's1' }), N({ id: 'b', type: 'new-comment', story_id: 's2' }), N({ id: 'c', type: 'new-comment', story_id: 's1' })],
      dismissNotification: async (_uid: string, id: string) => {
        started.push(id)
        await gate
      },
    }
    const done = dismissNotificationsWhere('w1', (n) => n.story_id === 's1', requests)
    await vi.waitFor(() => expect(started).toEqual(['a', 'c']))
    expect(useNotificationsSignal().value).toBe(0)
    release()
    await done
    expect(useNotificationsSignal().value).toBe(1)
  })

  // [what fails, notifications, dismissals seen]
  it.each([
    ['nothing matches', async () => [N({ type: 'friend-request' })], async () => undefined, 0],
    ['the fetch fails', async () => Promise.reject(new Error('offline')), async () => undefined, 0],
    ['a dismissal fails', async () => [N({ id: 'x', type: 'new-comment' })], async () => Promise.reject(new Error('500')), 1],
  ])('never fails and leaves the signal when %s', async (_case, fetchNotifications, dismissNotification, dismissals) => {
    const dismiss = vi.fn(dismissNotification)
    await expect(dismissNotificationsWhere('w1', (n) => n.type === 'new-comment', { fetchNotifications, dismissNotification: dismiss })).resolves.toBeUndefined()
    expect(dismiss).toHaveBeenCalledTimes(dismissals)
    expect(useNotificationsSignal().value).toBe(0)
  })
})

describe('notification texts and targets', () => {
  const names = new Map([
    ['u1', 'Wren'],
    ['u2', 'Ash'],
  ])
  // [notification, text, target]
  const TABLE: [Notification, string, string | null][] = [
    [N({ type: 'friend-request', request_id: 'u1' }), 'Wren sent you a friend request', '/me/friends'],
    [N({ type: 'friend-accepted', friend_id: 'u2' }), 'Ash accepted your friend request', '/me/friends'],
    [N({ type: 'friend-accepted', friend_id: 'nobody' }), 'Someone accepted your friend request', '/me/friends'],
    [N({ type: 'request-feedback', owner_id: 'u1', story_id: 's9', title: 'Moor' }), 'Wren shared \u201cMoor\u201d with you', '/shared/s9'],
    [N({ type: 'request-feedback', owner_id: '', story_id: 's9' }), 'Someone shared \u201ca story\u201d with you', '/shared/s9'],
    [N({ type: 'new-comment', author_uid: 'u2', story_id: 's3', count: 1 }), 'Ash left a comment on your story', '/stories/s3'],
    [N({ type: 'new-comment', author_uid: 'u2', story_id: 's3', count: 3 }), 'Ash left 3 comments on your story', '/stories/s3'],
    [N({ type: 'new-comment', author_uid: 'u2', story_id: 's3' }), 'Ash left comments on your story', '/stories/s3'],
    [N({ type: 'new-comment', author_uid: 'u2', story_id: 's3', count: 'many' as unknown as number }), 'Ash left comments on your story', '/stories/s3'],
    [N({ type: 'story-deleted' }), 'Notification', null],
  ]
  it.each(TABLE)('%o', (n, text, target) => {
    expect(notificationText(n, names)).toBe(text)
    expect(notificationTarget(n, 'me')).toBe(target)
  })

  it('sorts newest first with a missing time as 0, and names the non-empty ids', () => {
    const list = [N({ id: 'old', type: 'friend-request', created_at: 5, request_id: 'u1' }), N({ id: 'none', type: 'friend-accepted', friend_id: '' }), N({ id: 'new', type: 'new-comment', created_at: 9, author_uid: 'u2' })]
    expect(newestFirst(list).map((n) => n.id)).toEqual(['new', 'old', 'none'])
    expect(namedIds(list)).toEqual(['u1', 'u2'])
  })
})
