// Turning one stored value from an old sealing to a new one: sealed under the new
// key, or readable (cipher "none" content, plain text, a book-details record) without
// one. A value already in its new form is answered as it is (the same value), so a
// retried rewrite leaves what an earlier attempt finished and writes nothing for it.
import { isContentEnvelope, isRecord, isSealedEnvelope, type StoredValueResealer } from '../../story-db/index'
import { openContent, openSealedText, sealContent, sealText } from '../crypto/sealing'
import { canRecipher, recipherEnvelope } from './recipher'

const isEncrypted = (value: unknown) => isSealedEnvelope(value) && value.cipher === 'aes-256-gcm'

/** A revision's stored content: the sealed envelope it becomes. */
export async function resealContentValue(stored: unknown, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<unknown> {
  if (isSealedEnvelope(stored)) {
    if (isEncrypted(stored) === (newKey !== null)) return stored
    if (canRecipher(stored)) return recipherEnvelope(stored, oldKey, newKey)
    return sealContent(await openContent(stored, oldKey), newKey)
  }
  // A plain content envelope is readable already; under a key it is sealed.
  if (newKey && isContentEnvelope(stored)) return sealContent(stored, newKey)
  return stored
}

/** A stored text (plan texts, cut notes): sealed under the new key, else the text itself. */
export async function resealTextValue(stored: unknown, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<unknown> {
  if (typeof stored === 'string') return newKey ? sealText(stored, newKey) : stored
  if (!isSealedEnvelope(stored)) return stored
  if (newKey && isEncrypted(stored)) return stored
  const text = await openSealedText(stored, oldKey)
  return newKey ? sealText(text, newKey) : text
}

/** Book details: a record readable, or its JSON text sealed under the new key. */
export async function resealBookMetaValue(stored: unknown, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<unknown> {
  if (isSealedEnvelope(stored)) {
    if (newKey && isEncrypted(stored)) return stored
    const text = await openSealedText(stored, oldKey)
    if (newKey) return sealText(text, newKey)
    const record: unknown = JSON.parse(text)
    return isRecord(record) ? record : stored
  }
  if (newKey && isRecord(stored)) return sealText(JSON.stringify(stored), newKey)
  return stored
}

/** The resealer of a story file's values from `oldKey` to `newKey` (null: readable). */
export function keyResealer(oldKey: CryptoKey | null, newKey: CryptoKey | null): StoredValueResealer {
  return {
    content: (v) => resealContentValue(v, oldKey, newKey),
    text: (v) => resealTextValue(v, oldKey, newKey),
    bookMeta: (v) => resealBookMetaValue(v, oldKey, newKey),
  }
}
