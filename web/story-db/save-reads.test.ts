// A chapter save reads what it needs up front: the number of reads does not grow with the
// number of blocks it revises (each read inside a transaction is a round trip to the host).
import { describe, expect, it } from 'vitest'
import { paras, storyWithChapter } from './testing/testkit'

describe('applyEdit reads', () => {
  it.each([
    ['in place', 2_100],
    ['past the session window, as new revisions', 10_000_000],
  ])('revising one block or five takes the same reads (%s)', async (_name, later) => {
    const { driver, writer } = await storyWithChapter(true)
    await writer.save(paras('a:one', 'b:two', 'c:three', 'd:four', 'e:five', 'f:six'), 2_000)
    driver.take()
    const reads = async (doc: ReturnType<typeof paras>, now: number) => {
      expect((await writer.save(doc, now)).ok).toBe(true)
      return driver.take().filter((s) => s.kind === 'all').length
    }
    const one = await reads(paras('a:one!', 'b:two', 'c:three', 'd:four', 'e:five', 'f:six'), later)
    const five = await reads(paras('a:one!!', 'b:two!', 'c:three!', 'd:four!', 'e:five!', 'f:six'), later * 2)
    expect(five).toBe(one)
  })
})
