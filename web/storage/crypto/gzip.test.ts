import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { constants, gzipSync as zlibGzip } from 'node:zlib'
import { gunzipSync, gzipSync } from 'fflate'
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

  it('values of every size a paragraph seals at, from few symbols to skewed counts, are the octets of fflate', async () => {
    // Few distinct octets, many distinct ones, and counts far apart (deep trees, cut to the length limit).
    const octets = fc.oneof(
      fc.uint8Array({ minLength: 0, maxLength: 3_000 }),
      fc.array(fc.constantFrom(97, 98, 99, 32), { maxLength: 2_000 }).map((a) => Uint8Array.from(a)),
      fc.array(fc.nat(40), { minLength: 1, maxLength: 4_000 }).map((a) => Uint8Array.from(a, (v) => (v < 20 ? 101 : Math.min(255, 1 << (v % 9))))),
      fc.array(fc.integer({ min: 0, max: 300 }), { maxLength: 2_500 }).map((a) => Uint8Array.from(a, (v, i) => (i % 7 === 0 ? v & 255 : 65 + (Math.floor(Math.sqrt(v)) % 26)))),
    )
    await fc.assert(
      fc.asyncProperty(octets, async (data) => {
        const ours = await gzip(data as Uint8Array<ArrayBuffer>)
        expect(Buffer.from(ours).equals(Buffer.from(gzipSync(data, { level: 6, mtime: 0 })))).toBe(true)
      }),
      { numRuns: 400 },
    )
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

/** A gzip member with a stated size and the header fields set by `flags` (extra, name, comment, header check). */
function withHeader(member: Uint8Array, flags: number): Uint8Array<ArrayBuffer> {
  const fields: number[] = []
  if (flags & 4) fields.push(3, 0, 1, 2, 3)
  if (flags & 8) fields.push(...text('chapter.json'), 0)
  if (flags & 16) fields.push(...text('a note'), 0)
  if (flags & 2) fields.push(0xab, 0xcd)
  const out = new Uint8Array(member.length + fields.length)
  out.set(member.subarray(0, 10))
  out[3] = flags
  out.set(fields, 10)
  out.set(member.subarray(10), 10 + fields.length)
  return out
}
const statingSize = (member: Uint8Array, size: number) => {
  const out = new Uint8Array(member)
  new DataView(out.buffer).setUint32(out.length - 4, size, true)
  return out
}
const buf = (b: Uint8Array) => Buffer.from(b.buffer, b.byteOffset, b.length)
const para = prose(400)
const member = gzipSync(para, { level: 6, mtime: 0 })

describe('gunzip of what other writers wrote', () => {
  const streams: [string, Uint8Array][] = [
    ['stored blocks (level 0)', gzipSync(prose(70000), { level: 0 })],
    ['fflate level 1, 64 KiB', gzipSync(prose(64 * 1024), { level: 1 })],
    ['fflate level 9, random with runs', gzipSync(runs(50000), { level: 9 })],
    ['zlib fixed codes', zlibGzip(prose(5000), { strategy: constants.Z_FIXED })],
    ['zlib codes only, no matches', zlibGzip(prose(5000), { strategy: constants.Z_HUFFMAN_ONLY })],
    ['zlib runs of distance one', zlibGzip(runs(30000), { strategy: constants.Z_RLE })],
    ['zlib level 9, random', zlibGzip(random(20000, 13), { level: 9 })],
    ['zlib, a one-paragraph JSON', zlibGzip(text('{"type":"paragraph"}'))],
    ...[4, 8, 16, 2, 30].map((f): [string, Uint8Array] => [`header flags ${f}`, withHeader(member, f)]),
  ]
  it.each(streams)('%s: the same octets as fflate opens', async (_name, data) => {
    expect(buf(await gunzip(new Uint8Array(data)))).toEqual(buf(gunzipSync(data)))
  })

  it('values opened one after another do not carry tables over', async () => {
    const values = [prose(50), random(300, 2), runs(2000), prose(900), text('x')].map((v) => [v, gzipSync(v, { level: 6 })] as const)
    for (let round = 0; round < 2; round++) {
      for (const [plain, packed] of values) expect(buf(await gunzip(packed))).toEqual(buf(plain))
    }
  })
})

describe('gunzip of damaged values', () => {
  const damaged: [string, Uint8Array][] = [
    ['not gzip', text('{"type":"doc"}')],
    ['cut short', member.subarray(0, member.length - 20)],
    ['only a header and trailer', member.subarray(0, 18)],
    ['stating fewer octets than it holds', statingSize(member, para.length - 1)],
    ['stating more octets than it holds', statingSize(member, para.length + 1)],
    ['stating far more than any stream inflates to', statingSize(member, 1 << 24)],
    ['a block of reserved type', (() => { const m = new Uint8Array(member); m[10] = (m[10] & ~6) | 6; return m })()],
    ['random octets after the header', (() => { const m = new Uint8Array(member); m.set(random(m.length - 18, 21), 10); return m })()],
  ]
  it.each(damaged)('%s: fails and opens nothing', async (_name, data) => {
    await expect(gunzip(new Uint8Array(data))).rejects.toThrow('invalid gzip data')
  })
})
