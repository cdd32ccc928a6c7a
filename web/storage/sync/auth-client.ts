// The page's one sign-in client (Firebase Authentication), the signal that the
// first sign-in state is known, and the signed-in user for the web API client.
// The built interface loads the identity library on demand (`loadFirebaseClient`),
// so a page where sign-in is not configured never carries it; unbuilt (tests, the
// development server) it is loaded with this module.
import type { FirebaseApp, FirebaseOptions } from 'firebase/app'
import type { Auth } from 'firebase/auth'

/** Emulator settings of the runtime configuration; an empty `authUrl` means none. */
export interface FirebaseEmulatorSettings {
  authUrl?: string | null
}

interface FirebaseLibrary {
  getApps: typeof import('firebase/app').getApps
  initializeApp: typeof import('firebase/app').initializeApp
  getAuth: typeof import('firebase/auth').getAuth
  connectAuthEmulator: typeof import('firebase/auth').connectAuthEmulator
}

let library: FirebaseLibrary | null = null
let libraryLoading: Promise<void> | null = null
let clientAuth: Auth | null = null

let readyGiven = false
let releaseReady: () => void = () => undefined
const ready = new Promise<void>((resolve) => {
  releaseReady = resolve
})

function emulatorUrl(authUrl: string): string {
  return /^https?:\/\//.test(authUrl) ? authUrl : `http://${authUrl}`
}

/** Loads the identity library that `initFirebaseClient` needs; a failed load may be tried again. */
export function loadFirebaseClient(): Promise<void> {
  libraryLoading ??= Promise.all([import('firebase/app'), import('firebase/auth')]).then(
    ([app, auth]) => {
      library = { getApps: app.getApps, initializeApp: app.initializeApp, getAuth: auth.getAuth, connectAuthEmulator: auth.connectAuthEmulator }
    },
    (error: unknown) => {
      libraryLoading = null
      throw error
    },
  )
  return libraryLoading
}

/**
 * Makes (or takes the page's first) identity app and keeps its auth instance.
 * With `firebaseEmulators.authUrl` set, the auth instance talks to that emulator.
 * Fails when the identity library is not loaded (`loadFirebaseClient`).
 */
export function initFirebaseClient(
  settings: FirebaseOptions,
  emulators?: FirebaseEmulatorSettings | null,
): { app: FirebaseApp; auth: Auth } {
  if (!library) throw new Error('The identity library is not loaded')
  const app = library.getApps()[0] ?? library.initializeApp(settings)
  const auth = library.getAuth(app)
  const authUrl = emulators?.authUrl
  if (typeof authUrl === 'string' && authUrl.trim() !== '') {
    library.connectAuthEmulator(auth, emulatorUrl(authUrl.trim()), { disableWarnings: true })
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
export const authClientModule = { initFirebaseClient, getClientAuth, authReadyPromise, markAuthReady, loadFirebaseClient }

if (!import.meta.env.PROD) await loadFirebaseClient()
