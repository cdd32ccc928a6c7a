// gzip at level 6 with no time in the header, octet for octet what fflate's
// `gzipSync(data, { level: 6, mtime: 0 })` writes: the same matcher, block split
// and Huffman trees, ported from fflate 0.8 (MIT licence below). What differs is
// that the match tables and the symbol buffer are kept between calls and cleared
// as far as the last input used them, instead of allocated (and zeroed) anew:
// sealing a paragraph costs its own length, not ~170 KiB of fresh tables.
// Called by gzip.ts only.
//
// MIT License
//
// Copyright (c) 2023 Arjun Barrett
//
// Permission is hereby granted, free of charge, to any person obtaining a copy
// of this software and associated documentation files (the "Software"), to deal
// in the Software without restriction, including without limitation the rights
// to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
// copies of the Software, and to permit persons to whom the Software is
// furnished to do so, subject to the following conditions:
//
// The above copyright notice and this permission notice shall be included in all
// copies or substantial portions of the Software.
//
// THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
// IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
// FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
// AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
// LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
// OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
// SOFTWARE.

type Num = Uint8Array | Uint16Array | Int32Array

// extra bits of the length and distance codes, and the order code lengths are sent in
const fleb = new Uint8Array([0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0, 0])
const fdeb = new Uint8Array([0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0])
const clim = new Uint8Array([16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15])
// (nice length << 13) | chain length, per level
const deo = new Int32Array([65540, 131080, 131088, 131104, 262176, 1048704, 1048832, 2114560, 2117632])
const LEVEL = 6

interface Tables {
  revfl: Int32Array
  revfd: Int32Array
  rev: Uint16Array
  flt: Uint8Array
  fdt: Uint8Array
  flm: Uint16Array
  fdm: Uint16Array
}
let tables: Tables | null = null

/** Value → (extra bits << 5) | code, for lengths or distances. */
function reverseIndex(eb: Uint8Array, start: number): Int32Array {
  const b = new Uint16Array(31)
  for (let i = 0; i < 31; ++i) b[i] = start += 1 << eb[i - 1]
  const r = new Int32Array(b[30])
  for (let i = 1; i < 30; ++i) {
    for (let j = b[i]; j < b[i + 1]; ++j) r[j] = ((j - b[i]) << 5) | i
  }
  return r
}

function buildTables(): Tables {
  const revfl = reverseIndex(fleb, 2)
  revfl[258] = 28
  const revfd = reverseIndex(fdeb, 0)
  const rev = new Uint16Array(32768)
  for (let i = 0; i < 32768; ++i) {
    let x = ((i & 0xaaaa) >> 1) | ((i & 0x5555) << 1)
    x = ((x & 0xcccc) >> 2) | ((x & 0x3333) << 2)
    x = ((x & 0xf0f0) >> 4) | ((x & 0x0f0f) << 4)
    rev[i] = (((x & 0xff00) >> 8) | ((x & 0x00ff) << 8)) >> 1
  }
  const flt = new Uint8Array(288)
  for (let i = 0; i < 144; ++i) flt[i] = 8
  for (let i = 144; i < 256; ++i) flt[i] = 9
  for (let i = 256; i < 280; ++i) flt[i] = 7
  for (let i = 280; i < 288; ++i) flt[i] = 8
  const fdt = new Uint8Array(32).fill(5)
  const t: Tables = { revfl, revfd, rev, flt, fdt, flm: new Uint16Array(0), fdm: new Uint16Array(0) }
  tables = t
  t.flm = codes(flt, 9)
  t.fdm = codes(fdt, 5)
  return t
}

/** Canonical Huffman codes (bit-reversed) from code lengths; `mb` at most 15. */
function codes(cd: Uint8Array, mb: number): Uint16Array {
  const { rev } = tables!
  const s = cd.length
  const l = new Uint16Array(mb)
  for (let i = 0; i < s; ++i) if (cd[i]) ++l[cd[i] - 1]
  const le = new Uint16Array(mb)
  for (let i = 1; i < mb; ++i) le[i] = (le[i - 1] + l[i - 1]) << 1
  const co = new Uint16Array(s)
  for (let i = 0; i < s; ++i) {
    if (cd[i]) co[i] = rev[le[cd[i] - 1]++] >> (15 - cd[i])
  }
  return co
}

const shft = (p: number) => ((p + 7) / 8) | 0

function wbits(d: Uint8Array, p: number, v: number): void {
  v <<= p & 7
  const o = (p / 8) | 0
  d[o] |= v
  d[o + 1] |= v >> 8
}

function wbits16(d: Uint8Array, p: number, v: number): void {
  v <<= p & 7
  const o = (p / 8) | 0
  d[o] |= v
  d[o + 1] |= v >> 8
  d[o + 2] |= v >> 16
}

// The Huffman tree's nodes, kept between calls: leaves first (in the order they are
// merged), then the end marker, then the inner nodes as they are made. A symbol of -1
// is an inner node (or the marker).
const nodeFreq = new Int32Array(2 * 288 + 2)
const nodeSym = new Int32Array(2 * 288 + 2)
const nodeLeft = new Int32Array(2 * 288 + 2)
const nodeRight = new Int32Array(2 * 288 + 2)
const slots = new Int32Array(288 + 1)
// Frequency and symbol in one sortable number: a plain numeric sort of these gives the
// order of a stable sort of the symbols (taken in order) by frequency.
const sortKeys = new Int32Array(288)

/** Code lengths from frequencies, at most `mb` bits (the UZIP.js scheme fflate uses). */
function hTree(d: Num, mb: number): { t: Uint8Array; l: number } {
  let s = 0
  let maxSym = 0
  for (let i = 0; i < d.length; ++i) {
    if (d[i]) {
      sortKeys[s++] = d[i] * 512 + i
      maxSym = i
    }
  }
  if (s <= 1) {
    const c = s && sortKeys[0] & 511
    const v = new Uint8Array(c + 1)
    v[c] = 1
    return { t: v, l: 1 }
  }
  // An insertion sort: a few dozen keys, often nearly in order, and no call into the platform.
  const keys = sortKeys
  for (let k = 1; k < s; ++k) {
    const key = keys[k]
    let j = k - 1
    for (; j >= 0 && keys[j] > key; --j) keys[j + 1] = keys[j]
    keys[j + 1] = key
  }
  for (let k = 0; k < s; ++k) {
    nodeFreq[k] = keys[k] >> 9
    nodeSym[k] = keys[k] & 511
    slots[k] = k
  }
  nodeFreq[s] = 25001
  nodeSym[s] = -1
  slots[s] = s
  let made = s + 1
  const join = (l: number, r: number): number => {
    nodeFreq[made] = nodeFreq[l] + nodeFreq[r]
    nodeSym[made] = -1
    nodeLeft[made] = l
    nodeRight[made] = r
    return made++
  }
  let i0 = 0
  let i1 = 1
  let i2 = 2
  slots[0] = join(slots[0], slots[1])
  while (i1 != s - 1) {
    const l = slots[nodeFreq[slots[i0]] < nodeFreq[slots[i2]] ? i0++ : i2++]
    const r = slots[i0 != i1 && nodeFreq[slots[i0]] < nodeFreq[slots[i2]] ? i0++ : i2++]
    slots[i1++] = join(l, r)
  }
  const tr = new Uint16Array(maxSym + 1)
  let mbt = depth(slots[i1 - 1], tr, 0)
  if (mbt > mb) {
    const t2: { s: number; f: number }[] = []
    for (let i = 0; i < d.length; ++i) if (d[i]) t2.push({ s: i, f: d[i] })
    let i = 0
    let dt = 0
    const lft = mbt - mb
    const cst = 1 << lft
    t2.sort((a, b) => tr[b.s] - tr[a.s] || a.f - b.f)
    for (; i < s; ++i) {
      const sym = t2[i].s
      if (tr[sym] > mb) {
        dt += cst - (1 << (mbt - tr[sym]))
        tr[sym] = mb
      } else break
    }
    dt >>= lft
    while (dt > 0) {
      const sym = t2[i].s
      if (tr[sym] < mb) dt -= 1 << (mb - tr[sym]++ - 1)
      else ++i
    }
    for (; i >= 0 && dt; --i) {
      const sym = t2[i].s
      if (tr[sym] == mb) {
        --tr[sym]
        ++dt
      }
    }
    mbt = mb
  }
  return { t: new Uint8Array(tr), l: mbt }
}

function depth(n: number, l: Uint16Array, d: number): number {
  return nodeSym[n] == -1 ? Math.max(depth(nodeLeft[n], l, d + 1), depth(nodeRight[n], l, d + 1)) : (l[nodeSym[n]] = d)
}

/** Run-length coded code lengths. */
function lc(c: Uint8Array): { c: Uint16Array; n: number } {
  let s = c.length
  while (s && !c[--s]);
  const cl = new Uint16Array(++s)
  let cli = 0
  let cln = c[0]
  let cls = 1
  const w = (v: number) => {
    cl[cli++] = v
  }
  for (let i = 1; i <= s; ++i) {
    if (c[i] == cln && i != s) ++cls
    else {
      if (!cln && cls > 2) {
        for (; cls > 138; cls -= 138) w(32754)
        if (cls > 2) {
          w(cls > 10 ? ((cls - 11) << 5) | 28690 : ((cls - 3) << 5) | 12305)
          cls = 0
        }
      } else if (cls > 3) {
        w(cln), --cls
        for (; cls > 6; cls -= 6) w(8304)
        if (cls > 2) w(((cls - 3) << 5) | 8208), (cls = 0)
      }
      while (cls--) w(cln)
      cls = 1
      cln = c[i]
    }
  }
  return { c: cl.subarray(0, cli), n: s }
}

function clen(cf: Num, cl: Num): number {
  let l = 0
  for (let i = 0; i < cl.length; ++i) l += cf[i] * cl[i]
  return l
}

/** A stored block; returns the new bit position. */
function wfblk(out: Uint8Array, pos: number, dat: Uint8Array): number {
  const s = dat.length
  const o = shft(pos + 2)
  out[o] = s
  out[o + 1] = s >> 8
  out[o + 2] = out[o] ^ 255
  out[o + 3] = out[o + 1] ^ 255
  for (let i = 0; i < s; ++i) out[o + i + 4] = dat[i]
  return (o + 4 + s) * 8
}

/** One block, stored, fixed or dynamic, whichever is shortest; returns the new bit position. */
function wblk(
  dat: Uint8Array, out: Uint8Array, final: number, syms: Int32Array, lf: Uint16Array, df: Uint16Array,
  eb: number, li: number, bs: number, bl: number, p: number,
): number {
  const { flt, fdt, flm, fdm } = tables!
  wbits(out, p++, final)
  ++lf[256]
  const { t: dlt, l: mlb } = hTree(lf, 15)
  const { t: ddt, l: mdb } = hTree(df, 15)
  const { c: lclt, n: nlc } = lc(dlt)
  const { c: lcdt, n: ndc } = lc(ddt)
  const lcfreq = new Uint16Array(19)
  for (let i = 0; i < lclt.length; ++i) ++lcfreq[lclt[i] & 31]
  for (let i = 0; i < lcdt.length; ++i) ++lcfreq[lcdt[i] & 31]
  const { t: lct, l: mlcb } = hTree(lcfreq, 7)
  let nlcc = 19
  for (; nlcc > 4 && !lct[clim[nlcc - 1]]; --nlcc);
  const flen = (bl + 5) << 3
  const ftlen = clen(lf, flt) + clen(df, fdt) + eb
  const dtlen = clen(lf, dlt) + clen(df, ddt) + eb + 14 + 3 * nlcc + clen(lcfreq, lct) + 2 * lcfreq[16] + 3 * lcfreq[17] + 7 * lcfreq[18]
  if (bs >= 0 && flen <= ftlen && flen <= dtlen) return wfblk(out, p, dat.subarray(bs, bs + bl))
  let lm: Uint16Array, ll: Uint8Array, dm: Uint16Array, dl: Uint8Array
  wbits(out, p, 1 + (dtlen < ftlen ? 1 : 0)), (p += 2)
  if (dtlen < ftlen) {
    ;(lm = codes(dlt, mlb)), (ll = dlt), (dm = codes(ddt, mdb)), (dl = ddt)
    const llm = codes(lct, mlcb)
    wbits(out, p, nlc - 257)
    wbits(out, p + 5, ndc - 1)
    wbits(out, p + 10, nlcc - 4)
    p += 14
    for (let i = 0; i < nlcc; ++i) wbits(out, p + 3 * i, lct[clim[i]])
    p += 3 * nlcc
    for (const clct of [lclt, lcdt]) {
      for (let i = 0; i < clct.length; ++i) {
        const len = clct[i] & 31
        wbits(out, p, llm[len]), (p += lct[len])
        if (len > 15) wbits(out, p, (clct[i] >> 5) & 127), (p += clct[i] >> 12)
      }
    }
  } else {
    ;(lm = flm), (ll = flt), (dm = fdm), (dl = fdt)
  }
  for (let i = 0; i < li; ++i) {
    const sym = syms[i]
    if (sym > 255) {
      const len = (sym >> 18) & 31
      wbits16(out, p, lm[len + 257]), (p += ll[len + 257])
      if (len > 7) wbits(out, p, (sym >> 23) & 31), (p += fleb[len])
      const dst = sym & 31
      wbits16(out, p, dm[dst]), (p += dl[dst])
      if (dst > 3) wbits16(out, p, (sym >> 5) & 8191), (p += fdeb[dst])
    } else {
      wbits16(out, p, lm[sym]), (p += ll[sym])
    }
  }
  wbits16(out, p, lm[256])
  return p + ll[256]
}

// Kept between calls. Each call starts from the state a fresh allocation has:
// 1. `head` is all zero (cleared in full: any hash may be looked up);
// 2. `prev` is zero below the input's length (higher entries are never read);
// 3. `lf` and `df` are zero; `syms` is only read below what this call wrote.
const prev = new Uint16Array(32768)
const heads = new Map<number, Uint16Array>()
const syms = new Int32Array(25000)
const lf = new Uint16Array(288)
const df = new Uint16Array(32)

/** Raw deflate of `dat` into a buffer with `pre` free octets before and `post` after. */
function deflate(dat: Uint8Array, pre: number, post: number): Uint8Array {
  const t = tables ?? buildTables()
  const { revfl, revfd } = t
  const s = dat.length
  const plvl = Math.ceil(Math.max(8, Math.min(13, Math.log(s))) * 1.5)
  const o = new Uint8Array(pre + s + 5 * (1 + Math.ceil(s / 7000)) + post)
  const w = o.subarray(pre, o.length - post)
  let pos = 0
  const opt = deo[LEVEL - 1]
  const n = opt >> 13
  const c = opt & 8191
  const msk = (1 << plvl) - 1
  let head = heads.get(plvl)
  if (head) head.fill(0)
  else heads.set(plvl, (head = new Uint16Array(msk + 1)))
  prev.fill(0, 0, Math.min(s, 32768))
  lf.fill(0)
  df.fill(0)
  const bs1 = Math.ceil(plvl / 3)
  const bs2 = 2 * bs1
  const hsh = (i: number) => (dat[i] ^ (dat[i + 1] << bs1) ^ (dat[i + 2] << bs2)) & msk
  let lcnt = 0
  let eb = 0
  let i = 0
  let li = 0
  let bs = 0
  let wi = 0
  for (; i + 2 < s; ++i) {
    const hv = hsh(i)
    let imod = i & 32767
    let pimod = head[hv]
    prev[imod] = pimod
    head[hv] = imod
    if (wi <= i) {
      const rem = s - i
      if ((lcnt > 7000 || li > 24576) && rem > 423) {
        pos = wblk(dat, w, 0, syms, lf, df, eb, li, bs, i - bs, pos)
        ;(li = lcnt = eb = 0), (bs = i)
        for (let j = 0; j < 286; ++j) lf[j] = 0
        for (let j = 0; j < 30; ++j) df[j] = 0
      }
      let l = 2
      let d = 0
      let ch = c
      let dif = (imod - pimod) & 32767
      if (rem > 2 && hv == hsh(i - dif)) {
        const maxn = Math.min(n, rem) - 1
        const maxd = Math.min(32767, i)
        const ml = Math.min(258, rem)
        while (dif <= maxd && --ch && imod != pimod) {
          if (dat[i + l] == dat[i + l - dif]) {
            let nl = 0
            for (; nl < ml && dat[i + nl] == dat[i + nl - dif]; ++nl);
            if (nl > l) {
              ;(l = nl), (d = dif)
              if (nl > maxn) break
              // follow the rarest two-octet run within this match instead of its start
              const mmd = Math.min(dif, nl - 2)
              let md = 0
              for (let j = 0; j < mmd; ++j) {
                const ti = (i - dif + j) & 32767
                const pti = prev[ti]
                const cd = (ti - pti) & 32767
                if (cd > md) (md = cd), (pimod = ti)
              }
            }
          }
          ;(imod = pimod), (pimod = prev[imod])
          dif += (imod - pimod) & 32767
        }
      }
      if (d) {
        syms[li++] = 268435456 | (revfl[l] << 18) | revfd[d]
        const lin = revfl[l] & 31
        const din = revfd[d] & 31
        eb += fleb[lin] + fdeb[din]
        ++lf[257 + lin]
        ++df[din]
        wi = i + l
        ++lcnt
      } else {
        syms[li++] = dat[i]
        ++lf[dat[i]]
      }
    }
  }
  for (i = Math.max(i, wi); i < s; ++i) {
    syms[li++] = dat[i]
    ++lf[dat[i]]
  }
  pos = wblk(dat, w, 1, syms, lf, df, eb, li, bs, i - bs, pos)
  return o.slice(0, pre + shft(pos) + post)
}

let crcTable: Int32Array | null = null
function crc32(d: Uint8Array): number {
  let t = crcTable
  if (!t) {
    t = crcTable = new Int32Array(256)
    for (let i = 0; i < 256; ++i) {
      let c = i
      for (let k = 8; k; --k) c = (c & 1 && -306674912) ^ (c >>> 1)
      t[i] = c
    }
  }
  let cr = -1
  for (let i = 0; i < d.length; ++i) cr = t[(cr & 255) ^ d[i]] ^ (cr >>> 8)
  return ~cr
}

function putLE(d: Uint8Array, b: number, v: number): void {
  for (; v; ++b) (d[b] = v), (v >>>= 8)
}

/** gzip member: 10-octet header (deflate, no time, Unix), level-6 deflate, CRC-32 and length. */
export function gzipLevel6(data: Uint8Array): Uint8Array<ArrayBuffer> {
  const d = deflate(data, 10, 8)
  const s = d.length
  d[0] = 31
  d[1] = 139
  d[2] = 8
  d[9] = 3
  putLE(d, s - 8, crc32(data))
  putLE(d, s - 4, data.length)
  return d as Uint8Array<ArrayBuffer>
}
