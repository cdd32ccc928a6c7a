// gzip: synchronous, far cheaper than the platform's compression streams for many
// small values. The header carries no time and names Unix, as those streams write it.
// Sealing uses our own level-6 deflate (the same octets as fflate's, with its tables
// kept between values); opening uses our own inflate (its decode tables kept between
// values too). Each loads with its first use.
let inflater: typeof import('./inflate') | null = null
let deflater: Promise<typeof import('./deflate')> | null = null
const deflate = () => (deflater ??= import('./deflate'))

/** Raised when inflating would pass the caller's limit; nothing is inflated then. */
export class InflateLimitError extends Error {}

/** The size the gzip trailer gives (the inflated length modulo 2^32). */
function statedSize(data: Uint8Array): number {
  const n = data.length
  if (n < 4) return 0
  return (data[n - 4] | (data[n - 3] << 8) | (data[n - 2] << 16) | (data[n - 1] << 24)) >>> 0
}

export async function gzip(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const { gzipLevel6 } = await deflate()
  return gzipLevel6(data)
}

/**
 * Inflates at most `limit` octets; a value stating more fails with `InflateLimitError`.
 * The output buffer is the stated size, so no input inflates past it.
 */
export async function gunzip(data: Uint8Array<ArrayBuffer>, limit = Infinity): Promise<Uint8Array<ArrayBuffer>> {
  const size = statedSize(data)
  if (size > limit) throw new InflateLimitError(`inflated data passes ${limit} octets`)
  // Held once loaded: a chapter opens hundreds of values in one go.
  inflater ??= await import('./inflate')
  return inflater.inflateGzip(data, size)
}
