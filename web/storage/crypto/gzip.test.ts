import { describe, expect, it } from 'vitest'
import { gzipSync } from 'fflate'
import { gunzip, gzip } from './gzip'

// Stored values must not change: every sealed value is the octets fflate wrote before.
function random(n: number, seed: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(n)
  let x = seed >>> 0 || 1
  for (let i = 0; i < n; ++i) {
    x ^= x << 13
    x ^= x >>> 17
    x ^= x << 5
    out[i] = x & 255
  }
  return out
}
const text = (s: string) => new TextEncoder().encode(s) as Uint8Array<ArrayBuffer>
const prose = (n: number) => {
  const words = ['the', 'lantern', 'swung', 'over', 'harbour', 'water,', 'and', 'Mara', 'counted', 'ships.', '“Seven,”', 'she', 'said', '—', 'ça', 'va']
  const r = random(n, 7)
  let s = ''
  for (let i = 0; s.length < n; ++i) s += words[r[i % n] % words.length] + ' '
  return text(s.slice(0, n))
}
const runs = (n: number) => {
  const out = new Uint8Array(n)
  for (let i = 0; i < n; ++i) out[i] = (i >> 9) & 3 ? 97 : (i * 31) & 255
  return out
}

const cases: [string, Uint8Array<ArrayBuffer>][] = [
  ['empty', new Uint8Array(0)],
  ['one octet', new Uint8Array([0x41])],
  ['two octets', new Uint8Array([0, 255])],
  ['three equal octets', text('aaa')],
  ['a paragraph JSON', text('{"type":"paragraph","content":[{"type":"text","text":"Hello, world"}]}')],
  ['short prose', prose(300)],
  ['prose near the small-table limit', prose(2981)],
  ['prose, 64 KiB', prose(64 * 1024)],
  ['prose, 1 MiB', prose(1024 * 1024)],
  ['random, 1 KiB', random(1024, 3)],
  ['random, 100 KiB', random(100 * 1024, 5)],
  ['one octet repeated, 300 KiB', new Uint8Array(300 * 1024).fill(120)],
  ['repeated runs with breaks, 200 KiB', runs(200 * 1024)],
  ['many symbols per block (forces block splits)', random(90000, 11).map((v) => v & 7) as Uint8Array<ArrayBuffer>],
  ['short prose again after big inputs', prose(300)],
  ['one octet again', new Uint8Array([0x41])],
]

describe('gzip', () => {
  it.each(cases)('%s: the same octets as fflate level 6, and it opens', async (_name, data) => {
    const ours = await gzip(data)
    expect(Buffer.from(ours).equals(Buffer.from(gzipSync(data, { level: 6, mtime: 0 })))).toBe(true)
    expect(Buffer.from(await gunzip(ours)).equals(Buffer.from(data))).toBe(true)
  })

  it('a value after a longer one is sealed as if it came first', async () => {
    const small = prose(500)
    const alone = gzipSync(small, { level: 6, mtime: 0 })
    for (const before of [random(40000, 9), prose(70000), new Uint8Array(5000).fill(1)]) {
      await gzip(before)
      expect(Buffer.from(await gzip(small)).equals(Buffer.from(alone))).toBe(true)
    }
  })
})
