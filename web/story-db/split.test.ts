// A chapter split and a reorder as single transactions: the rows a completed split leaves
// are the rows of its three steps (trim, new chapter, its content) run one by one, and a
// failure at any statement leaves the file exactly as it was.
import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD, type ChapterSplit } from './index'
import { FK_MODES, integrityOk, paras, sealed, snapshot, storyWithChapter } from './testing/testkit'

const T0 = 10_000
const NOW = T0 + 50

/**
 * Chapter "One" of six paragraphs in an editing story, with history: p4 has a settled
 * revision with a pass and a newer one; a chapter "Two" after it; a cut in the bin.
 */
async function story(fk: boolean) {
  const s = await storyWithChapter(fk)
  await s.writer.save(paras('x', 'p0', 'p1', 'p2', 'p3', 'p4', 'p5'), T0)
  await s.engine.updateStory({ phase: 'editing' }, T0)
  await s.engine.recordPass(s.chapterId, 'p4', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: T0 + 1 })
  await s.engine.recordPass(s.chapterId, 'x', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: T0 + 1 })
  await s.writer.load()
  const saved = await s.writer.save(paras('p0', 'p1', 'p2', 'p3', 'p4:p4 again', 'p5'), T0 + 2)
  if (!saved.ok) throw new Error('the fixture did not save')
  const two = await s.engine.addChapter({ kind: 'chapter', title: 'Two', now: T0 + 3 })
  s.driver.take()
  return { ...s, two }
}

/** Split at the middle of p3: "p3" keeps its first half; the rest goes with fresh ids. */
function splitOf(s: Awaited<ReturnType<typeof story>>): ChapterSplit {
  const rest = paras('q3:half', 'q4:p4 again', 'q5:p5')
  return {
    trim: {
      order: ['p0', 'p1', 'p2', 'p3'],
      changed: [{ blockId: 'p3', content: sealed('p3 first half'), wordCount: 3 }],
      baseManifestId: s.writer.manifestId,
      baseCounter: s.writer.counter,
    },
    added: { kind: 'chapter', title: 'New Chapter' },
    rest: { order: rest.map((p) => p.id), changed: rest.map((p) => ({ blockId: p.id, content: sealed(p.text), wordCount: 2 })) },
    now: NOW,
  }
}

const titles = async (s: Awaited<ReturnType<typeof story>>) => (await s.engine.listChapters()).map((c) => c.title)

describe.each(FK_MODES)('chapter split ($name)', ({ fk }) => {
  it('leaves the rows of trim, new chapter, its content and its move made one by one', async () => {
    const steps = await story(fk)
    const split = splitOf(steps)
    const trimmed = await steps.engine.applyEdit(steps.chapterId, { ...split.trim, now: NOW })
    const id = await steps.engine.addChapter({ ...split.added, now: NOW })
    const doc = await steps.engine.getChapterDoc(id)
    const filled = await steps.engine.applyEdit(id, { ...split.rest, baseManifestId: doc.manifestId, baseCounter: doc.counter, now: NOW })
    await steps.engine.moveChapter(id, 1, NOW)

    const one = await story(fk)
    const result = await one.engine.splitChapter(one.chapterId, splitOf(one))
    expect(result).toEqual({ ok: true, counter: trimmed.ok && trimmed.counter, chapterId: id, manifestId: doc.manifestId, addedCounter: filled.ok && filled.counter })
    expect(snapshot(one.raw)).toEqual(snapshot(steps.raw))
    expect(await titles(one)).toEqual(['One', 'New Chapter', 'Two'])
    expect(one.driver.take().filter((r) => r.sql === 'BEGIN' || r.sql === 'COMMIT').map((r) => r.sql)).toEqual(['BEGIN', 'COMMIT'])
    expect(integrityOk(one.raw)).toBe(true)
  })

  it('a stale base writes nothing and answers the conflict', async () => {
    const s = await story(fk)
    const before = snapshot(s.raw)
    const split = splitOf(s)
    expect(await s.engine.splitChapter(s.chapterId, { ...split, trim: { ...split.trim, baseCounter: split.trim.baseCounter - 1 } }))
      .toEqual({ ok: false, conflict: { counter: s.writer.counter } })
    expect(snapshot(s.raw)).toEqual(before)
  })

  it('fails as a whole at every one of its statements: the file is left as it was', async () => {
    const probe = await story(fk)
    await probe.engine.splitChapter(probe.chapterId, splitOf(probe))
    const statements = probe.driver.take().filter((r) => !['BEGIN', 'COMMIT'].includes(r.sql)).length
    expect(statements).toBeGreaterThan(10)
    for (let k = 1; k <= statements; k++) {
      const s = await story(fk)
      const before = snapshot(s.raw)
      let seen = 0
      s.driver.failWhen = () => (++seen === k ? new Error(`stopped at statement ${k}`) : null)
      await expect(s.engine.splitChapter(s.chapterId, splitOf(s)), `statement ${k}`).rejects.toThrow(`stopped at statement ${k}`)
      expect(snapshot(s.raw), `statement ${k}`).toEqual(before)
      expect(integrityOk(s.raw)).toBe(true)
    }
  })

  it('a binned chapter is not split', async () => {
    const s = await story(fk)
    await s.engine.softDeleteChapter(s.chapterId, T0 + 4)
    s.writer.counter = (await s.engine.getChapterDoc(s.chapterId)).counter
    const before = snapshot(s.raw)
    await expect(s.engine.splitChapter(s.chapterId, splitOf(s))).rejects.toThrow('Chapter not found')
    expect(snapshot(s.raw)).toEqual(before)
  })
})

describe.each(FK_MODES)('chapter reorder ($name)', ({ fk }) => {
  it('moves every chapter in one transaction; a failure in its last move leaves the order as it was', async () => {
    const s = await story(fk)
    const three = await s.engine.addChapter({ kind: 'chapter', title: 'Three', now: T0 + 4 })
    s.driver.take()
    await s.engine.moveChapters([[three, 0], [s.two, 1]], T0 + 5)
    expect(await titles(s)).toEqual(['Three', 'Two', 'One'])
    const log = s.driver.take()
    expect(log.filter((r) => r.sql === 'BEGIN').length).toBe(1)
    const before = snapshot(s.raw)
    // The first move done, the second fails as it touches the story.
    let touches = 0
    s.driver.failWhen = (sql) => (sql.startsWith('UPDATE story') && ++touches === 2 ? new Error('stopped') : null)
    await expect(s.engine.moveChapters([[s.chapterId, 0], [three, 2]], T0 + 6)).rejects.toThrow('stopped')
    expect(snapshot(s.raw)).toEqual(before)
  })
})
