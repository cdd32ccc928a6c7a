// A chapter save reads what it needs up front: the number of reads does not grow with the
// number of blocks it revises (each read inside a transaction is a round trip to the host).
import { describe, expect, it } from 'vitest'
import type { RowRecord, SqlValue } from './index'
import { paras, RecordingDriver, rows, storyWithChapter } from './testing/testkit'

/**
 * Holds every read's answer until a later task, as a host round trip does; answers how
 * many rounds the reads took (reads sent before the first answer share one).
 */
function holdReads(driver: RecordingDriver): () => number {
  const all = driver.all.bind(driver)
  let rounds = 0
  let waiting: (() => void)[] | null = null
  driver.all = (sql: string, params: SqlValue[] = []) =>
    new Promise<RowRecord[]>((resolve, reject) => {
      if (!waiting) {
        const round: (() => void)[] = (waiting = [])
        rounds++
        setTimeout(() => {
          waiting = null
          for (const answer of round) answer()
        }, 0)
      }
      waiting.push(() => void all(sql, params).then(resolve, reject))
    })
  return () => rounds
}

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

  it.each([
    ['one block in place', 2_100, ['a:one!', 'b:two', 'c:three']],
    ['two blocks as new revisions', 10_000_000, ['a:one!', 'b:two!', 'c:three']],
  ])('waits for the file once before it writes (%s)', async (_name, later, text) => {
    const { driver, writer } = await storyWithChapter(true)
    await writer.save(paras('a:one', 'b:two', 'c:three'), 2_000)
    const rounds = holdReads(driver)
    expect((await writer.save(paras(...text), later)).ok).toBe(true)
    expect(rounds()).toBe(1)
  })

  it.each([
    ['one block', 1],
    ['a long paste', 1_200],
    ['a paste of thousands of lines', 2_500],
  ])('waits for the file twice before it writes, however many blocks it adds (%s)', async (_name, count) => {
    const { driver, writer } = await storyWithChapter(true)
    await writer.save(paras('a:one', 'b:two'), 2_000)
    const rounds = holdReads(driver)
    const added = Array.from({ length: count }, (_, i) => `n${i}:line ${i}`)
    expect((await writer.save(paras('a:one', ...added, 'b:two'), 2_100)).ok).toBe(true)
    expect(rounds()).toBe(2)
  })
})

describe('applyEdit reads of a long paste', () => {
  const added = (n: number) => Array.from({ length: n }, (_, i) => `n${i}:line ${i}`)

  it.each([
    ['a few hundred lines', 300],
    ['thousands of lines', 2_500],
  ])('name each added block in at most one read (%s)', async (_name, count) => {
    const { driver, writer } = await storyWithChapter(true)
    await writer.save(paras('a:one', 'b:two'), 2_000)
    driver.take()
    expect((await writer.save(paras('a:one', ...added(count), 'b:two'), 2_100)).ok).toBe(true)
    const named = new Map<string, number>()
    for (const r of driver.take().filter((s) => s.kind === 'all')) {
      for (const p of new Set(r.params)) if (typeof p === 'string' && /^n\d+$/.test(p)) named.set(p, (named.get(p) ?? 0) + 1)
    }
    expect(named.size).toBe(count)
    // A few hundred still go up front with the rest, each in the pin, shown and held reads.
    expect(Math.max(...named.values())).toBe(count > 2_000 ? 1 : 3)
  })

  it.each([
    ['in place', 2_100],
    ['past the session window, as new revisions', 10_000_000],
  ])('revise the blocks a long paste changes as a save of those alone does (%s)', async (_name, later) => {
    const revisions = async (extra: string[]) => {
      const { raw, writer } = await storyWithChapter(true)
      await writer.save(paras('a:one', 'b:two', 'c:three'), 2_000)
      expect((await writer.save(paras('a:one!', ...extra, 'b:two', 'c:three!'), later)).ok).toBe(true)
      return rows(raw, "SELECT block_id, rev_no, content, created_at, last_edited_at, settled_at, word_count FROM revisions WHERE block_id IN ('a', 'b', 'c') ORDER BY block_id, rev_no")
    }
    expect(await revisions(added(2_500))).toEqual(await revisions([]))
  })
})
