// Which marker words a stored copy of a story gives away: in its bytes as they are,
// and inside every base64 run in them (readable content envelopes hold gzip octets
// in base64, so the words are not in the bytes themselves). For tests and scenarios
// that check that protection leaves no readable text behind.
import { gunzipSync } from 'node:zlib'

const BASE64_RUN = /[A-Za-z0-9+/]{24,}={0,2}/g

/** The texts a reader of `bytes` could get without a key. */
export function readableTexts(bytes: Uint8Array | string): string[] {
  const raw = typeof bytes === 'string' ? bytes : Buffer.from(bytes).toString('latin1')
  const out = [raw]
  for (const run of raw.match(BASE64_RUN) ?? []) {
    out.push(Buffer.from(run, 'base64').toString('latin1'))
    // A gzip stream starts "H4sI" in base64, wherever the run happens to begin.
    for (let at = run.indexOf('H4sI'); at >= 0; at = run.indexOf('H4sI', at + 1)) {
      try {
        out.push(gunzipSync(Buffer.from(run.slice(at), 'base64'), { finishFlush: 2 }).toString('utf8'))
      } catch {
        // Not a whole gzip stream: nothing more to read here.
      }
    }
  }
  return out
}

/** The markers a reader of `bytes` finds without a key. */
export function leakedMarkers(bytes: Uint8Array | string, markers: readonly string[]): string[] {
  const texts = readableTexts(bytes)
  return markers.filter((m) => texts.some((t) => t.includes(m)))
}
