// Zip archives written entry by entry, for the tests of the unpacked-size bound: entries
// may claim any size, and several directory entries may point at one stored body (the
// overlapping kind of zip bomb).
import { deflateSync, unzipSync } from 'fflate'

export interface RawEntry {
  name: string
  /** Deflated body (method 8) or stored bytes (method 0). */
  body: Uint8Array
  method: 0 | 8
  /** What the directory claims the entry unpacks to. */
  claimedSize: number
  /** Index of an earlier entry whose body this directory entry points at. */
  sameBodyAs?: number
}

const encoder = new TextEncoder()

function header(size: number): [Uint8Array, DataView] {
  const bytes = new Uint8Array(size)
  return [bytes, new DataView(bytes.buffer)]
}

/** The archive; CRCs are left 0 (the converter does not check them). */
export function writeZip(entries: RawEntry[]): Uint8Array {
  const parts: Uint8Array[] = []
  const offsets: number[] = []
  let offset = 0
  entries.forEach((entry) => {
    if (entry.sameBodyAs !== undefined) {
      offsets.push(offsets[entry.sameBodyAs])
      return
    }
    const name = encoder.encode(entry.name)
    const [local, view] = header(30)
    view.setUint32(0, 0x04034b50, true)
    view.setUint16(4, 20, true)
    view.setUint16(8, entry.method, true)
    view.setUint32(18, entry.body.length, true)
    view.setUint32(22, entry.claimedSize, true)
    view.setUint16(26, name.length, true)
    offsets.push(offset)
    parts.push(local, name, entry.body)
    offset += local.length + name.length + entry.body.length
  })
  const directoryStart = offset
  entries.forEach((entry, i) => {
    const name = encoder.encode(entry.name)
    const body = entry.sameBodyAs !== undefined ? entries[entry.sameBodyAs] : entry
    const [central, view] = header(46)
    view.setUint32(0, 0x02014b50, true)
    view.setUint16(4, 20, true)
    view.setUint16(6, 20, true)
    view.setUint16(10, body.method, true)
    view.setUint32(20, body.body.length, true)
    view.setUint32(24, entry.claimedSize, true)
    view.setUint16(28, name.length, true)
    view.setUint32(42, offsets[i], true)
    parts.push(central, name)
    offset += central.length + name.length
  })
  const [end, view] = header(22)
  view.setUint32(0, 0x06054b50, true)
  view.setUint16(8, entries.length, true)
  view.setUint16(10, entries.length, true)
  view.setUint32(12, offset - directoryStart, true)
  view.setUint32(16, directoryStart, true)
  parts.push(end)
  const out = new Uint8Array(offset + end.length)
  let at = 0
  for (const part of parts) {
    out.set(part, at)
    at += part.length
  }
  return out
}

/** A real Word file's parts as entries, each deflated. */
export function entriesOf(docx: Uint8Array): RawEntry[] {
  return Object.entries(unzipSync(docx)).map(([name, data]) => ({ name, body: deflateSync(data), method: 8 as const, claimedSize: data.length }))
}

export const MiB = 1024 * 1024

/** `count` entries that each unpack to `size` zero bytes, deflated once and shared as bytes. */
export function zeroEntries(prefix: string, count: number, size: number, claimedSize = size): RawEntry[] {
  const body = deflateSync(new Uint8Array(size), { level: 1 })
  return Array.from({ length: count }, (_, i) => ({ name: `${prefix}${i}.bin`, body, method: 8 as const, claimedSize }))
}
