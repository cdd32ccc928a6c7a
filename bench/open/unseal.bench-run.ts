// Opening the stored values of a 400-paragraph chapter (each paragraph's sealed envelope,
// as a chapter switch opens them), plain and protected, in this Node process: a part of a
// switch, not the switch (open.bench-run.ts measures that where the writer sees it).
// The reference is the opening as it was before: fflate's gunzipSync and a fresh UTF-8
// decoder per value; beside it openStoredContent now. Also the inflate alone, fflate's
// against ours. Sides alternate round by round; QV_BENCH_UNSEAL_ROUNDS (default 20).
import { it } from 'vitest'
import { cpus, loadavg } from 'node:os'
import { gunzipSync } from 'fflate'
import { base64ToBytes, openStoredContent, sealContent } from '../../web/storage/index'
import { inflateGzip } from '../../web/storage/crypto/inflate'
import { wrapContent, type SealedEnvelope } from '../../web/story-db/index'
import { median, quantile } from '../storage/figures'
import { LONG, paragraphText } from './stories'

const ROUNDS = Number(process.env.QV_BENCH_UNSEAL_ROUNDS || 20)
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')
const fig = (xs: number[]) => `median ${median(xs).toFixed(2)} ms (p10 ${quantile(xs, 0.1).toFixed(2)}, p90 ${quantile(xs, 0.9).toFixed(2)})`

/** The opening before: the same steps, with fflate's inflate and a decoder made per value. */
async function openedBefore(envelope: SealedEnvelope, key: CryptoKey | null): Promise<unknown> {
  let bytes = base64ToBytes(envelope.data)
  if (envelope.cipher === 'aes-256-gcm') {
    bytes = new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: base64ToBytes(envelope.iv!) }, key!, bytes))
  }
  return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(gunzipSync(bytes)))
}

async function alternate(sides: Record<string, () => Promise<unknown>>): Promise<Record<string, number[]>> {
  const names = Object.keys(sides)
  const times: Record<string, number[]> = Object.fromEntries(names.map((n) => [n, []]))
  for (const n of names) await sides[n]()
  for (let r = 0; r < ROUNDS; r++) {
    for (const n of r % 2 ? [...names].reverse() : names) {
      const t0 = performance.now()
      await sides[n]()
      times[n].push(performance.now() - t0)
    }
  }
  return times
}

it(`opening the ${LONG} stored values of a chapter: before and now`, async () => {
  const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
  const lines: string[] = []
  for (const [label, k] of [['plain', null], ['protected', key]] as const) {
    const contents = Array.from({ length: LONG }, (_, p) =>
      wrapContent({ type: 'paragraph', attrs: { block_id: `b${p}` }, content: [{ type: 'text', text: paragraphText(1, p) }] }),
    )
    // As read from the story file: the envelope's JSON text parsed.
    const stored = await Promise.all(contents.map(async (c) => JSON.parse(JSON.stringify(await sealContent(c, k))) as SealedEnvelope))
    const times = await alternate({
      before: () => Promise.all(stored.map((s) => openedBefore(s, k))),
      now: () => Promise.all(stored.map((s) => openStoredContent(s, k))),
    })
    lines.push(
      `  ${label}: before (reference) ${fig(times.before)}; now ${fig(times.now)}; ratio ${(median(times.now) / median(times.before)).toFixed(2)}`,
    )
  }
  const packed = await Promise.all(
    Array.from({ length: LONG }, async (_, p) => {
      const envelope = await sealContent(wrapContent({ type: 'paragraph', content: [{ type: 'text', text: paragraphText(1, p) }] }), null)
      return base64ToBytes(envelope.data)
    }),
  )
  const stated = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.length).getUint32(b.length - 4, true)
  const inflate = await alternate({
    fflate: async () => packed.map((b) => gunzipSync(b)),
    ours: async () => packed.map((b) => inflateGzip(b, stated(b))),
  })
  lines.push(
    `  inflate alone: fflate gunzipSync (reference) ${fig(inflate.fflate)}; ours ${fig(inflate.ours)}; ratio ${(median(inflate.ours) / median(inflate.fflate)).toFixed(2)}`,
  )
  console.log([`opening ${LONG} paragraph values, ${ROUNDS} alternated rounds; load ${load()} on ${cpus().length} cores:`, ...lines].join('\n'))
})
