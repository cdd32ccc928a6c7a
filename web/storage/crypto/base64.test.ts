import { describe, expect, it } from 'vitest'
import { base64ToBytes, bytesToBase64, tableBase64 } from './base64'

// What btoa writes for the same octets.
function btoaOf(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary)
}

describe('base64 of octet strings', () => {
  it('writes what btoa writes, every length of padding and past a run, and reads it back', () => {
    const lengths = [0, 1, 2, 3, 4, 5, 12, 13, 14, 255, 3 * 4096 - 1, 3 * 4096, 3 * 4096 + 2, 100_001]
    for (const n of lengths) {
      // Every octet value at every position of a group, then a mixed tail.
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i < 768 ? i % 256 : (i * 2654435761) >>> 24))
      const expected = btoaOf(bytes)
      expect([n, tableBase64(bytes)]).toEqual([n, expected])
      expect([n, bytesToBase64(bytes)]).toEqual([n, expected])
      expect(base64ToBytes(expected)).toEqual(bytes)
    }
  })

  it('takes a view into a larger buffer at its own offset', () => {
    const buffer = crypto.getRandomValues(new Uint8Array(40))
    const view = buffer.subarray(7, 30)
    expect(tableBase64(view)).toBe(btoaOf(view))
  })
})
