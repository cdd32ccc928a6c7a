import { createCipheriv, createDecipheriv, pbkdf2Sync } from 'node:crypto'
import { gunzipSync, gzipSync } from 'node:zlib'
import fc from 'fast-check'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ContentEnvelope, EncryptionMeta, SealedEnvelope } from '../../story-db/index'
import { CRYPTO_UNAVAILABLE_MESSAGE } from './crypto-support'
import {
  addRecovery,
  createEncryption,
  INVALID_META_MESSAGE,
  NO_RECOVERY_MESSAGE,
  rewrapPassword,
  unwrapWithPassword,
  unwrapWithRecovery,
} from './encryption'
import { clearKeyCache, forgetStoryKey, getAccountPassword, getStoryKey, setAccountPassword, setStoryKey } from './key-cache'
import {
  isLockedError,
  openContent,
  openSealedText,
  openStoredContent,
  SEALED_DATA_MAX,
  SEALED_PLAIN_MAX,
  SEALED_TOO_LARGE_MESSAGE,
  sealContent,
  sealText,
  STORY_LOCKED_MESSAGE,
} from './sealing'

// Vectors made once with node:crypto (pbkdf2Sync + aes-256-gcm) and node:zlib,
// independently of the code under test.
const STORY_KEY_HEX = '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'
const STORY_PASSWORD = 'Tinta & pluma — ñ ✓'
const ACCOUNT_PASSWORD = 'account pass 42'
const SALT = 'oKGio6SlpqeoqaqrrK2urw=='
const RECOVERY_SALT = 'sLGys7S1tre4ubq7vL2+vw=='
const WRAP_IV = 'wMHCw8TFxsfIycrL'
const RECOVERY_IV = '0NHS09TV1tfY2drb'
const VECTORS: Record<number, { wrapped_pw: string; recovery: string }> = {
  100000: {
    wrapped_pw: 'JCBIhaWZ+8FskMfneW25GeNBim2aDOe8fKNQUUTv7Yow4J8G2GIyPAdhhPY4O1Q+',
    recovery: 'O7Zy2luOx/OTUIdIGqp2eaSqOqrHFjOjvCNB27gKV4+YMTgvEnOe4naBJ9j2+IEh',
  },
  600000: {
    wrapped_pw: 'tIYO2w64PdRNJLIJftosC+rApu0cyvvjeH06IYjvYDlx4R5GID21hDoy3hNUatPk',
    recovery: '2asIwh+8dpH+laOTqP28vAQpLu0sD1As3b6GSIy1/KEGXXxuSGuxlNEKSqL/Swlx',
  },
}
const CONTENT: ContentEnvelope = {
  format: 'prosemirror',
  schema: 'quorvel-4',
  version: 1,
  doc: { type: 'paragraph', attrs: { block_id: 'b1' }, content: [{ type: 'text', text: 'Él dijo: “hola” 🙂' }] },
}
const SEALED_CONTENT: SealedEnvelope = {
  format: 'quorvel-sealed',
  version: 1,
  compression: 'gzip',
  cipher: 'aes-256-gcm',
  iv: '4OHi4+Tl5ufo6err',
  data: 'K0nBg/XAiivAAEOFnxU6w9Xj2rE8+5MXnc6594RdHiEKP4UQHamyODkQifFrdsXPNtP1Dw3fplMgognCWxoI/f5FV9no2AGesmfQ0IgMhNXjHL/4XMA6twiWJlPcATYG/sh8pkM1fqS3Nas++vpBpg83UYXmE3JKHGWOJVywMrVZd5aORqZnfQWtDoDQUgf+VBC2uu14QTqkMh5mzY8eIMUa44Hx3uoWLkSV3RTAzPl4y+Ba2Q==',
}
const PLAIN_TEXT: SealedEnvelope = { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: 'H4sIAAAAAAAAA1MqyEnMzFN41DBFoSS1okQJACHEmmgQAAAA' }

function vectorMeta(iterations: number, withRecovery: boolean): EncryptionMeta {
  const v = VECTORS[iterations]
  const meta: EncryptionMeta = {
    mode: withRecovery ? 'password_recovery' : 'password',
    kdf: { algo: 'PBKDF2-SHA256', iterations, salt: SALT },
    wrapped_pw: { iv: WRAP_IV, data: v.wrapped_pw },
  }
  if (withRecovery) meta.recovery = { salt: RECOVERY_SALT, wrapped_key: { iv: RECOVERY_IV, data: v.recovery } }
  return meta
}

const b64 = (s: string) => Buffer.from(s, 'base64')
const importStoryKey = () => crypto.subtle.importKey('raw', Buffer.from(STORY_KEY_HEX, 'hex'), 'AES-GCM', true, ['encrypt', 'decrypt'])
const rawHex = async (key: CryptoKey) => Buffer.from(await crypto.subtle.exportKey('raw', key)).toString('hex')

/** Unwraps with node:crypto alone. */
function nodeUnwrap(password: string, salt: string, iterations: number, wrapped: { iv: string; data: string }): string {
  const k = pbkdf2Sync(Buffer.from(password, 'utf8'), b64(salt), iterations, 32, 'sha256')
  return nodeDecrypt(k, wrapped.iv, wrapped.data).toString('hex')
}
function nodeDecrypt(key: Buffer, iv: string, data: string): Buffer {
  const bytes = b64(data)
  const d = createDecipheriv('aes-256-gcm', key, b64(iv))
  d.setAuthTag(bytes.subarray(bytes.length - 16))
  return Buffer.concat([d.update(bytes.subarray(0, bytes.length - 16)), d.final()])
}
async function rejection(p: Promise<unknown>): Promise<Error> {
  const r = await p.then(
    () => undefined,
    (e: unknown) => e,
  )
  expect(r).toBeInstanceOf(Error)
  return r as Error
}

afterEach(() => {
  vi.unstubAllGlobals()
  clearKeyCache()
})

describe('fixed vectors computed with node:crypto', () => {
  it.each([100000, 600000])('password and recovery wraps at %i iterations unwrap to the story key', async (iterations) => {
    const meta = vectorMeta(iterations, true)
    expect(await rawHex(await unwrapWithPassword(meta, STORY_PASSWORD))).toBe(STORY_KEY_HEX)
    expect(await rawHex(await unwrapWithRecovery(meta, ACCOUNT_PASSWORD))).toBe(STORY_KEY_HEX)
  })

  it('opens content sealed by node and a plain sealed text', async () => {
    expect(await openContent(SEALED_CONTENT, await importStoryKey())).toEqual(CONTENT)
    expect(await openSealedText(PLAIN_TEXT, null)).toBe('plain — text')
  })

  it('createEncryption writes wraps that node:crypto opens to the returned key', async () => {
    const { encryption, key } = await createEncryption(STORY_PASSWORD, ACCOUNT_PASSWORD)
    expect(encryption.mode).toBe('password_recovery')
    expect(encryption.kdf).toMatchObject({ algo: 'PBKDF2-SHA256', iterations: 600000 })
    expect(b64(encryption.kdf.salt)).toHaveLength(16)
    expect(b64(encryption.recovery!.salt)).toHaveLength(16)
    expect(encryption.recovery!.salt).not.toBe(encryption.kdf.salt)
    for (const w of [encryption.wrapped_pw, encryption.recovery!.wrapped_key]) {
      expect(b64(w.iv)).toHaveLength(12)
      expect(b64(w.data)).toHaveLength(48)
    }
    const raw = await rawHex(key)
    expect(nodeUnwrap(STORY_PASSWORD, encryption.kdf.salt, 600000, encryption.wrapped_pw)).toBe(raw)
    expect(nodeUnwrap(ACCOUNT_PASSWORD, encryption.recovery!.salt, 600000, encryption.recovery!.wrapped_key)).toBe(raw)
  })

  it('sealing writes gzip of the compact JSON, encrypted under a 12-octet IV', async () => {
    const key = await importStoryKey()
    const sealed = await sealContent(CONTENT, key)
    expect(Object.keys(sealed)).toEqual(['format', 'version', 'compression', 'cipher', 'iv', 'data'])
    expect(sealed).toMatchObject({ format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'aes-256-gcm' })
    expect(b64(sealed.iv!)).toHaveLength(12)
    const packed = nodeDecrypt(Buffer.from(STORY_KEY_HEX, 'hex'), sealed.iv!, sealed.data)
    expect(gunzipSync(packed).toString('utf8')).toBe(JSON.stringify(CONTENT))
  })

  it('rewrapPassword wraps under the new password at 600,000 iterations; addRecovery keeps the metadata count', async () => {
    const key = await importStoryKey()
    const rewrapped = await rewrapPassword(vectorMeta(100000, false), key, 'new pw')
    expect(rewrapped.kdf.iterations).toBe(600000)
    expect(rewrapped.kdf.salt).not.toBe(SALT)
    expect(nodeUnwrap('new pw', rewrapped.kdf.salt, 600000, rewrapped.wrapped_pw)).toBe(STORY_KEY_HEX)
    const recovered = await addRecovery(vectorMeta(100000, false), key, ACCOUNT_PASSWORD)
    expect(recovered.mode).toBe('password_recovery')
    expect(recovered.wrapped_pw).toEqual(vectorMeta(100000, false).wrapped_pw)
    expect(nodeUnwrap(ACCOUNT_PASSWORD, recovered.recovery!.salt, 100000, recovered.recovery!.wrapped_key)).toBe(STORY_KEY_HEX)
  })
})

/** A chapter's blocks as node seals them: gzip at several levels, then AES-GCM when a key is given. */
function nodeSealedChapter(key: Buffer | null): { contents: ContentEnvelope[]; sealed: SealedEnvelope[] } {
  const words = ['Mara', 'lantern', '“hola”', 'ça', '🙂', 'harbour', '—', 'seven', 'ships', 'and']
  const contents = Array.from({ length: 60 }, (_, i): ContentEnvelope => {
    const text = Array.from({ length: 1 + ((i * 7) % 90) }, (_, w) => words[(i + w * 3) % words.length]).join(' ')
    const marks = i % 5 === 0 ? [{ type: 'em' }] : undefined
    return { ...CONTENT, doc: { type: 'paragraph', attrs: { block_id: `b${i}` }, content: [{ type: 'text', text, ...(marks && { marks }) }] } }
  })
  const sealed = contents.map((c, i): SealedEnvelope => {
    const packed = gzipSync(Buffer.from(JSON.stringify(c)), { level: [1, 6, 9][i % 3], strategy: i % 4 === 3 ? 4 : 0 })
    if (!key) return { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: packed.toString('base64') }
    const iv = Buffer.alloc(12, i)
    const cipher = createCipheriv('aes-256-gcm', key, iv)
    const data = Buffer.concat([cipher.update(packed), cipher.final(), cipher.getAuthTag()])
    return { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'aes-256-gcm', iv: iv.toString('base64'), data: data.toString('base64') }
  })
  return { contents, sealed }
}

describe('opening a whole chapter', () => {
  it.each([
    ['plain', null],
    ['protected', Buffer.from(STORY_KEY_HEX, 'hex')],
  ] as const)('%s: every block opens to the content node sealed, opened all at once', async (_name, raw) => {
    const { contents, sealed } = nodeSealedChapter(raw)
    const key = raw ? await importStoryKey() : null
    expect(await Promise.all(sealed.map((s) => openStoredContent(s, key)))).toEqual(contents)
  })
})

describe('sealing and opening', () => {
  it('without a key: cipher "none", no iv member, opens without a key', async () => {
    const sealed = await sealText('hello', null)
    expect(sealed.cipher).toBe('none')
    expect('iv' in sealed).toBe(false)
    expect(gunzipSync(b64(sealed.data)).toString('utf8')).toBe('"hello"')
    expect(await openSealedText(sealed, null)).toBe('hello')
    expect(await openContent(await sealContent(CONTENT, null), null)).toEqual(CONTENT)
  })

  it('every sealing draws a new IV', async () => {
    const key = await importStoryKey()
    const [a, b] = [await sealText('same', key), await sealText('same', key)]
    expect(a.iv).not.toBe(b.iv)
    expect(a.data).not.toBe(b.data)
    expect([await openSealedText(a, key), await openSealedText(b, key)]).toEqual(['same', 'same'])
  })

  it('an encrypted envelope without a key fails with the locked message', async () => {
    const err = await rejection(openContent(SEALED_CONTENT, null))
    expect(err.message).toBe(STORY_LOCKED_MESSAGE)
    expect(err.message).toBe('app/story-locked: content is encrypted and no key is unlocked')
    expect(isLockedError(err)).toBe(true)
  })

  const flip = (text: string, at: number) => {
    const bytes = b64(text)
    bytes[at] ^= 1
    return bytes.toString('base64')
  }
  it.each([
    ['a flipped ciphertext octet', { ...SEALED_CONTENT, data: flip(SEALED_CONTENT.data, 5) }],
    ['a flipped tag octet', { ...SEALED_CONTENT, data: flip(SEALED_CONTENT.data, b64(SEALED_CONTENT.data).length - 1) }],
    ['another IV', { ...SEALED_CONTENT, iv: flip(SEALED_CONTENT.iv!, 0) }],
    ['data that is not base64', { ...SEALED_CONTENT, data: '%%%' }],
    ['plain data that is not gzip', { ...PLAIN_TEXT, data: 'AAAAAAAA' }],
  ])('fails with %s', async (_name, envelope) => {
    await rejection(openContent(envelope as SealedEnvelope, await importStoryKey()))
  })

  it('fails with a wrong key', async () => {
    const other = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt'])
    const err = await rejection(openContent(SEALED_CONTENT, other))
    expect(isLockedError(err)).toBe(false)
  })

  it('refuses a sealed value of the other kind', async () => {
    expect((await rejection(openContent(await sealText('x', null), null))).message).toBe('Sealed envelope did not contain valid story content')
    expect((await rejection(openSealedText(await sealContent(CONTENT, null), null))).message).toBe('Sealed envelope did not contain text')
  })

  it('openStoredContent answers a plain envelope unchanged, without needing crypto, and opens a sealed one', async () => {
    const key = await importStoryKey()
    expect(await openStoredContent(SEALED_CONTENT, key)).toEqual(CONTENT)
    vi.stubGlobal('CompressionStream', undefined)
    expect(await openStoredContent(CONTENT, key)).toBe(CONTENT)
  })

  it.each([
    ['the locked error', new Error(STORY_LOCKED_MESSAGE), true],
    ['any error starting with the prefix', new Error('app/story-locked'), true],
    ['another error', new Error('boom'), false],
    ['the text alone', 'app/story-locked', false],
    ['an error-like record', { message: 'app/story-locked' }, false],
    ['null', null, false],
  ])('isLockedError of %s is %s', (_name, value, expected) => {
    expect(isLockedError(value)).toBe(expected)
  })
})

describe('opening hostile envelopes', { timeout: 120_000 }, () => {
  const plainEnvelope = (gz: Uint8Array): SealedEnvelope =>
    ({ format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: Buffer.from(gz).toString('base64') })
  // 40 MiB of one letter as a JSON text: about 40 KiB once compressed
  let bombBytes: Uint8Array | null = null
  const bomb = () => Uint8Array.from((bombBytes ??= gzipSync(Buffer.from(`"${'a'.repeat(40 * 1024 * 1024)}"`))))

  it('stops inflating at the cap, with or without a key', async () => {
    expect((await rejection(openSealedText(plainEnvelope(bomb()), null))).message).toBe(SEALED_TOO_LARGE_MESSAGE)
    const key = await importStoryKey()
    const iv = new Uint8Array(12)
    const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bomb()))
    const sealed = { ...plainEnvelope(data), cipher: 'aes-256-gcm', iv: Buffer.from(iv).toString('base64') } as SealedEnvelope
    expect((await rejection(openSealedText(sealed, key))).message).toBe(SEALED_TOO_LARGE_MESSAGE)
  })

  it.each([
    ['states a small size', 16],
    ['states exactly the cap', 32 * 1024 * 1024],
  ])('a bomb whose trailer %s still never inflates past what it states', async (_name, stated) => {
    const gz = Uint8Array.from(bomb())
    new DataView(gz.buffer).setUint32(gz.length - 4, stated, true)
    const err = await rejection(openSealedText(plainEnvelope(gz), null))
    expect(err).toBeInstanceOf(Error)
    expect(err.message).not.toBe('')
  })

  it('refuses data longer than any envelope of the cap before decoding it', async () => {
    const long = { ...PLAIN_TEXT, data: 'A'.repeat(SEALED_DATA_MAX + 4) }
    expect((await rejection(openSealedText(long as SealedEnvelope, null))).message).toBe(SEALED_TOO_LARGE_MESSAGE)
  })

  it('opens a long paragraph within the cap', async () => {
    const text = 'word '.repeat(200_000)
    expect(await openSealedText(await sealText(text, null), null)).toBe(text)
    expect(SEALED_PLAIN_MAX).toBeGreaterThan(text.length * 8)
  })

  it('random and truncated gzip data opens or fails with a plain error, never past the cap', async () => {
    const gz = bomb()
    const data = fc.oneof(
      fc.uint8Array({ maxLength: 2048 }),
      fc.nat(gz.length).map((n) => gz.subarray(0, n)),
      fc.array(fc.record({ at: fc.nat(), byte: fc.nat(255) }), { minLength: 1, maxLength: 8 }).map((flips) => {
        const b = Uint8Array.from(gz)
        for (const f of flips) b[f.at % b.length] = f.byte
        return b
      }),
    )
    await fc.assert(
      fc.asyncProperty(data, async (bytes) => {
        try {
          const text = await openSealedText(plainEnvelope(bytes), null)
          expect(text.length).toBeLessThanOrEqual(SEALED_PLAIN_MAX)
        } catch (err) {
          expect(err).toBeInstanceOf(Error)
        }
      }),
      { numRuns: 60 },
    )
  }, 60_000)
})

describe('without compression streams or WebCrypto', () => {
  it.each([
    ['CompressionStream', 'CompressionStream'],
    ['DecompressionStream', 'DecompressionStream'],
    ['crypto', 'crypto'],
  ])('missing %s: sealing, opening and createEncryption fail', async (_name, global) => {
    vi.stubGlobal(global, undefined)
    for (const p of [sealText('x', null), openSealedText(PLAIN_TEXT, null), createEncryption('pw')]) {
      expect((await rejection(p)).message).toBe(CRYPTO_UNAVAILABLE_MESSAGE)
    }
  })
})

describe('encryption metadata', () => {
  it('without an account password: mode "password", no recovery member', async () => {
    const { encryption, key } = await createEncryption('pw')
    expect(encryption.mode).toBe('password')
    expect('recovery' in encryption).toBe(false)
    expect(await rawHex(await unwrapWithPassword(encryption, 'pw'))).toBe(await rawHex(key))
    expect((await rejection(unwrapWithRecovery(encryption, 'acct'))).message).toBe(NO_RECOVERY_MESSAGE)
  })

  it('a wrong password or account password fails without a key', async () => {
    const meta = vectorMeta(100000, true)
    await rejection(unwrapWithPassword(meta, STORY_PASSWORD + ' '))
    await rejection(unwrapWithPassword(meta, STORY_PASSWORD.normalize('NFD')))
    await rejection(unwrapWithRecovery(meta, 'not the account password'))
  })

  it.each([
    ['too few iterations', { kdf: { algo: 'PBKDF2-SHA256', iterations: 99999, salt: SALT } }],
    ['too many iterations', { kdf: { algo: 'PBKDF2-SHA256', iterations: 1e12, salt: SALT } }],
    ['an unknown algorithm', { kdf: { algo: 'scrypt', iterations: 600000, salt: SALT } }],
    ['no wrap', { wrapped_pw: null }],
  ])('refuses metadata with %s before deriving', async (_name, patch) => {
    const meta = { ...vectorMeta(100000, false), ...patch } as EncryptionMeta
    expect((await rejection(unwrapWithPassword(meta, STORY_PASSWORD))).message).toBe(INVALID_META_MESSAGE)
  })

  it('after rewrapPassword the old password fails, the new one and the recovery open the same key', async () => {
    const { encryption, key } = await createEncryption('old', ACCOUNT_PASSWORD)
    const sealed = await sealText('kept readable', key)
    const next = await rewrapPassword(encryption, key, 'new')
    expect(next.mode).toBe('password_recovery')
    expect(next.recovery).toEqual(encryption.recovery)
    await rejection(unwrapWithPassword(next, 'old'))
    expect(await openSealedText(sealed, await unwrapWithPassword(next, 'new'))).toBe('kept readable')
    expect(await openSealedText(sealed, await unwrapWithRecovery(next, ACCOUNT_PASSWORD))).toBe('kept readable')
  })

  it('recovery made at another accepted count keeps opening after a password change', async () => {
    const key = await importStoryKey()
    const next = await rewrapPassword(vectorMeta(100000, true), key, 'new')
    expect(next.kdf.iterations).toBe(600000)
    expect(await rawHex(await unwrapWithRecovery(next, ACCOUNT_PASSWORD))).toBe(STORY_KEY_HEX)
    // A second change keeps the recorded count.
    const again = await rewrapPassword(next, key, 'newer')
    expect(await rawHex(await unwrapWithRecovery(again, ACCOUNT_PASSWORD))).toBe(STORY_KEY_HEX)
  })

  it('addRecovery replaces an earlier recovery and keeps the password wrap', async () => {
    const key = await importStoryKey()
    const meta = vectorMeta(100000, true)
    const next = await addRecovery(meta, key, 'other account pw')
    expect(next.wrapped_pw).toEqual(meta.wrapped_pw)
    await rejection(unwrapWithRecovery(next, ACCOUNT_PASSWORD))
    expect(await rawHex(await unwrapWithRecovery(next, 'other account pw'))).toBe(STORY_KEY_HEX)
    expect(await rawHex(await unwrapWithPassword(next, STORY_PASSWORD))).toBe(STORY_KEY_HEX)
  })
})

describe('key cache', () => {
  it('holds keys per story and the account password until cleared', async () => {
    const key = await importStoryKey()
    expect(getStoryKey('s1')).toBeNull()
    setStoryKey('s1', key)
    setStoryKey('s2', key)
    setAccountPassword('acct')
    forgetStoryKey('s2')
    expect([getStoryKey('s1'), getStoryKey('s2'), getAccountPassword()]).toEqual([key, null, 'acct'])
    clearKeyCache()
    expect([getStoryKey('s1'), getAccountPassword()]).toEqual([null, null])
  })
})
