// Web API requests of the account screens: sign-up (sent without a token), the writer's
// profile and account record.
import { apiFetch, publicApiFetch, userApiFetch } from '../storage/index'
import type { Profile } from '../shell/index'

export interface SignUpRequest {
  email: string
  password: string
  display_name: string
}

export function signUp(request: SignUpRequest): Promise<{ uid: string }> {
  return publicApiFetch<{ uid: string }>('/api/signup', { body: { ...request } })
}

export function fetchProfile(uid: string): Promise<Profile> {
  return apiFetch<Profile>(`/api/profiles/${encodeURIComponent(uid)}`, { method: 'GET' })
}

export async function fetchAccount(uid: string): Promise<Record<string, unknown> | null> {
  const account = await userApiFetch<Record<string, unknown> | null>(uid, 'account', { method: 'GET' })
  return account && typeof account === 'object' && Object.keys(account).length > 0 ? account : null
}
