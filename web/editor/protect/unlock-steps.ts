// What the unlock dialog's Unlock does: the story password's way, or the account
// password's way when recovery is set up; after a story-password unlock, a test of the
// recovery wrap in the background reports one that needs repair.
import type { EncryptionMeta } from '../../story-db/index'

export const WRONG_PASSWORD = 'Wrong password.'
export const WRONG_ACCOUNT_PASSWORD =
  "That account password doesn't unlock this story. If you've reset your account password since setting this up, use the story password once to repair recovery."
export const NEED_ACCOUNT_PASSWORD_TO_UNLOCK = 'Enter your account password.'
export const UNFINISHED_SEAL =
  'Encrypting this story was interrupted, so part of it may still be stored readable. Unlock it to finish encrypting.'
export const UNFINISHED_OPEN = "Removing this story's encryption was interrupted. Unlock it to finish decrypting."
export const FINISH_FAILED = 'The story is unlocked, but finishing the interrupted change failed. Check your connection and try again.'

export interface UnlockDeps {
  unwrapWithPassword(meta: EncryptionMeta, password: string): Promise<CryptoKey>
  unwrapWithRecovery(meta: EncryptionMeta, accountPassword: string): Promise<CryptoKey>
  getAccountPassword(): string | null
  setAccountPassword(password: string): void
}

export type UnlockOutcome = { ok: true; key: CryptoKey } | { ok: false; message: string }

export async function unlockWith(
  meta: EncryptionMeta,
  way: 'story' | 'account',
  typed: string,
  deps: UnlockDeps,
  onRecoveryBroken: (key: CryptoKey) => void,
): Promise<UnlockOutcome> {
  if (way === 'story') {
    let key: CryptoKey
    try {
      key = await deps.unwrapWithPassword(meta, typed)
    } catch {
      return { ok: false, message: WRONG_PASSWORD }
    }
    const remembered = deps.getAccountPassword()
    if (meta.mode === 'password_recovery' && remembered) {
      deps.unwrapWithRecovery(meta, remembered).catch(() => onRecoveryBroken(key))
    }
    return { ok: true, key }
  }
  const remembered = deps.getAccountPassword()
  const password = remembered ?? (typed !== '' ? typed : null)
  if (!password) return { ok: false, message: NEED_ACCOUNT_PASSWORD_TO_UNLOCK }
  try {
    const key = await deps.unwrapWithRecovery(meta, password)
    if (!remembered) deps.setAccountPassword(password)
    return { ok: true, key }
  } catch {
    return { ok: false, message: WRONG_ACCOUNT_PASSWORD }
  }
}
