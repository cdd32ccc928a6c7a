// Store "user-state": the signed-in writer, their profile and account, and the workspace
// rules derived from the user id. Filled and cleared only by the sign-in listener.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { isGuestWorkspace, localStoriesEnabled, workspaceUidFor } from '../storage/index'

/** The writer's profile as the web API keeps it. */
export interface Profile {
  display_name?: string
  description?: string
  image_url?: string
  genres?: string[]
  friends?: string[]
  default_page_size?: string | null
  default_paragraph_style?: unknown
  contact?: unknown
  [key: string]: unknown
}

/** What `load` takes of the identity service's user. */
export interface IdentityUser {
  uid: string
  email?: string | null
  displayName?: string | null
}

export interface ProfileRequests {
  fetchProfile: (uid: string) => Promise<Profile>
  fetchAccount: (uid: string) => Promise<Record<string, unknown> | null>
}

let requests: ProfileRequests = {
  fetchProfile: () => Promise.reject(new Error('profile requests are not set up')),
  fetchAccount: () => Promise.reject(new Error('account requests are not set up')),
}

/** Sets the web API calls that `load` makes (wired by the composition root). */
export function setProfileRequests(next: ProfileRequests): void {
  requests = next
}

export const useUserState = defineStore('user-state', () => {
  const uid = ref<string | null>(null)
  const email = ref<string | null>(null)
  const displayName = ref<string | null>(null)
  const profile = ref<Profile | null>(null)
  const account = ref<Record<string, unknown> | null>(null)

  const hasUser = computed(() => typeof uid.value === 'string' && uid.value !== '')
  // The device-stories flag is read whenever uid changes, as the computed re-runs then.
  const isGuest = computed(() => isGuestWorkspace(uid.value, localStoriesEnabled()))
  const workspaceUid = computed(() => workspaceUidFor(uid.value, localStoriesEnabled()))

  // Every load and clear starts a new turn; answers of an older turn are dropped, so a
  // writer who signed out (or signed in again meanwhile) keeps the state of the newest load.
  let turn = 0

  async function load(user: IdentityUser): Promise<void> {
    const mine = ++turn
    uid.value = user.uid
    email.value = user.email ?? null
    displayName.value = user.displayName ?? null
    const loadedProfile = await requests.fetchProfile(user.uid)
    if (mine !== turn) return
    profile.value = loadedProfile
    const loadedAccount = await requests.fetchAccount(user.uid)
    if (mine !== turn) return
    account.value = loadedAccount ?? null
  }

  function applyProfilePatch(patch: Partial<Profile>): void {
    if (!profile.value) return
    Object.assign(profile.value, patch)
  }

  function clear(): void {
    turn++
    uid.value = null
    email.value = null
    displayName.value = null
    profile.value = null
    account.value = null
  }

  const isSignedInAsUser = (id: string) => id === uid.value

  return { uid, email, displayName, profile, account, hasUser, isGuest, workspaceUid, load, applyProfilePatch, clear, isSignedInAsUser }
})
