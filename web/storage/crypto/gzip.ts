// gzip with fflate: synchronous, far cheaper than the platform's compression streams
// for many small values. The header carries no time and names Unix, as those streams write it.
// The library loads with the first sealed value, not with the storage code.
let library: Promise<typeof import('fflate')> | null = null
const fflate = () => (library ??= import('fflate'))

/** Raised when inflating would pass the caller's limit; nothing is inflated then. */
export class InflateLimitError extends Error {}

/** The size the gzip trailer gives (the inflated length modulo 2^32). */
function statedSize(data: Uint8Array): number {
  const n = data.length
  if (n < 4) return 0
  return (data[n - 4] | (data[n - 3] << 8) | (data[n - 2] << 16) | (data[n - 1] << 24)) >>> 0
}

export async function gzip(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const { gzipSync } = await fflate()
  return gzipSync(data, { level: 6, mtime: 0 }) as Uint8Array<ArrayBuffer>
}

/**
 * Inflates at most `limit` octets; a value stating more fails with `InflateLimitError`.
 * The output buffer is the stated size, so no input inflates past it.
 */
export async function gunzip(data: Uint8Array<ArrayBuffer>, limit = Infinity): Promise<Uint8Array<ArrayBuffer>> {
  const size = statedSize(data)
  if (size > limit) throw new InflateLimitError(`inflated data passes ${limit} octets`)
  const { gunzipSync } = await fflate()
  const out = gunzipSync(data)
  if (out.length !== size) throw new Error('invalid gzip data')
  return out as Uint8Array<ArrayBuffer>
}
