// What the friends screen loads: a writer's friends as profiles, and the writer's own
// friend requests and accepted requests with the names of the people in them.
import type { Profile } from '../../shell/index'
import type { Notification } from '../notifications/notification-requests'

export interface FriendProfile extends Profile {
  uid: string
}

type FetchProfile = (uid: string) => Promise<Profile>

/** The profiles of `uid`'s friends in the order of its list; fails when any fetch fails. */
export async function loadFriendProfiles(uid: string, fetchProfile: FetchProfile): Promise<FriendProfile[]> {
  const profile = await fetchProfile(uid)
  const ids = Array.isArray(profile.friends) ? profile.friends.filter((id): id is string => typeof id === 'string') : []
  const friends = await Promise.all(ids.map((id) => fetchProfile(id)))
  return friends.map((friend, i) => ({ ...friend, uid: ids[i] }))
}

export interface FriendNotices {
  requests: Notification[]
  accepted: Notification[]
  /** Display names by user id, for those whose profile could be fetched. */
  names: Map<string, string>
}

/** The writer's "friend-request" and "friend-accepted" notifications and the names they name. */
export async function loadFriendNotices(
  uid: string,
  fetchNotifications: (uid: string) => Promise<Notification[]>,
  fetchProfile: FetchProfile,
): Promise<FriendNotices> {
  const all = await fetchNotifications(uid)
  const requests = all.filter((n) => n.type === 'friend-request')
  const accepted = all.filter((n) => n.type === 'friend-accepted')
  const ids = [...new Set([...requests.map((n) => n.request_id), ...accepted.map((n) => n.friend_id)])].filter(
    (id): id is string => typeof id === 'string' && id !== '',
  )
  const names = new Map<string, string>()
  await Promise.all(
    ids.map(async (id) => {
      try {
        const name = (await fetchProfile(id)).display_name
        if (typeof name === 'string' && name !== '') names.set(id, name)
      } catch {
        // the row shows the id instead
      }
    }),
  )
  return { requests, accepted, names }
}
