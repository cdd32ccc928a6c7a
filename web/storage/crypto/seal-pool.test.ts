import { afterEach, describe, expect, it, vi } from 'vitest'
import { gzipSync, strToU8 } from 'fflate'
import { createSealPool, OFF_THREAD_MIN, WORKER_SILENCE_MS, type SealWorker } from './seal-pool'
import { gzipTexts, type SealAnswer, type SealRequest } from './seal-worker'

// The stored octets are fflate's, whichever side sealed them.
const expected = (texts: string[]) => texts.map((t) => Buffer.from(gzipSync(strToU8(t), { level: 6, mtime: 0 })).toString('base64'))
const texts = (n: number) => Array.from({ length: n }, (_, i) => JSON.stringify({ format: 'c', text: `line ${i} é \u{1F319}`.repeat(1 + (i % 7)) }))

type Behaviour = 'answers' | 'breaks' | 'miscounts' | 'silent'

/** A worker run in this thread: it answers in a later task, as a real one would. */
function fakeWorker(behaviour: Behaviour, log: { posted: number[] }): SealWorker {
  const on: Record<string, ((e: unknown) => void)[]> = {}
  return {
    postMessage(m: SealRequest) {
      log.posted.push(m.texts.length)
      setTimeout(() => {
        if (behaviour === 'breaks') on.error?.forEach((h) => h(new Event('error')))
        else if (behaviour === 'answers') on.message?.forEach((h) => h({ data: { id: m.id, data: gzipTexts(m.texts) } satisfies SealAnswer }))
        else if (behaviour === 'miscounts') on.message?.forEach((h) => h({ data: { id: m.id, data: gzipTexts(m.texts).slice(1) } }))
      }, 0)
    },
    addEventListener(type: string, h: (e: never) => void) {
      ;(on[type] ??= []).push(h as (e: unknown) => void)
    },
    terminate: () => undefined,
  }
}

function pool(behaviour: Behaviour | 'refused', size = 3) {
  const log = { posted: [] as number[], here: 0, started: 0 }
  const p = createSealPool(
    () => {
      log.started++
      if (behaviour === 'refused') throw new Error('refused by the policy')
      return fakeWorker(behaviour, log)
    },
    size,
    async (t) => {
      log.here += t.length
      return gzipTexts(t)
    },
  )
  return { p, log }
}

afterEach(() => void vi.useRealTimers())

describe('sealing many values in workers', () => {
  it.each([
    ['a turn of many values goes to the workers in parts', 'answers', 700, { here: 0, off: 700, started: 3 }],
    ['a turn of a few values is sealed in place, starting no worker', 'answers', OFF_THREAD_MIN - 1, { here: OFF_THREAD_MIN - 1, off: 0, started: 0 }],
    ['workers the page refuses: every value in place', 'refused', 700, { here: 700, off: 0, started: 1 }],
    ['a worker that breaks: what it held is sealed in place', 'breaks', 700, { here: 700, off: 700, started: 3 }],
    ['a worker answering the wrong number of values: those are sealed in place', 'miscounts', 700, { here: 700, off: 700, started: 3 }],
  ] as const)('%s, each answering the octets sealed here would have', async (_name, behaviour, n, where) => {
    const { p, log } = pool(behaviour)
    const input = texts(n)
    const out = await Promise.all(input.map((t) => p.seal(t)))
    expect(out).toEqual(expected(input))
    expect({ here: log.here, off: log.posted.reduce((a, b) => a + b, 0), started: log.started }).toEqual(where)
    if (where.off > 0) expect(Math.max(...log.posted)).toBeLessThan(n)
  })

  it('once a worker broke, later turns are sealed in place and the pool says it is not usable', async () => {
    const { p, log } = pool('breaks')
    await Promise.all(texts(100).map((t) => p.seal(t)))
    expect(p.usable()).toBe(false)
    const posted = log.posted.length
    const again = texts(200)
    expect(await Promise.all(again.map((t) => p.seal(t)))).toEqual(expected(again))
    expect(log.posted).toHaveLength(posted)
  })

  it('a worker that never answers does not hold the values: after its silence they are sealed in place', async () => {
    vi.useFakeTimers()
    const { p, log } = pool('silent')
    const input = texts(100)
    const out = Promise.all(input.map((t) => p.seal(t)))
    await vi.advanceTimersByTimeAsync(WORKER_SILENCE_MS - 1)
    expect(log.here).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(await out).toEqual(expected(input))
    expect(log.here).toBe(100)
  })
})
