// Web API requests for profiles, pictures and friendships (signed-in writer, bearer token).
import { apiFetch, userApiFetch } from '../../storage/index'
import type { Profile } from '../../shell/index'

export function searchProfiles(query: string): Promise<Profile[]> {
  return apiFetch<Profile[]>(`/api/profiles/search?q=${encodeURIComponent(query)}`, { method: 'GET' })
}

export function saveProfile(uid: string, patch: Partial<Profile>): Promise<Partial<Profile>> {
  return userApiFetch<Partial<Profile>>(uid, 'profile', { body: { ...patch } })
}

export function uploadProfileImage(uid: string, image: string): Promise<{ image_url: string }> {
  return userApiFetch<{ image_url: string }>(uid, 'image', { body: { image } })
}

/** A request already pending (409) counts as sent. */
export async function sendFriendRequest(uid: string, otherUid: string, message?: string): Promise<void> {
  const body: Record<string, unknown> = { request_id: otherUid }
  if (message) body.message = message
  try {
    await userApiFetch(uid, 'friend/request', { body })
  } catch (error) {
    if ((error as { statusCode?: unknown } | null)?.statusCode === 409) return
    throw error
  }
}

export async function confirmFriend(uid: string, notificationId: string): Promise<void> {
  await userApiFetch(uid, 'friend/confirm', { body: { id: notificationId } })
}
