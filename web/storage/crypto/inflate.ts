// Inflate of one gzip member, for the many small values of a chapter. A general
// inflater fills a table of up to 2^15 entries for each dynamic block, which costs far
// more than a paragraph's few hundred octets; here codes up to FAST bits are looked up
// in a table of at most 2^FAST entries kept between values, and longer ones are read bit by bit.
// Any malformed input fails with "invalid gzip data"; the output is exactly the stated size.

const FAST = 9

const LEN_BASE = Uint16Array.of(3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258)
const LEN_EXTRA = Uint8Array.of(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0)
const DIST_BASE = Uint16Array.of(
  1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
)
const DIST_EXTRA = Uint8Array.of(0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13)
const CODE_ORDER = Uint8Array.of(16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15)

/** Each FAST-bit number with its bits in reverse order (codes are read from the low bit up). */
const REVERSED = new Uint16Array(1 << FAST)
for (let i = 0; i < 1 << FAST; i++) {
  let r = 0
  for (let b = 0; b < FAST; b++) r |= ((i >> b) & 1) << (FAST - 1 - b)
  REVERSED[i] = r
}

const invalid = (): never => {
  throw new Error('invalid gzip data')
}

/** A canonical Huffman code: counts and symbols by length, and the short codes' table. */
class Code {
  readonly count = new Uint16Array(16)
  readonly symbol = new Uint16Array(320)
  /** (symbol << 4) | length for the codes of at most `bits` bits, by their bits as read; 0 otherwise. */
  readonly fast = new Uint16Array(1 << FAST)
  /** Picks the table index: as many bits as the longest code, at most FAST (a small code fills a small table). */
  mask = 0
  private readonly offsets = new Uint16Array(16)

  build(lengths: Uint8Array, from: number, n: number): void {
    const { count, symbol, fast, offsets } = this
    count.fill(0)
    for (let i = 0; i < n; i++) count[lengths[from + i]]++
    count[0] = 0
    let left = 1
    for (let len = 1; len < 16; len++) {
      left = (left << 1) - count[len]
      if (left < 0) invalid() // more codes than the lengths allow
    }
    offsets[1] = 0
    for (let len = 1; len < 15; len++) offsets[len + 1] = offsets[len] + count[len]
    for (let i = 0; i < n; i++) {
      const len = lengths[from + i]
      if (len !== 0) symbol[offsets[len]++] = i
    }
    let longest = 15
    while (longest > 1 && count[longest] === 0) longest--
    const bits = Math.min(FAST, longest)
    const size = 1 << bits
    this.mask = size - 1
    fast.fill(0, 0, size)
    let code = 0
    let index = 0
    for (let len = 1; len <= bits; len++) {
      for (let k = count[len]; k > 0; k--) {
        const reversed = REVERSED[code] >> (FAST - len)
        const entry = (symbol[index++] << 4) | len
        for (let j = reversed; j < size; j += 1 << len) fast[j] = entry
        code++
      }
      code <<= 1
    }
  }
}

const fixedLit = new Code()
const fixedDist = new Code()
{
  const lengths = new Uint8Array(288 + 30)
  lengths.fill(8, 0, 144)
  lengths.fill(9, 144, 256)
  lengths.fill(7, 256, 280)
  lengths.fill(8, 280, 288)
  lengths.fill(5, 288, 318)
  fixedLit.build(lengths, 0, 288)
  fixedDist.build(lengths, 288, 30)
}
const dynLit = new Code()
const dynDist = new Code()
const lengthsCode = new Code()
const lengths = new Uint8Array(288 + 32)

/** The inflated octets of one gzip member, whose trailer states `size`. */
export function inflateGzip(data: Uint8Array, size: number): Uint8Array<ArrayBuffer> {
  if (data.length < 18 || data[0] !== 0x1f || data[1] !== 0x8b || data[2] !== 8) invalid()
  const flags = data[3]
  let pos = 10
  if (flags & 4) pos += 2 + (data[10] | (data[11] << 8))
  for (let names = ((flags >> 3) & 1) + ((flags >> 4) & 1); names > 0; pos++) if (data[pos] === 0) names--
  if (flags & 2) pos += 2
  const end = data.length - 8
  // A deflate stream cannot inflate past 1032 times its length.
  if (pos > end || size > (end - pos) * 1032) invalid()
  const out = new Uint8Array(size)
  let o = 0

  let buf = 0
  let bits = 0
  /** At least `need` (at most 25) bits in `buf`; past the input come zeros, caught after. */
  const fill = (need: number) => {
    while (bits < need) {
      buf |= (pos < end ? data[pos] : 0) << bits
      pos++
      bits += 8
    }
  }
  const take = (n: number): number => {
    fill(n)
    const v = buf & ((1 << n) - 1)
    buf >>>= n
    bits -= n
    return v
  }
  const decode = (c: Code): number => {
    fill(15)
    const e = c.fast[buf & c.mask]
    if (e !== 0) {
      buf >>>= e & 15
      bits -= e & 15
      return e >> 4
    }
    let code = 0
    let first = 0
    let index = 0
    for (let len = 1; len < 16; len++) {
      code |= buf & 1
      buf >>>= 1
      bits--
      const n = c.count[len]
      if (code - n < first) return c.symbol[index + code - first]
      index += n
      first = (first + n) << 1
      code <<= 1
    }
    return invalid()
  }
  const overran = () => pos - (bits >> 3) > end

  let final = 0
  do {
    final = take(1)
    const type = take(2)
    if (type === 0) {
      // To the byte boundary; the whole octets still held are read again.
      pos -= bits >> 3
      buf = 0
      bits = 0
      if (pos + 4 > end) invalid()
      const len = data[pos] | (data[pos + 1] << 8)
      const nlen = data[pos + 2] | (data[pos + 3] << 8)
      if ((len ^ 0xffff) !== nlen || pos + 4 + len > end || o + len > size) invalid()
      out.set(data.subarray(pos + 4, pos + 4 + len), o)
      o += len
      pos += 4 + len
      continue
    }
    let lit: Code
    let dist: Code
    if (type === 1) {
      lit = fixedLit
      dist = fixedDist
    } else if (type === 2) {
      const nlit = take(5) + 257
      const ndist = take(5) + 1
      const ncode = take(4) + 4
      if (nlit > 286 || ndist > 30) invalid()
      lengths.fill(0, 0, 19)
      for (let i = 0; i < ncode; i++) lengths[CODE_ORDER[i]] = take(3)
      lengthsCode.build(lengths, 0, 19)
      // A small value spends about as long here as on its text: `decode` and `take` written out.
      const lenFast = lengthsCode.fast
      const lenMask = lengthsCode.mask
      const total = nlit + ndist
      let b = buf
      let k = bits
      let p = pos
      for (let i = 0; i < total; ) {
        while (k < 15) {
          b |= (p < end ? data[p] : 0) << k
          p++
          k += 8
        }
        let sym: number
        const e = lenFast[b & lenMask]
        if (e !== 0) {
          b >>>= e & 15
          k -= e & 15
          sym = e >> 4
        } else {
          buf = b
          bits = k
          pos = p
          sym = decode(lengthsCode)
          b = buf
          k = bits
          p = pos
        }
        if (sym < 16) {
          lengths[i++] = sym
          continue
        }
        let repeat: number
        let value = 0
        // At least 15 bits are held: the repeat's count needs at most 7.
        if (sym === 16) {
          if (i === 0) invalid()
          value = lengths[i - 1]
          repeat = 3 + (b & 3)
          b >>>= 2
          k -= 2
        } else if (sym === 17) {
          repeat = 3 + (b & 7)
          b >>>= 3
          k -= 3
        } else {
          repeat = 11 + (b & 127)
          b >>>= 7
          k -= 7
        }
        if (i + repeat > total) invalid()
        while (repeat-- > 0) lengths[i++] = value
      }
      buf = b
      bits = k
      pos = p
      if (lengths[256] === 0) invalid() // no end of block
      dynLit.build(lengths, 0, nlit)
      dynDist.build(lengths, nlit, ndist)
      lit = dynLit
      dist = dynDist
    } else return invalid()
    // The symbols of the block: the steps of `decode` and `take` written out over locals, since
    // nearly all the time goes here; a code longer than the fast table is read by `decode`.
    const litFast = lit.fast
    const litMask = lit.mask
    const distFast = dist.fast
    const distMask = dist.mask
    let b = buf
    let k = bits
    let p = pos
    for (;;) {
      while (k < 15) {
        b |= (p < end ? data[p] : 0) << k
        p++
        k += 8
      }
      let sym: number
      let e = litFast[b & litMask]
      if (e !== 0) {
        b >>>= e & 15
        k -= e & 15
        sym = e >> 4
      } else {
        buf = b
        bits = k
        pos = p
        sym = decode(lit)
        b = buf
        k = bits
        p = pos
      }
      if (sym < 256) {
        if (o >= size) invalid()
        out[o++] = sym
      } else if (sym === 256) break
      else {
        const li = sym - 257
        if (li >= 29) invalid()
        let n = LEN_EXTRA[li]
        while (k < n) {
          b |= (p < end ? data[p] : 0) << k
          p++
          k += 8
        }
        const len = LEN_BASE[li] + (b & ((1 << n) - 1))
        b >>>= n
        k -= n
        while (k < 15) {
          b |= (p < end ? data[p] : 0) << k
          p++
          k += 8
        }
        let di: number
        e = distFast[b & distMask]
        if (e !== 0) {
          b >>>= e & 15
          k -= e & 15
          di = e >> 4
        } else {
          buf = b
          bits = k
          pos = p
          di = decode(dist)
          b = buf
          k = bits
          p = pos
        }
        if (di >= 30) invalid()
        n = DIST_EXTRA[di]
        while (k < n) {
          b |= (p < end ? data[p] : 0) << k
          p++
          k += 8
        }
        const back = DIST_BASE[di] + (b & ((1 << n) - 1))
        b >>>= n
        k -= n
        if (back > o || o + len > size) invalid()
        for (let j = 0; j < len; j++, o++) out[o] = out[o - back]
      }
      if (p - (k >> 3) > end) invalid()
    }
    buf = b
    bits = k
    pos = p
    if (overran()) invalid()
  } while (!final)
  if (o !== size) invalid()
  return out
}
