// What story encryption needs from the platform, checked before use.

export const CRYPTO_UNAVAILABLE_MESSAGE = 'app/crypto-unavailable: this environment lacks CompressionStream or WebCrypto'

/** The platform's cryptography, or fails when gzip streams or WebCrypto are missing. */
export function requireCrypto(): Crypto {
  const c = (globalThis as { crypto?: Crypto }).crypto
  if (
    typeof (globalThis as { CompressionStream?: unknown }).CompressionStream !== 'function' ||
    typeof (globalThis as { DecompressionStream?: unknown }).DecompressionStream !== 'function' ||
    !c ||
    !c.subtle ||
    typeof c.getRandomValues !== 'function'
  ) {
    throw new Error(CRYPTO_UNAVAILABLE_MESSAGE)
  }
  return c
}

export function randomBytes(c: Crypto, length: number): Uint8Array<ArrayBuffer> {
  return c.getRandomValues(new Uint8Array(length))
}
