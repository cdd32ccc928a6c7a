// The two navigation guards. Both wait for sign-in readiness and then judge the identity
// client's current user (not the writer state), so a writer whose profile failed to load
// still counts as signed in.
export type GuardName = 'login' | 'protected'

/** Let the navigation through (true) or redirect to a path. */
export type GuardResult = true | string

export interface GuardDeps {
  /** Waits for sign-in readiness, then gives the current user's uid (null when none). */
  signedInUid: () => Promise<string | null>
  localStoriesEnabled: () => boolean | Promise<boolean>
  lastStoryPath: (uid: string) => string
}

export type Guard = (to: { path: string }) => Promise<GuardResult>

export function createGuards(deps: GuardDeps): Record<GuardName, Guard> {
  return {
    /** Sign-in screens: a signed-in writer goes on to the last story instead. */
    async login() {
      const uid = await deps.signedInUid()
      return uid ? deps.lastStoryPath(uid) : true
    },
    /** Everything else that needs a writer: a guest reaches only the library and the editor. */
    async protected(to) {
      const uid = await deps.signedInUid()
      if (uid) return true
      if ((await deps.localStoriesEnabled()) && to.path.startsWith('/stories')) return true
      return '/login'
    },
  }
}
