// gzip: synchronous, far cheaper than the platform's compression streams for many
// small values. The header carries no time and names Unix, as those streams write it.
// Sealing uses our own level-6 deflate (the same octets as fflate's, with its tables
// kept between values); opening uses our own inflate (its decode tables kept between
// values too). Both load together, with the first use or `loadCodecs`: a page that
// opened a story while online can still seal once it is offline.
interface Codecs {
  inflateGzip: (typeof import('./inflate'))['inflateGzip']
  gzipLevel6: (typeof import('./deflate'))['gzipLevel6']
}
let codecs: Promise<Codecs> | null = null
// Held once loaded: a chapter opens hundreds of values in one go.
let loaded: Codecs | null = null

/** Loads the compression code; a failed load is tried again by the next call. */
export function loadCodecs(): Promise<Codecs> {
  if (codecs) return codecs
  const loading = Promise.all([import('./inflate'), import('./deflate')]).then(([inflate, deflate]) => {
    // A chunk that could not be fetched can resolve to nothing (the page's reload on a failed chunk).
    if (!inflate?.inflateGzip || !deflate?.gzipLevel6) throw new Error('The compression code could not be loaded.')
    loaded = { inflateGzip: inflate.inflateGzip, gzipLevel6: deflate.gzipLevel6 }
    return loaded
  })
  codecs = loading
  loading.catch(() => {
    if (codecs === loading) codecs = null
  })
  return loading
}

/** Raised when inflating would pass the caller's limit; nothing is inflated then. */
export class InflateLimitError extends Error {}

/** The size the gzip trailer gives (the inflated length modulo 2^32). */
function statedSize(data: Uint8Array): number {
  const n = data.length
  if (n < 4) return 0
  return (data[n - 4] | (data[n - 3] << 8) | (data[n - 2] << 16) | (data[n - 1] << 24)) >>> 0
}

export async function gzip(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const { gzipLevel6 } = loaded ?? (await loadCodecs())
  return gzipLevel6(data)
}

/**
 * Inflates at most `limit` octets; a value stating more fails with `InflateLimitError`.
 * The output buffer is the stated size, so no input inflates past it.
 */
export async function gunzip(data: Uint8Array<ArrayBuffer>, limit = Infinity): Promise<Uint8Array<ArrayBuffer>> {
  if (statedSize(data) > limit) throw new InflateLimitError(`inflated data passes ${limit} octets`)
  if (!loaded) await loadCodecs()
  return gunzipLoaded(data, limit)
}

/** `gunzip` with no wait, for many values in one go; only once `loadCodecs` has answered. */
export function gunzipLoaded(data: Uint8Array<ArrayBuffer>, limit = Infinity): Uint8Array<ArrayBuffer> {
  const size = statedSize(data)
  if (size > limit) throw new InflateLimitError(`inflated data passes ${limit} octets`)
  if (!loaded) throw new Error('The compression code is not loaded yet.')
  return loaded.inflateGzip(data, size)
}
