// Story keys and their wraps: a random AES-256-GCM story key, wrapped under a
// key derived (PBKDF2-SHA256) from the story password and, for recovery, from
// the account password. Derivations happen only here, never per sealed value.
// Called by the protection and unlock dialogs and the editor's encryption gate.
//
// Invariants:
// 1. No function here changes the story key: re-wrapping keeps sealed content readable.
// 2. A recovery wrap is derived with `recovery.iterations` when present, else
//    with `kdf.iterations`; `rewrapPassword` records the old count there when it
//    moves `kdf` to a new one, so the recovery keeps opening.
import { isEncryptionMeta, KDF_ITERATIONS_MAX, KDF_ITERATIONS_MIN } from '../../story-db/index'
import type { EncryptionMeta, WrappedKey } from '../../story-db/index'
import { base64ToBytes, bytesToBase64 } from './base64'
import { randomBytes, requireCrypto } from './crypto-support'

export const PBKDF2_ITERATIONS = 600_000
const SALT_LENGTH = 16
const IV_LENGTH = 12

export const NO_RECOVERY_MESSAGE = 'This story has no account-password recovery'
export const INVALID_META_MESSAGE = 'Invalid story encryption metadata'

type Recovery = NonNullable<EncryptionMeta['recovery']> & { iterations?: number }

function isAcceptedCount(n: unknown): n is number {
  return typeof n === 'number' && Number.isInteger(n) && n >= KDF_ITERATIONS_MIN && n <= KDF_ITERATIONS_MAX
}

function checkedMeta(meta: EncryptionMeta): EncryptionMeta {
  if (!isEncryptionMeta(meta)) throw new Error(INVALID_META_MESSAGE)
  const own = (meta.recovery as Recovery | undefined)?.iterations
  if (own !== undefined && !isAcceptedCount(own)) throw new Error(INVALID_META_MESSAGE)
  return meta
}

async function deriveWrappingKey(c: Crypto, password: string, salt: Uint8Array<ArrayBuffer>, iterations: number): Promise<CryptoKey> {
  const base = await c.subtle.importKey('raw', new TextEncoder().encode(password), 'PBKDF2', false, ['deriveKey'])
  return c.subtle.deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['wrapKey', 'unwrapKey'],
  )
}

async function wrapUnder(c: Crypto, storyKey: CryptoKey, password: string, salt: Uint8Array<ArrayBuffer>, iterations: number): Promise<WrappedKey> {
  const wrappingKey = await deriveWrappingKey(c, password, salt, iterations)
  const iv = randomBytes(c, IV_LENGTH)
  const data = new Uint8Array(await c.subtle.wrapKey('raw', storyKey, wrappingKey, { name: 'AES-GCM', iv }))
  return { iv: bytesToBase64(iv), data: bytesToBase64(data) }
}

async function unwrapUnder(c: Crypto, wrapped: WrappedKey, password: string, salt: string, iterations: number): Promise<CryptoKey> {
  const wrappingKey = await deriveWrappingKey(c, password, base64ToBytes(salt), iterations)
  return c.subtle.unwrapKey(
    'raw',
    base64ToBytes(wrapped.data),
    wrappingKey,
    { name: 'AES-GCM', iv: base64ToBytes(wrapped.iv) },
    { name: 'AES-GCM', length: 256 },
    true,
    ['encrypt', 'decrypt'],
  )
}

/** New metadata and story key; with an account password, mode "password_recovery". */
export async function createEncryption(
  storyPassword: string,
  accountPassword?: string | null,
): Promise<{ encryption: EncryptionMeta; key: CryptoKey }> {
  const c = requireCrypto()
  const key = (await c.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt'])) as CryptoKey
  const salt = randomBytes(c, SALT_LENGTH)
  const wrapped_pw = await wrapUnder(c, key, storyPassword, salt, PBKDF2_ITERATIONS)
  const withRecovery = accountPassword !== undefined && accountPassword !== null
  const encryption: EncryptionMeta = {
    mode: withRecovery ? 'password_recovery' : 'password',
    kdf: { algo: 'PBKDF2-SHA256', iterations: PBKDF2_ITERATIONS, salt: bytesToBase64(salt) },
    wrapped_pw,
  }
  if (withRecovery) {
    const rsalt = randomBytes(c, SALT_LENGTH)
    encryption.recovery = { salt: bytesToBase64(rsalt), wrapped_key: await wrapUnder(c, key, accountPassword, rsalt, PBKDF2_ITERATIONS) }
  }
  return { encryption, key }
}

/** The story key; a wrong password fails with the platform's decryption error. */
export async function unwrapWithPassword(meta: EncryptionMeta, storyPassword: string): Promise<CryptoKey> {
  const c = requireCrypto()
  const m = checkedMeta(meta)
  return unwrapUnder(c, m.wrapped_pw, storyPassword, m.kdf.salt, m.kdf.iterations)
}

/** The story key from the recovery wrap under the account password. */
export async function unwrapWithRecovery(meta: EncryptionMeta, accountPassword: string): Promise<CryptoKey> {
  const c = requireCrypto()
  if (meta && typeof meta === 'object' && !meta.recovery) throw new Error(NO_RECOVERY_MESSAGE)
  const m = checkedMeta(meta)
  const r = m.recovery as Recovery
  return unwrapUnder(c, r.wrapped_key, accountPassword, r.salt, r.iterations ?? m.kdf.iterations)
}

/** Metadata with the same key wrapped under a new story password (new salt, 600,000 iterations). */
export async function rewrapPassword(meta: EncryptionMeta, key: CryptoKey, newPassword: string): Promise<EncryptionMeta> {
  const c = requireCrypto()
  const m = checkedMeta(meta)
  const salt = randomBytes(c, SALT_LENGTH)
  const wrapped_pw = await wrapUnder(c, key, newPassword, salt, PBKDF2_ITERATIONS)
  const next: EncryptionMeta = { ...m, kdf: { ...m.kdf, iterations: PBKDF2_ITERATIONS, salt: bytesToBase64(salt) }, wrapped_pw }
  const r = m.recovery as Recovery | undefined
  if (r && r.iterations === undefined && m.kdf.iterations !== PBKDF2_ITERATIONS) {
    next.recovery = { ...r, iterations: m.kdf.iterations } as Recovery
  }
  return next
}

/** Metadata in mode "password_recovery" with a new recovery wrap (an earlier one is replaced). */
export async function addRecovery(meta: EncryptionMeta, key: CryptoKey, accountPassword: string): Promise<EncryptionMeta> {
  const c = requireCrypto()
  const m = checkedMeta(meta)
  const salt = randomBytes(c, SALT_LENGTH)
  const wrapped_key = await wrapUnder(c, key, accountPassword, salt, m.kdf.iterations)
  return { ...m, mode: 'password_recovery', recovery: { salt: bytesToBase64(salt), wrapped_key } }
}
