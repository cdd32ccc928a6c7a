// Standard base64 ("=" padding) for octet strings. Bytes are never spread into
// `String.fromCharCode`, which the web view's engine runs slowly: the platform's
// own `toBase64` where there is one, else two characters looked up per twelve bits.
const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
let pairs: string[] | null = null

function pairTable(): string[] {
  if (pairs) return pairs
  const table = new Array<string>(4096)
  for (let i = 0; i < 4096; i++) table[i] = ALPHABET[i >> 6] + ALPHABET[i & 63]
  pairs = table
  return table
}

type WithToBase64 = Uint8Array & { toBase64?: () => string }

/** Base64 by lookup, for platforms without `Uint8Array.prototype.toBase64`. */
export function tableBase64(bytes: Uint8Array): string {
  const table = pairTable()
  const parts: string[] = []
  const whole = bytes.length - (bytes.length % 3)
  // Joined in runs, so a long value does not build one string by thousands of appends.
  const RUN = 3 * 4096
  for (let start = 0; start < whole; start += RUN) {
    const end = Math.min(whole, start + RUN)
    let out = ''
    for (let i = start; i < end; i += 3) {
      const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2]
      out += table[n >> 12] + table[n & 4095]
    }
    parts.push(out)
  }
  const left = bytes.length - whole
  if (left === 1) {
    const n = bytes[whole] << 16
    parts.push(table[n >> 12] + '==')
  } else if (left === 2) {
    const n = (bytes[whole] << 16) | (bytes[whole + 1] << 8)
    parts.push(table[n >> 12] + ALPHABET[(n >> 6) & 63] + '=')
  }
  return parts.join('')
}

export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as WithToBase64).toBase64
  return typeof native === 'function' ? native.call(bytes) : tableBase64(bytes)
}

type FromBase64 = (text: string) => Uint8Array<ArrayBuffer>
const fromBase64 = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64

/** Fails with the platform's error on text that is not base64; the platform's own decoder where there is one. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  if (typeof fromBase64 === 'function') return fromBase64.call(Uint8Array, text)
  return atobBytes(text)
}

/** Base64 through `atob`, for platforms without `Uint8Array.fromBase64`. */
export function atobBytes(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}
