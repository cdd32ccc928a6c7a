// The sign-in listener: starts the identity client and feeds "user-state" from its ID-token
// listener. The set-up returns at once; sign-in readiness is marked by the listener.
import type { StartupPlugin } from '../startup'

export const NOT_CONFIGURED = 'Firebase is not configured (FIREBASE_* env vars missing); auth is disabled.'
export const INIT_FAILED = 'Firebase client init failed; auth is disabled.'
export const LOAD_FAILED = 'Failed to load profile/account'

export interface IdentityUserLike {
  uid: string
  email?: string | null
  displayName?: string | null
}

/** What the listener needs of "user-state". */
export interface UserStateLike {
  uid: string | null
  profile: unknown
  load(user: IdentityUserLike): Promise<void>
  clear(): void
}

/** One call of the ID-token listener (with the current user or none). */
export async function onIdentity(user: IdentityUserLike | null, store: UserStateLike, markAuthReady: () => void): Promise<void> {
  if (user && user.uid === store.uid && store.profile) return // a token refresh of the loaded writer
  if (!user) {
    store.clear()
    markAuthReady()
    return
  }
  const loading = store.load(user)
  markAuthReady()
  try {
    await loading
  } catch (error) {
    console.error(LOAD_FAILED, error)
    markAuthReady()
  }
}

export const authPlugin: StartupPlugin = async ({ config }) => {
  const { authClientModule, initFirebaseClient, markAuthReady } = await import('../../storage/index')
  const { firebase, firebaseEmulators } = config
  if (!firebase.apiKey) {
    console.warn(NOT_CONFIGURED)
    markAuthReady()
    return
  }
  let auth
  try {
    await authClientModule.loadFirebaseClient()
    auth = initFirebaseClient(firebase, firebaseEmulators).auth
  } catch (error) {
    console.error(INIT_FAILED, error)
    markAuthReady()
    return
  }
  const [{ onIdTokenChanged }, { useUserState, setProfileRequests }, { fetchProfile, fetchAccount }] = await Promise.all([
    import('firebase/auth'),
    import('../../shell/user-state'),
    import('../../accounts/index'),
  ])
  setProfileRequests({ fetchProfile, fetchAccount })
  const store = useUserState()
  onIdTokenChanged(auth, (user) => void onIdentity(user, store, markAuthReady))
}
