// The page's one sign-in client (Firebase Authentication), the signal that the
// first sign-in state is known, and the signed-in user for the web API client.
import { getApps, initializeApp } from 'firebase/app'
import type { FirebaseApp, FirebaseOptions } from 'firebase/app'
import { connectAuthEmulator, getAuth } from 'firebase/auth'
import type { Auth } from 'firebase/auth'

/** Emulator settings of the runtime configuration; an empty `authUrl` means none. */
export interface FirebaseEmulatorSettings {
  authUrl?: string | null
}

let clientAuth: Auth | null = null

let readyGiven = false
let releaseReady: () => void = () => undefined
const ready = new Promise<void>((resolve) => {
  releaseReady = resolve
})

function emulatorUrl(authUrl: string): string {
  return /^https?:\/\//.test(authUrl) ? authUrl : `http://${authUrl}`
}

/**
 * Makes (or takes the page's first) identity app and keeps its auth instance.
 * With `firebaseEmulators.authUrl` set, the auth instance talks to that emulator.
 */
export function initFirebaseClient(
  settings: FirebaseOptions,
  emulators?: FirebaseEmulatorSettings | null,
): { app: FirebaseApp; auth: Auth } {
  const app = getApps()[0] ?? initializeApp(settings)
  const auth = getAuth(app)
  const authUrl = emulators?.authUrl
  if (typeof authUrl === 'string' && authUrl.trim() !== '') {
    connectAuthEmulator(auth, emulatorUrl(authUrl.trim()), { disableWarnings: true })
  }
  clientAuth = auth
  return { app, auth }
}

/** The kept auth instance, or null before `initFirebaseClient`. */
export function getClientAuth(): Auth | null {
  return clientAuth
}

/** Ends once `markAuthReady` has been called; the same signal for every caller. */
export function authReadyPromise(): Promise<void> {
  return ready
}

/** Gives the ready signal; later calls change nothing. */
export function markAuthReady(): void {
  if (readyGiven) return
  readyGiven = true
  releaseReady()
}

/** The sign-in client as one module for screens that load it on demand. */
export const authClientModule = { initFirebaseClient, getClientAuth, authReadyPromise, markAuthReady }
