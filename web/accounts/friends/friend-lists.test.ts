import { describe, expect, it } from 'vitest'
import type { Notification } from '../notifications/notification-requests'
import { loadFriendNotices, loadFriendProfiles } from './friend-lists'

const profiles: Record<string, { display_name?: string; friends?: string[] }> = {
  me: { display_name: 'Me', friends: ['b', 'a'] },
  a: { display_name: 'Ash' },
  b: { display_name: 'Bryn' },
}
const fetchProfile = async (uid: string) => {
  const p = profiles[uid]
  if (!p) throw new Error('404')
  return p
}

describe('friend lists', () => {
  it("lists a writer's friends in the order of the list, and fails when one cannot be fetched", async () => {
    expect((await loadFriendProfiles('me', fetchProfile)).map((p) => [p.uid, p.display_name])).toEqual([
      ['b', 'Bryn'],
      ['a', 'Ash'],
    ])
    profiles.lost = { friends: ['a', 'gone'] }
    await expect(loadFriendProfiles('lost', fetchProfile)).rejects.toThrow('404')
  })

  it('keeps requests and acceptances, fetching each named id once; unknown ids get no name', async () => {
    const asked: string[] = []
    const list: Notification[] = [
      { id: '1', type: 'friend-request', request_id: 'a', message: 'hi' },
      { id: '2', type: 'friend-accepted', friend_id: 'a' },
      { id: '3', type: 'friend-request', request_id: 'gone' },
      { id: '4', type: 'new-comment', author_uid: 'b' },
    ]
    const notices = await loadFriendNotices('me', async () => list, (uid) => (asked.push(uid), fetchProfile(uid)))
    expect(notices.requests.map((n) => n.id)).toEqual(['1', '3'])
    expect(notices.accepted.map((n) => n.id)).toEqual(['2'])
    expect(asked.sort()).toEqual(['a', 'gone'])
    expect([...notices.names]).toEqual([['a', 'Ash']])
  })
})
