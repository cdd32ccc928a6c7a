// The writer's account actions on the identity service: sign in, sign out, reset e-mail.
import {
  browserSessionPersistence,
  indexedDBLocalPersistence,
  sendPasswordResetEmail,
  setPersistence,
  signInWithEmailAndPassword,
  signOut,
} from 'firebase/auth'
import type { Auth, UserCredential } from 'firebase/auth'
import { clearKeyCache, getClientAuth, setAccountPassword } from '../storage/index'

export const AUTH_UNAVAILABLE = { code: 'app/auth-unavailable', message: 'Authentication is not available right now.' }

export interface Credentials {
  email: string
  password: string
}

/** The page's identity client, or the "app/auth-unavailable" error record. */
export function requireClientAuth(): Auth {
  const auth = getClientAuth()
  if (!auth) throw { ...AUTH_UNAVAILABLE }
  return auth
}

export async function logIn(credentials?: Credentials | null, keep = true): Promise<UserCredential> {
  if (!credentials) throw new Error('No credentials provided')
  const auth = requireClientAuth()
  try {
    await setPersistence(auth, keep ? indexedDBLocalPersistence : browserSessionPersistence)
  } catch {
    // the sign-in still works with the client's current persistence
  }
  const result = await signInWithEmailAndPassword(auth, credentials.email, credentials.password)
  setAccountPassword(credentials.password)
  return result
}

export async function logOut(): Promise<void> {
  clearKeyCache()
  await signOut(requireClientAuth())
}

export async function requestPasswordReset(email: string): Promise<void> {
  await sendPasswordResetEmail(requireClientAuth(), email)
}

/** Both codes the identity service gives for a wrong password (with and without e-mail enumeration protection). */
export function isWrongPassword(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code
  return code === 'auth/wrong-password' || code === 'auth/invalid-credential'
}
