// Sign-in readiness and the identity client's current user, with the sign-in client
// loaded on first use.

/** Waits for sign-in readiness, then gives the current user's uid, or null when nobody is signed in. */
export async function signedInUidWhenReady(): Promise<string | null> {
  const { authReadyPromise, getClientAuth } = await import('../storage/index')
  await authReadyPromise()
  return getClientAuth()?.currentUser?.uid ?? null
}
