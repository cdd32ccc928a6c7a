// Sealing and opening of stored values: compact JSON, UTF-8, gzip and, with a
// story key, AES-256-GCM under a fresh 12-octet IV; every octet string in base64.
// Called by the story service, the editor, the exporters and the importers.
import { isContentEnvelope, isSealedEnvelope, SEALED_FORMAT, SEALED_VERSION } from '../../story-db/index'
import type { ContentEnvelope, SealedEnvelope } from '../../story-db/index'
import { base64ToBytes, bytesToBase64 } from './base64'
import { randomBytes, requireCrypto } from './crypto-support'
import { gunzipLoaded, gzip, InflateLimitError, loadCodecs } from './gzip'
import { pageSealPool, type SealPool } from './seal-pool'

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

/** The base64 of the gzip of each text, on the main thread. */
async function gzipHere(texts: string[]): Promise<string[]> {
  const encoder = new TextEncoder()
  const out: string[] = []
  for (const t of texts) out.push(bytesToBase64(await gzip(encoder.encode(t))))
  return out
}

// Made on the first keyless seal; its workers start with the first turn of many values.
let pool: SealPool | null = null

async function seal(value: unknown, key: CryptoKey | null): Promise<SealedEnvelope> {
  const c = requireCrypto()
  const json = JSON.stringify(value)
  if (json === undefined) throw new Error('Cannot seal a value that has no JSON text')
  if (!key) {
    pool ??= pageSealPool(gzipHere)
    const data = pool.usable() ? await pool.seal(json) : bytesToBase64(await gzip(new TextEncoder().encode(json)))
    return { format: SEALED_FORMAT, version: SEALED_VERSION, compression: 'gzip', cipher: 'none', data }
  }
  const packed = await gzip(new TextEncoder().encode(json))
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

/** The envelope's data octets, still enciphered when it has a cipher. */
function sealedBytes(envelope: SealedEnvelope): Uint8Array<ArrayBuffer> {
  if (envelope === null || typeof envelope !== 'object' || typeof envelope.data !== 'string') {
    throw new Error('Invalid sealed envelope')
  }
  if (envelope.data.length > SEALED_DATA_MAX) throw new Error(SEALED_TOO_LARGE_MESSAGE)
  return base64ToBytes(envelope.data)
}

/** The inflated octets, with the codecs loaded: no wait in it. */
function inflatedBytes(bytes: Uint8Array<ArrayBuffer>): Uint8Array {
  try {
    return gunzipLoaded(bytes, SEALED_PLAIN_MAX)
  } catch (err) {
    throw err instanceof InflateLimitError ? new Error(SEALED_TOO_LARGE_MESSAGE) : err
  }
}

/** The value in the inflated octets, with the codecs loaded: no wait in it. */
function inflated(bytes: Uint8Array<ArrayBuffer>): unknown {
  return JSON.parse(utf8.decode(inflatedBytes(bytes))) as unknown
}

async function open(envelope: SealedEnvelope, key: CryptoKey | null): Promise<unknown> {
  const c = requireCrypto()
  let bytes = sealedBytes(envelope)
  if (envelope.cipher === 'aes-256-gcm') {
    if (!key) throw new Error(STORY_LOCKED_MESSAGE)
    if (typeof envelope.iv !== 'string') throw new Error('Invalid sealed envelope')
    bytes = new Uint8Array(await c.subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(envelope.iv) }, key, bytes))
  }
  await loadCodecs()
  return inflated(bytes)
}

function checkedContent(value: unknown): ContentEnvelope {
  if (!isContentEnvelope(value)) throw new Error('Sealed envelope did not contain valid story content')
  return value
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
  return checkedContent(await open(envelope, key))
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

/**
 * `openStoredContent` of many values (a chapter's blocks), answered in their order. Values
 * without a cipher are opened in one go once the codecs are loaded: a chapter's hundreds of
 * small values then cost no wait each. Fails as `openStoredContent` fails on the first bad one.
 */
export async function openStoredContents(values: readonly unknown[], key: CryptoKey | null): Promise<ContentEnvelope[]> {
  const sealed = values.map((v) => isSealedEnvelope(v))
  if (values.some((v, i) => sealed[i] && (v as SealedEnvelope).cipher !== 'none')) {
    return Promise.all(values.map((v) => openStoredContent(v, key)))
  }
  if (sealed.includes(true)) {
    requireCrypto()
    await loadCodecs()
  }
  const one = (v: unknown, i: number) => (sealed[i] ? checkedContent(inflated(sealedBytes(v as SealedEnvelope))) : (v as ContentEnvelope))
  try {
    // Step by step over all the values rather than value by value: each step's code stays
    // warm, which in the web view opens a long chapter's hundreds of values in a good part less time.
    const plain = values.map((v, i) => (sealed[i] ? sealedBytes(v as SealedEnvelope) : null)).map((b) => (b ? inflatedBytes(b) : null))
    return plain.map((b, i) => (b ? checkedContent(JSON.parse(utf8.decode(b))) : (values[i] as ContentEnvelope)))
  } catch {
    // Opened again value by value: the error is that of the first bad value, as when each is opened alone.
    return values.map(one)
  }
}

/** True for an error object whose message begins with "app/story-locked". */
export function isLockedError(error: unknown): boolean {
  return error instanceof Error && typeof error.message === 'string' && error.message.startsWith(STORY_LOCKED_PREFIX)
}
