// A sealed envelope moved from one key to another without opening its gzip stream:
// sealing encrypts the gzip octets as they are, so a rewrite only decrypts and
// encrypts them again. The octets are kept exactly, whatever they hold.
import { SEALED_FORMAT, SEALED_VERSION, type SealedEnvelope } from '../../story-db/index'
import { base64ToBytes, bytesToBase64 } from '../crypto/base64'
import { randomBytes, requireCrypto } from '../crypto/crypto-support'
import { SEALED_DATA_MAX, SEALED_TOO_LARGE_MESSAGE, STORY_LOCKED_MESSAGE } from '../crypto/sealing'

const IV_LENGTH = 12

/** True when the envelope's octets can be moved as they are (a gzip stream of version 1 or older). */
export function canRecipher(envelope: SealedEnvelope): boolean {
  return envelope.compression === 'gzip' && typeof envelope.data === 'string' && typeof envelope.version === 'number' && envelope.version <= SEALED_VERSION
}

export async function recipherEnvelope(envelope: SealedEnvelope, oldKey: CryptoKey | null, newKey: CryptoKey | null): Promise<SealedEnvelope> {
  const c = requireCrypto()
  if (envelope.data.length > SEALED_DATA_MAX) throw new Error(SEALED_TOO_LARGE_MESSAGE)
  let octets = base64ToBytes(envelope.data)
  if (envelope.cipher === 'aes-256-gcm') {
    if (!oldKey) throw new Error(STORY_LOCKED_MESSAGE)
    if (typeof envelope.iv !== 'string') throw new Error('Invalid sealed envelope')
    octets = new Uint8Array(await c.subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(envelope.iv) }, oldKey, octets))
  }
  if (!newKey) return { format: SEALED_FORMAT, version: SEALED_VERSION, compression: 'gzip', cipher: 'none', data: bytesToBase64(octets) }
  const iv = randomBytes(c, IV_LENGTH)
  const data = new Uint8Array(await c.subtle.encrypt({ name: 'AES-GCM', iv }, newKey, octets))
  return { format: SEALED_FORMAT, version: SEALED_VERSION, compression: 'gzip', cipher: 'aes-256-gcm', iv: bytesToBase64(iv), data: bytesToBase64(data) }
}
