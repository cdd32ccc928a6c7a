// Sealing and opening of stored values: compact JSON, UTF-8, gzip and, with a
// story key, AES-256-GCM under a fresh 12-octet IV; every octet string in base64.
// Called by the story service, the editor, the exporters and the importers.
import { isContentEnvelope, isSealedEnvelope, SEALED_FORMAT, SEALED_VERSION } from '../../story-db/index'
import type { ContentEnvelope, SealedEnvelope } from '../../story-db/index'
import { base64ToBytes, bytesToBase64 } from './base64'
import { randomBytes, requireCrypto } from './crypto-support'
import { gunzip, gzip, InflateLimitError } from './gzip'

export const STORY_LOCKED_PREFIX = 'app/story-locked'
export const STORY_LOCKED_MESSAGE = `${STORY_LOCKED_PREFIX}: content is encrypted and no key is unlocked`
const IV_LENGTH = 12
// Decoding keeps no state between calls without `stream`, so one serves every value.
const utf8 = new TextDecoder('utf-8', { fatal: true })

/**
 * Most octets one sealed value may open to: a paragraph, images included (a whole
 * chapter pack travels in 32 MiB), so one envelope never needs more.
 */
export const SEALED_PLAIN_MAX = 32 * 1024 * 1024
/** Longest `data` text opened: the base64 of gzip's worst case for that much, plus the tag. */
export const SEALED_DATA_MAX = Math.ceil((SEALED_PLAIN_MAX + 64 * 1024) / 3) * 4
export const SEALED_TOO_LARGE_MESSAGE = 'Sealed envelope is too large to open'

async function seal(value: unknown, key: CryptoKey | null): Promise<SealedEnvelope> {
  const c = requireCrypto()
  const json = JSON.stringify(value)
  if (json === undefined) throw new Error('Cannot seal a value that has no JSON text')
  const packed = await gzip(new TextEncoder().encode(json))
  if (!key) {
    return { format: SEALED_FORMAT, version: SEALED_VERSION, compression: 'gzip', cipher: 'none', data: bytesToBase64(packed) }
  }
  const iv = randomBytes(c, IV_LENGTH)
  const cipherText = new Uint8Array(await c.subtle.encrypt({ name: 'AES-GCM', iv }, key, packed))
  return {
    format: SEALED_FORMAT,
    version: SEALED_VERSION,
    compression: 'gzip',
    cipher: 'aes-256-gcm',
    iv: bytesToBase64(iv),
    data: bytesToBase64(cipherText),
  }
}

async function open(envelope: SealedEnvelope, key: CryptoKey | null): Promise<unknown> {
  const c = requireCrypto()
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.data !== 'string') {
    throw new Error('Invalid sealed envelope')
  }
  if (envelope.data.length > SEALED_DATA_MAX) throw new Error(SEALED_TOO_LARGE_MESSAGE)
  let bytes = base64ToBytes(envelope.data)
  if (envelope.cipher === 'aes-256-gcm') {
    if (!key) throw new Error(STORY_LOCKED_MESSAGE)
    if (typeof envelope.iv !== 'string') throw new Error('Invalid sealed envelope')
    bytes = new Uint8Array(await c.subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(envelope.iv) }, key, bytes))
  }
  let plain: Uint8Array
  try {
    plain = await gunzip(bytes, SEALED_PLAIN_MAX)
  } catch (err) {
    if (err instanceof InflateLimitError) throw new Error(SEALED_TOO_LARGE_MESSAGE)
    throw err
  }
  const text = utf8.decode(plain)
  return JSON.parse(text) as unknown
}

/** Seals a content envelope; without a key the cipher is "none" and there is no `iv`. */
export function sealContent(content: ContentEnvelope, key: CryptoKey | null): Promise<SealedEnvelope> {
  return seal(content, key)
}

/** Seals a text (stored as a JSON string inside the envelope). */
export function sealText(text: string, key: CryptoKey | null): Promise<SealedEnvelope> {
  return seal(text, key)
}

/** Opens a sealed content envelope; fails when it holds anything else. */
export async function openContent(envelope: SealedEnvelope, key: CryptoKey | null): Promise<ContentEnvelope> {
  const value = await open(envelope, key)
  if (!isContentEnvelope(value)) throw new Error('Sealed envelope did not contain valid story content')
  return value
}

/** Opens a sealed text; fails when it holds anything else. */
export async function openSealedText(envelope: SealedEnvelope, key: CryptoKey | null): Promise<string> {
  const value = await open(envelope, key)
  if (typeof value !== 'string') throw new Error('Sealed envelope did not contain text')
  return value
}

/**
 * A stored revision content: sealed envelopes are opened, anything else (a
 * plain content envelope) is answered unchanged for `unwrapContent` to check.
 */
export async function openStoredContent(value: unknown, key: CryptoKey | null): Promise<ContentEnvelope> {
  if (isSealedEnvelope(value)) return openContent(value, key)
  return value as ContentEnvelope
}

/** True for an error object whose message begins with "app/story-locked". */
export function isLockedError(error: unknown): boolean {
  return error instanceof Error && typeof error.message === 'string' && error.message.startsWith(STORY_LOCKED_PREFIX)
}
