// gzip through the platform's compression streams.

/** Raised when inflating would pass the caller's limit; the stream is cancelled there. */
export class InflateLimitError extends Error {}

async function through(
  data: Uint8Array<ArrayBuffer>,
  stream: CompressionStream | DecompressionStream,
  limit = Infinity,
): Promise<Uint8Array<ArrayBuffer>> {
  const writer = stream.writable.getWriter()
  // Write and read at once: awaiting the write first would stall on back-pressure.
  const writing = writer.write(data).then(() => writer.close())
  writing.catch(() => {}) // the reader reports the same failure
  const reader = stream.readable.getReader()
  const chunks: Uint8Array[] = []
  let total = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    total += value.length
    if (total > limit) {
      await reader.cancel().catch(() => {})
      throw new InflateLimitError(`inflated data passes ${limit} octets`)
    }
    chunks.push(value)
  }
  await writing
  const out = new Uint8Array(total)
  let at = 0
  for (const c of chunks) {
    out.set(c, at)
    at += c.length
  }
  return out
}

export function gzip(data: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  return through(data, new CompressionStream('gzip'))
}

/** Inflates at most `limit` octets; more fails with `InflateLimitError` as soon as it is passed. */
export function gunzip(data: Uint8Array<ArrayBuffer>, limit = Infinity): Promise<Uint8Array<ArrayBuffer>> {
  return through(data, new DecompressionStream('gzip'), limit)
}
