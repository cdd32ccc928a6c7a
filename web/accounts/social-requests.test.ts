// The requests of profiles, friends, notifications and feedback: paths, methods and bodies.
import { beforeEach, describe, expect, it, vi } from 'vitest'

const sent = vi.hoisted(() => ({ calls: [] as unknown[][], answer: undefined as unknown, failure: null as unknown }))
vi.mock('../storage/index', () => {
  const reply = async () => {
    if (sent.failure) throw sent.failure
    return sent.answer
  }
  return {
    apiFetch: (path: string, options: unknown) => (sent.calls.push(['api', path, options]), reply()),
    userApiFetch: (uid: string, path: string, options: unknown) => (sent.calls.push(['user', uid, path, options]), reply()),
  }
})

import { confirmFriend, searchProfiles, sendFriendRequest } from './profiles/profile-requests'
import { dismissNotification, fetchNotifications } from './notifications/notification-requests'
import { commentOnFeedback, fetchFeedback, listFeedback, sendFeedback } from './feedback/feedback-requests'

beforeEach(() => {
  sent.calls = []
  sent.answer = undefined
  sent.failure = null
})

describe('social requests', () => {
  it('send the paths and bodies of each operation', async () => {
    await searchProfiles('Wren & co')
    await sendFriendRequest('me', 'u2')
    await sendFriendRequest('me', 'u3', 'hello')
    await confirmFriend('me', 'n1')
    await fetchNotifications('me')
    await dismissNotification('me', 'n2')
    await sendFeedback({ type: 'bug', title: 'T', body: 'B', appVersion: 'web 1', platform: 'linux' })
    await listFeedback()
    await fetchFeedback('QV-1/x')
    await commentOnFeedback('QV 2', 'thanks')
    expect(sent.calls).toEqual([
      ['api', '/api/profiles/search?q=Wren%20%26%20co', { method: 'GET' }],
      ['user', 'me', 'friend/request', { body: { request_id: 'u2' } }],
      ['user', 'me', 'friend/request', { body: { request_id: 'u3', message: 'hello' } }],
      ['user', 'me', 'friend/confirm', { body: { id: 'n1' } }],
      ['user', 'me', 'notifications', { method: 'GET' }],
      ['user', 'me', 'notifications/dismiss', { body: { id: 'n2' } }],
      ['api', '/api/feedback', { body: { type: 'bug', title: 'T', body: 'B', appVersion: 'web 1', platform: 'linux' } }],
      ['api', '/api/feedback', { method: 'GET' }],
      ['api', '/api/feedback/QV-1%2Fx', { method: 'GET' }],
      ['api', '/api/feedback/QV%202/comment', { body: { body: 'thanks' } }],
    ])
  })

  it('a friend request answered 409 counts as sent; other failures do not', async () => {
    sent.failure = { statusCode: 409 }
    await expect(sendFriendRequest('me', 'u2')).resolves.toBeUndefined()
    sent.failure = { statusCode: 404 }
    await expect(sendFriendRequest('me', 'u2')).rejects.toEqual({ statusCode: 404 })
  })

  it('read odd answers as empty lists', async () => {
    sent.answer = null
    expect(await fetchNotifications('me')).toEqual([])
    expect(await listFeedback()).toEqual({ reports: [] })
    sent.answer = { key: 'QV-1', title: 't', body: 'b', status: 'open' }
    expect((await fetchFeedback('QV-1')).comments).toEqual([])
  })
})
