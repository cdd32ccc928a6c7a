import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTask } from './index'

/** Queues a chain of `n` microtasks, each queuing the next; answers how many have run. */
function microtaskChain(n: number): () => number {
  let ran = 0
  const step = (): void => {
    if (++ran < n) queueMicrotask(step)
  }
  queueMicrotask(step)
  return () => ran
}

describe('nextTask', () => {
  afterEach(() => {
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it('settles in a later task: microtasks queued after it still run first, and many at once all settle', async () => {
    const waits = Array.from({ length: 200 }, () => nextTask())
    const ran = microtaskChain(1_000)
    await waits[0]
    expect(ran()).toBe(1_000)
    await Promise.all(waits)
  })

  it('falls back to a timer where there is no MessageChannel', async () => {
    vi.stubGlobal('MessageChannel', undefined)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let settled = false
    void nextTask().then(() => (settled = true))
    for (let i = 0; i < 100; i++) await Promise.resolve()
    expect(settled).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(settled).toBe(true)
  })
})
