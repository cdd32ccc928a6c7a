// The bound on what a Word file may unpack to. The converter inflates whole parts into
// memory, so a small archive of highly compressed parts (a zip bomb) would take the page
// down before it failed. Before it runs, every entry of the central directory (the list
// the converter reads) is inflated in small steps and counted, keeping nothing; past the
// bound the file is refused.
import { Inflate } from 'fflate'

/** The most a Word file's parts may unpack to, all together. */
export const WORD_UNPACKED_LIMIT = 256 * 1024 * 1024

export const WORD_TOO_LARGE = 'This Word file unpacks to more than 256 MiB, too much to import.'

// Compressed bytes handed to the inflater at a time: deflate expands at most about
// 1,032 times, so no single step produces more than a few megabytes.
const STEP = 4096

const EOCD_SIGNATURE = 0x06054b50
const ZIP64_EOCD_SIGNATURE = 0x06064b50
const ZIP64_LOCATOR_SIGNATURE = 0x07064b50
const CENTRAL_SIGNATURE = 0x02014b50
const LOCAL_SIGNATURE = 0x04034b50

class TooLarge extends Error {
  constructor() {
    super(WORD_TOO_LARGE)
  }
}

interface Entry {
  method: number
  compressedSize: number
  localOffset: number
}

function u16(view: DataView, at: number): number {
  return view.getUint16(at, true)
}

function u32(view: DataView, at: number): number {
  return view.getUint32(at, true)
}

function u64(view: DataView, at: number): number {
  return Number(view.getBigUint64(at, true))
}

function findEndRecord(view: DataView): number {
  // The record is 22 bytes plus a comment of at most 65,535.
  const last = view.byteLength - 22
  for (let at = last; at >= 0 && at >= last - 0xffff; at--) if (u32(view, at) === EOCD_SIGNATURE) return at
  return -1
}

/** The central directory's entries; null when the bytes are no zip archive at all. */
function centralEntries(view: DataView): Entry[] | null {
  const end = findEndRecord(view)
  if (end < 0) return null
  let count = u16(view, end + 10)
  let offset = u32(view, end + 16)
  const locator = end - 20
  if ((count === 0xffff || offset === 0xffffffff) && locator >= 0 && u32(view, locator) === ZIP64_LOCATOR_SIGNATURE) {
    const record = u64(view, locator + 8)
    if (record + 56 > view.byteLength || u32(view, record) !== ZIP64_EOCD_SIGNATURE) return []
    count = u64(view, record + 32)
    offset = u64(view, record + 48)
  }
  const entries: Entry[] = []
  let at = offset
  for (let i = 0; i < count; i++) {
    if (at + 46 > view.byteLength || u32(view, at) !== CENTRAL_SIGNATURE) break
    const method = u16(view, at + 10)
    let compressedSize = u32(view, at + 20)
    const uncompressed = u32(view, at + 24)
    const nameLength = u16(view, at + 28)
    const extraLength = u16(view, at + 30)
    const commentLength = u16(view, at + 32)
    let localOffset = u32(view, at + 42)
    // Sizes and offset that do not fit 32 bits sit in the zip64 extra field, in this order.
    let extra = at + 46 + nameLength
    const extraEnd = Math.min(extra + extraLength, view.byteLength)
    while (extra + 4 <= extraEnd) {
      const id = u16(view, extra)
      const size = u16(view, extra + 2)
      if (id === 0x0001) {
        let field = extra + 4
        const fieldEnd = Math.min(field + size, extraEnd)
        const next = () => (field + 8 <= fieldEnd ? ((field += 8), u64(view, field - 8)) : null)
        if (uncompressed === 0xffffffff) next()
        if (compressedSize === 0xffffffff) compressedSize = next() ?? compressedSize
        if (localOffset === 0xffffffff) localOffset = next() ?? localOffset
      }
      extra += 4 + size
    }
    entries.push({ method, compressedSize, localOffset })
    at += 46 + nameLength + extraLength + commentLength
  }
  return entries
}

function dataStart(view: DataView, entry: Entry): number {
  const at = entry.localOffset
  if (at + 30 > view.byteLength || u32(view, at) !== LOCAL_SIGNATURE) return -1
  return at + 30 + u16(view, at + 26) + u16(view, at + 28)
}

/**
 * Throws WORD_TOO_LARGE when the archive's entries unpack to more than `limit` bytes.
 * Bytes that are no zip archive, and damaged entries, are left to the converter, whose
 * own reading fails on them.
 */
export function checkUnpackedSize(bytes: Uint8Array, limit = WORD_UNPACKED_LIMIT): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const entries = centralEntries(view)
  if (!entries) return
  let total = 0
  const add = (n: number) => {
    total += n
    if (total > limit) throw new TooLarge()
  }
  for (const entry of entries) {
    const start = dataStart(view, entry)
    if (start < 0) continue
    const end = Math.min(start + entry.compressedSize, bytes.byteLength)
    if (entry.method !== 8) {
      add(end - start)
      continue
    }
    const inflater = new Inflate((chunk) => add(chunk.length))
    try {
      for (let at = start; at < end; at += STEP) inflater.push(bytes.subarray(at, Math.min(at + STEP, end)), at + STEP >= end)
    } catch (err) {
      if (err instanceof TooLarge) throw err
      // damaged data: the converter reports it
    }
  }
}
