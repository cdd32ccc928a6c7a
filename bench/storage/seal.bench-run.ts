// Sealing the paragraphs of a 50,000-line paste: the gzip of each paragraph's JSON,
// with fflate's gzipSync (level 6, no time: the reference, what sealing called before)
// and with the gzip sealing calls now, alternated round by round in one process.
// Only the compression is timed (no JSON, no base64, no store): a part of a save.
// QV_BENCH_SEAL_ROUNDS (default 20) rounds of each side.
import { it } from 'vitest'
import { cpus, loadavg } from 'node:os'
import { gzipSync } from 'fflate'
import { gzip } from '../../web/storage/crypto/gzip'
import { median, quantile } from './figures'

const ROUNDS = Number(process.env.QV_BENCH_SEAL_ROUNDS || 20)
const COUNT = 50_000
const LINE = 'Line # of the pasted manuscript, where the lamps went out one by one along the quay.'
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')

it('gzip of 50,000 paragraph values: fflate gzipSync beside ours', async () => {
  const enc = new TextEncoder()
  const values = Array.from({ length: COUNT }, (_, i) =>
    enc.encode(JSON.stringify({ type: 'paragraph', content: [{ type: 'text', text: LINE.replace('#', String(i + 1)) }] })),
  )
  const fflateSide = async () => {
    for (const v of values) gzipSync(v, { level: 6, mtime: 0 })
  }
  const oursSide = async () => {
    for (const v of values) await gzip(v)
  }
  await fflateSide()
  await oursSide()
  const times: Record<'fflate' | 'ours', number[]> = { fflate: [], ours: [] }
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 ? (['ours', 'fflate'] as const) : (['fflate', 'ours'] as const)
    for (const side of order) {
      const t0 = performance.now()
      await (side === 'fflate' ? fflateSide() : oursSide())
      times[side].push(performance.now() - t0)
    }
  }
  const f = (xs: number[]) => `median ${median(xs).toFixed(0)} ms, p90 ${quantile(xs, 0.9).toFixed(0)} ms`
  console.log(
    [
      `gzip of ${COUNT.toLocaleString('en-US')} paragraph values (${values.reduce((a, v) => a + v.length, 0).toLocaleString('en-US')} octets), ${ROUNDS} alternated rounds; load ${load()} on ${cpus().length} cores:`,
      `  fflate gzipSync (reference): ${f(times.fflate)}`,
      `  ours: ${f(times.ours)}; ratio ${(median(times.ours) / median(times.fflate)).toFixed(3)}x`,
    ].join('\n'),
  )
})
