import { describe, expect, it } from 'vitest'
import type { StoredValueResealer } from './index'
import { richStory } from './testing/rich-story'
import { FK_MODES, integrityOk, paras, rows, snapshot, storyWithChapter } from './testing/testkit'

/** Wraps every value in a marker, and takes a marked value unchanged (a retry rewrites nothing). */
const marking: StoredValueResealer = {
  content: async (v) => (isMarked(v) ? v : { marked: v }),
  text: async (v) => (isMarked(v) ? v : { marked: v }),
  bookMeta: async (v) => (isMarked(v) ? v : { marked: v }),
}
/** `marking`, except that the `n`th revision value fails. */
function failingAt(n: number): StoredValueResealer {
  let seen = 0
  return {
    ...marking,
    content: async (v) => {
      if (++seen === n) throw new Error('bad key')
      return { marked: v }
    },
  }
}
function isMarked(v: unknown): boolean {
  return v !== null && typeof v === 'object' && 'marked' in v
}

async function richWithBinnedText(fk: boolean) {
  const f = await richStory(fk)
  // The binned chapter gets text of its own before it goes back to the bin.
  await f.engine.restoreChapter(f.binnedId, f.now)
  const doc = await f.engine.getChapterDoc(f.binnedId)
  await f.engine.applyEdit(f.binnedId, {
    order: ['g'], changed: [{ blockId: 'g', content: { data: 'binned words' }, wordCount: 2 }],
    baseManifestId: doc.manifestId, baseCounter: doc.counter, now: f.now,
  })
  await f.engine.softDeleteChapter(f.binnedId, f.now + 1)
  await f.engine.cutBlocks(f.one.chapterId, ['a'], { note: 'plain note', now: f.now + 2 })
  await f.engine.saveChapterPlan(f.one.chapterId, JSON.stringify({ synopsis: 'syn', notes: 'research', meta: { pov: 'Bo' } }), f.now + 3)
  f.driver.take()
  return f
}

describe.each(FK_MODES)('resealAll ($name)', ({ fk }) => {
  it('rewrites every revision, plan text, cut note and the book details in one transaction', async () => {
    const f = await richWithBinnedText(fk)
    const counters = rows(f.raw, 'SELECT id, save_counter FROM manifests ORDER BY id')
    const revisionCount = rows(f.raw, 'SELECT COUNT(*) AS n FROM revisions')[0].n

    const counts = await f.engine.resealAll(marking, 99_000)

    const log = f.driver.take()
    expect(log.filter((s) => s.sql === 'BEGIN')).toHaveLength(1)
    expect(log.filter((s) => s.sql === 'COMMIT')).toHaveLength(1)
    expect(counts).toEqual({ revisions: revisionCount, plans: 2, cuts: 2, bookMeta: 1 })
    for (const r of rows(f.raw, 'SELECT content FROM revisions')) expect(isMarked(JSON.parse(String(r.content)))).toBe(true)
    const plans = rows(f.raw, 'SELECT id, plan FROM chapters WHERE plan IS NOT NULL').map((r) => JSON.parse(String(r.plan)))
    for (const plan of plans) {
      for (const key of ['synopsis', 'notes']) if (plan[key] !== undefined) expect(isMarked(plan[key])).toBe(true)
    }
    // Facts and colour stay readable.
    expect(plans.find((p) => p.meta?.pov === 'Bo')).toBeTruthy()
    expect(plans.find((p) => p.color === 'gold')).toBeTruthy()
    const notes = rows(f.raw, 'SELECT note FROM cuts').map((r) => JSON.parse(String(r.note)))
    expect(notes).toContainEqual({ marked: 'plain note' })
    expect(JSON.parse(String(rows(f.raw, 'SELECT book_meta FROM story')[0].book_meta))).toEqual({
      marked: { author: 'Ann Example', genre: 'Mystery' },
    })
    expect(rows(f.raw, 'SELECT id, save_counter FROM manifests ORDER BY id')).toEqual(counters)
    expect(rows(f.raw, 'SELECT updated_at FROM story')[0].updated_at).toBe(99_000)
    expect(integrityOk(f.raw)).toBe(true)

    // A second run finds nothing left to rewrite and writes nothing.
    const again = await f.engine.resealAll(marking, 100_000)
    expect(again).toEqual({ revisions: 0, plans: 0, cuts: 0, bookMeta: 0 })
    expect(f.driver.take().filter((s) => s.sql.startsWith('UPDATE'))).toEqual([])
  })

  it('changes nothing when one value fails', async () => {
    const f = await richWithBinnedText(fk)
    const before = snapshot(f.raw)
    await expect(f.engine.resealAll(failingAt(3), 99_000)).rejects.toThrow('bad key')
    expect(snapshot(f.raw)).toEqual(before)
    // The chapters still save afterwards (the transaction ended).
    await f.two.load()
    expect((await f.two.save(paras('x:after'), 99_500)).ok).toBe(true)
  })

  it('takes a story of more revisions than one read holds: each revision once, a late failure changes nothing', async () => {
    // Earlier and later revisions of a block sit side by side in key order, across the reads.
    const f = await storyWithChapter(fk, { sessionWindowMs: 1 })
    await f.engine.updateStory({ phase: 'editing' }, 1500)
    const ids = Array.from({ length: 2200 }, (_, i) => `b${String(i).padStart(4, '0')}`)
    expect((await f.writer.save(paras(...ids.map((id) => `${id}:first ${id}`)), 2000)).ok).toBe(true)
    const revised = ids.map((id, i) => (i % 3 === 0 ? `${id}:second ${id}` : `${id}:first ${id}`))
    expect((await f.writer.save(paras(...revised), 5000)).ok).toBe(true)
    const total = Number(rows(f.raw, 'SELECT COUNT(*) AS n FROM revisions')[0].n)
    expect(total).toBeGreaterThan(2900)
    f.driver.take()

    const before = snapshot(f.raw)
    await expect(f.engine.resealAll(failingAt(2500), 99_000)).rejects.toThrow('bad key')
    expect(snapshot(f.raw)).toEqual(before)
    f.driver.take()

    const values: string[] = []
    const progress: Array<[number, number]> = []
    const counting: StoredValueResealer = { ...marking, content: async (v) => (values.push(JSON.stringify(v)), marking.content(v)) }
    const counts = await f.engine.resealAll(counting, 99_000, (done, of) => progress.push([done, of]))
    expect(counts.revisions).toBe(total)
    expect(new Set(values).size).toBe(total)
    expect(progress.at(-1)).toEqual([total, total])
    expect(progress.every(([done], i) => i === 0 || done >= progress[i - 1][0])).toBe(true)
    const stored = rows(f.raw, 'SELECT content FROM revisions').map((r) => JSON.parse(String(r.content)))
    expect(stored.filter((c) => !isMarked(c))).toEqual([])
    expect(stored.filter((c) => c.marked.data === 'second b0003')).toHaveLength(1)
    expect(integrityOk(f.raw)).toBe(true)
    const log = f.driver.take()
    expect([log.filter((x) => x.sql === 'BEGIN').length, log.filter((x) => x.sql === 'COMMIT').length]).toEqual([1, 1])
  })
})
