import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD, type StoryDatabase } from './index'
import { ChapterWriter, FK_MODES, integrityOk, paras, rows, sealed, snapshot, storyWithChapter } from './testing/testkit'

const T0 = 10_000
const proofread = (now: number) => ({ passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
const ids = async (engine: StoryDatabase, chapterId: string) => (await engine.getChapterDoc(chapterId)).blocks.map((b) => b.block_id)

describe.each(FK_MODES)('cut bin ($name)', ({ fk }) => {
  async function six() {
    const s = await storyWithChapter(fk)
    await s.writer.save(paras('b0', 'b1', 'b2', 'b3', 'b4', 'b5'), T0)
    return s
  }

  it('cutBlocks makes one cut per run and rewrites the manifest', async () => {
    const { raw, engine, chapterId } = await six()
    const cutIds = await engine.cutBlocks(chapterId, ['b0', 'b1', 'b4'], { note: sealed('why'), now: T0 + 1 })
    const cuts = await engine.listCuts()
    expect(cuts.map((c) => c.id)).toEqual(cutIds)
    expect(cuts.map((c) => [c.position, c.prev_block_id, c.next_block_id, c.note, c.blocks.map((b) => b.block_id)])).toEqual([
      [0, null, 'b2', sealed('why'), ['b0', 'b1']],
      [4, 'b3', 'b5', sealed('why'), ['b4']],
    ])
    expect(await ids(engine, chapterId)).toEqual(['b2', 'b3', 'b5'])
    expect((await engine.getChapterDoc(chapterId)).counter).toBe(2)
    expect(rows(raw, "SELECT COUNT(*) AS n FROM revisions WHERE settled_at IS NULL AND block_id IN ('b0', 'b1', 'b4')")).toEqual([{ n: 0 }])
    expect(integrityOk(raw)).toBe(true)
  })

  it.each([
    ['a stranger', ['b1', 'ghost']],
    ['a stranger hidden by a doubled entry', ['b1', 'ghost']],
  ])('cutBlocks refuses %s and changes nothing', async (name, blockIds) => {
    const { raw, engine, chapterId, writer } = await six()
    if (name.includes('doubled')) await writer.save(paras('b0', 'b1', 'b2', 'b1', 'b4'), T0 + 1)
    const before = snapshot(raw)
    await expect(engine.cutBlocks(chapterId, blockIds, { now: T0 + 2 })).rejects.toThrow(new Error('cutBlocks: block not in chapter'))
    expect(snapshot(raw)).toEqual(before)
  })

  it('restoreCut puts the passage back with its revisions, clamped into range', async () => {
    for (const [position, expected] of [[99, ['b2', 'b3', 'b5', 'b0', 'b1']], [-4, ['b0', 'b1', 'b2', 'b3', 'b5']], [1, ['b2', 'b0', 'b1', 'b3', 'b5']]] as const) {
      const { raw, engine, chapterId } = await six()
      await engine.updateStory({ phase: 'editing' }, T0)
      const [first] = await engine.cutBlocks(chapterId, ['b0', 'b1'], { now: T0 + 1 })
      await engine.cutBlocks(chapterId, ['b4'], { now: T0 + 1 })
      await engine.restoreCut(first, chapterId, position, T0 + 2)
      expect(await ids(engine, chapterId)).toEqual(expected)
      expect((await engine.listCuts()).map((c) => c.blocks[0].block_id)).toEqual(['b4'])
      const doc = await engine.getChapterDoc(chapterId)
      expect(doc.counter).toBe(4)
      expect(doc.blocks.filter((b) => b.block_id === 'b0')).toMatchObject([{ rev_no: 1, settled: true }])
      expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 2 }])
    }
  })

  it('restoreCut of an unknown cut still rewrites and counts', async () => {
    const { engine, chapterId } = await six()
    await engine.restoreCut('ghost', chapterId, 0, T0 + 1)
    expect((await engine.getChapterDoc(chapterId)).counter).toBe(2)
    expect(await ids(engine, chapterId)).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5'])
  })

  it('deleteCut drops blocks nothing else names, keeps the others', async () => {
    const { raw, engine, chapterId, writer } = await six()
    await engine.cutBlocks(chapterId, ['b0', 'b1'], { now: T0 + 1 })
    writer.counter = 2
    await writer.save(paras('b1', 'b2', 'b3', 'b4', 'b5'), T0 + 2, { resend: ['b1'] }) // b1 back in the chapter
    const [cut] = await engine.listCuts()
    await engine.deleteCut(cut.id, T0 + 3)
    expect(await engine.listCuts()).toEqual([])
    expect(rows(raw, 'SELECT id FROM blocks ORDER BY id').map((r) => r.id)).toEqual(['b1', 'b2', 'b3', 'b4', 'b5'])
    expect(rows(raw, "SELECT COUNT(*) AS n FROM revisions WHERE block_id = 'b0'")).toEqual([{ n: 0 }])
    await engine.deleteCut('ghost', T0 + 4)
    expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 4 }])
    expect(integrityOk(raw)).toBe(true)
  })

  it('lists cuts by time, then insertion', async () => {
    const { engine, chapterId } = await six()
    expect(await engine.listCuts()).toEqual([])
    await engine.cutBlocks(chapterId, ['b5'], { now: T0 + 9 })
    await engine.cutBlocks(chapterId, ['b3'], { now: T0 + 5 })
    await engine.cutBlocks(chapterId, ['b1'], { now: T0 + 5 })
    expect((await engine.listCuts()).map((c) => c.blocks[0].block_id)).toEqual(['b3', 'b1', 'b5'])
  })
})

describe.each(FK_MODES)('passes and counts ($name)', ({ fk }) => {
  it('recordPass settles and marks the shown revision; removePass reports what is left', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    await writer.save(paras('a', 'b', 'c'), T0)
    expect(await engine.recordPass(chapterId, 'a', { ...proofread(T0 + 1), notes: 'ok' })).toEqual({ manifestId: writer.manifestId, counter: 2 })
    expect(rows(raw, "SELECT settled_at FROM revisions WHERE block_id = 'a'")).toEqual([{ settled_at: T0 }])
    await engine.recordPass(chapterId, 'a', proofread(T0 + 2))
    expect((await engine.listPasses('a')).map((p) => [p.rev_no, p.agent, p.notes, p.created_at])).toEqual([[1, 'author', null, T0 + 2], [1, 'author', 'ok', T0 + 1]])
    // b: proofread, then edited (touched)
    await engine.recordPass(chapterId, 'b', proofread(T0 + 3))
    writer.counter = 4
    await writer.save(paras('a', 'b:bee', 'c'), T0 + 4)
    expect(await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)).toEqual({ proofed: 1, touched: 1, total: 3 })
    expect(await engine.chapterProgress(chapterId, PASS_PROOFREAD)).toEqual({ done: 1, total: 3 })
    expect(await engine.removePass(chapterId, 'a', { passType: PASS_PROOFREAD, now: T0 + 5 }))
      .toEqual({ manifestId: writer.manifestId, counter: 6, everPassed: false })
    expect(rows(raw, "SELECT settled_at FROM revisions WHERE block_id = 'a'")).toEqual([{ settled_at: T0 }])
    // b's old revision keeps its mark: removing on the shown one leaves everPassed true
    expect((await engine.removePass(chapterId, 'b', { passType: PASS_PROOFREAD, now: T0 + 6 })).everPassed).toBe(true)
    expect(await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)).toEqual({ proofed: 0, touched: 1, total: 3 })
  })

  it('the story-wide proof counts agree with each chapter\'s and follow only active manifests', async () => {
    const { engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    const emptyId = await engine.addChapter({ kind: 'chapter', title: 'Empty', now: 1700 })
    await writer.save(paras('a', 'b', 'c'), T0)
    await engine.recordPass(chapterId, 'a', proofread(T0 + 1))
    await engine.recordPass(chapterId, 'b', proofread(T0 + 2))
    // An inactive copy holding the marked revisions must not count.
    await engine.forkManifest(chapterId, 'copy', T0 + 3)
    writer.counter = 3
    await writer.save(paras('a', 'b:bee', 'c'), T0 + 4)
    const counts = await engine.storyProofCounts(PASS_PROOFREAD)
    expect(counts).toEqual(new Map([[chapterId, await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)]]))
    expect(counts.get(chapterId)).toEqual({ proofed: 1, touched: 1, total: 3 })
    expect(await engine.chapterProofCounts(emptyId, PASS_PROOFREAD)).toEqual({ proofed: 0, touched: 0, total: 0 })
  })

  it('recordPass and removePass refuse a block outside the active manifest, leaving it open', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    const twoId = await engine.addChapter({ kind: 'chapter', title: 'Two', now: 1700 })
    await writer.save(paras('a'), T0)
    const before = snapshot(raw)
    await expect(engine.recordPass(twoId, 'a', proofread(T0 + 1)))
      .rejects.toThrow(new Error(`recordPass: block a not in chapter ${twoId}'s active manifest`))
    await expect(engine.removePass(twoId, 'a', { passType: PASS_PROOFREAD, now: T0 + 1 }))
      .rejects.toThrow(new Error(`removePass: block a not in chapter ${twoId}'s active manifest`))
    expect(snapshot(raw)).toEqual(before)
    expect(rows(raw, "SELECT settled_at FROM revisions WHERE block_id = 'a'")).toEqual([{ settled_at: null }])
    expect(chapterId).toBeTruthy()
  })

  it('recordPasses and removePasses leave what one call per block leaves, in one transaction each', async () => {
    // b proofread then edited (an older revision keeps its pass); d stands twice; c is named twice.
    async function story() {
      const s = await storyWithChapter(fk)
      await s.engine.updateStory({ phase: 'editing' }, 1600)
      await s.writer.save(paras('a', 'b', 'c', 'd', 'd'), T0)
      await s.engine.recordPass(s.chapterId, 'b', proofread(T0 + 1))
      s.writer.counter = 2
      await s.writer.save(paras('a', 'b:bee', 'c', 'd', 'd'), T0 + 2)
      s.driver.take()
      return s
    }
    const one = await story()
    const batch = await story()
    let single: unknown
    for (const id of ['a', 'b', 'c', 'd']) single = await one.engine.recordPass(one.chapterId, id, proofread(T0 + 3))
    expect(await batch.engine.recordPasses(batch.chapterId, ['a', 'b', 'c', 'c', 'd'], proofread(T0 + 3))).toEqual(single)
    expect(snapshot(batch.raw)).toEqual(snapshot(one.raw))
    expect(batch.driver.take().filter((r) => r.sql === 'BEGIN' || r.sql === 'COMMIT').map((r) => r.sql)).toEqual(['BEGIN', 'COMMIT'])

    const everPassed: Record<string, boolean> = {}
    for (const id of ['a', 'b', 'd']) {
      const answer = await one.engine.removePass(one.chapterId, id, { passType: PASS_PROOFREAD, now: T0 + 4 })
      everPassed[id] = answer.everPassed
      single = { manifestId: answer.manifestId, counter: answer.counter }
    }
    expect(everPassed).toEqual({ a: false, b: true, d: false })
    expect(await batch.engine.removePasses(batch.chapterId, ['a', 'b', 'd'], { passType: PASS_PROOFREAD, now: T0 + 4 })).toEqual({ ...(single as object), everPassed })
    expect(snapshot(batch.raw)).toEqual(snapshot(one.raw))
    expect(batch.driver.take().filter((r) => r.sql === 'BEGIN').length).toBe(1)
    expect(await batch.engine.chapterProofCounts(batch.chapterId, PASS_PROOFREAD)).toEqual({ proofed: 1, touched: 1, total: 5 })
    expect(integrityOk(batch.raw)).toBe(true)
  })

  it('recordPasses and removePasses refuse a block outside the active manifest and change nothing', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    await engine.recordPass(chapterId, 'b', proofread(T0 + 1))
    const before = snapshot(raw)
    await expect(engine.recordPasses(chapterId, ['a', 'ghost'], proofread(T0 + 2)))
      .rejects.toThrow(new Error(`recordPasses: block ghost not in chapter ${chapterId}'s active manifest`))
    await expect(engine.removePasses(chapterId, ['b', 'ghost'], { passType: PASS_PROOFREAD, now: T0 + 2 }))
      .rejects.toThrow(new Error(`removePasses: block ghost not in chapter ${chapterId}'s active manifest`))
    expect(snapshot(raw)).toEqual(before)
  })

  it('recordPasses marks a chapter of 1,200 blocks in statements of bounded size', async () => {
    const { raw, engine, chapterId, writer, driver } = await storyWithChapter(fk)
    const names = Array.from({ length: 1200 }, (_, i) => `k${i}`)
    await writer.save(paras(...names), T0)
    driver.take()
    await engine.recordPasses(chapterId, names, proofread(T0 + 1))
    const statements = driver.take()
    expect(Math.max(...statements.map((r) => r.params.length))).toBeLessThanOrEqual(999)
    expect(statements.length).toBeLessThan(25)
    expect(await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)).toEqual({ proofed: 1200, touched: 0, total: 1200 })
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM revisions WHERE settled_at IS NULL')).toEqual([{ n: 0 }])
  })

  it('counts an empty chapter as zero and an entry standing twice twice', async () => {
    const { engine, chapterId, writer } = await storyWithChapter(fk)
    expect(await engine.chapterWordCount(chapterId)).toBe(0)
    expect(await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)).toEqual({ proofed: 0, touched: 0, total: 0 })
    await writer.save(paras('a:one two', 'a:one two'), T0)
    await engine.recordPass(chapterId, 'a', proofread(T0 + 1))
    expect(await engine.chapterProofCounts(chapterId, PASS_PROOFREAD)).toEqual({ proofed: 2, touched: 0, total: 2 })
    expect(await engine.chapterWordCount(chapterId)).toBe(4)
  })
})

describe.each(FK_MODES)('manifests and purges ($name)', ({ fk }) => {
  it('forks, switches, renames and deletes manifests', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    const fork = await engine.forkManifest(chapterId, 'draft two', T0 + 1)
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM revisions WHERE settled_at IS NULL')).toEqual([{ n: 0 }])
    expect((await engine.listManifests(chapterId)).map((m) => [m.name, m.is_active, m.save_counter])).toEqual([['main', true, 1], ['draft two', false, 0]])
    await expect(engine.deleteManifest(writer.manifestId, T0 + 2)).rejects.toThrow(new Error('Cannot delete the active manifest'))
    await expect(engine.deleteManifest('ghost', T0 + 2)).rejects.toThrow(new Error('deleteManifest: no such manifest'))
    const twoId = await engine.addChapter({ kind: 'chapter', title: 'Two', now: T0 + 3 })
    const twoMain = (await engine.activeManifest(twoId)).id
    await expect(engine.switchManifest(chapterId, twoMain, T0 + 4)).rejects.toThrow(new Error('switchManifest: no such manifest in chapter'))
    await engine.switchManifest(chapterId, fork, T0 + 5)
    expect(rows(raw, 'SELECT active_manifest_id FROM chapters WHERE id = ?', [chapterId])).toEqual([{ active_manifest_id: fork }])
    expect(await writer.save(paras('a'), T0 + 6)).toEqual({ ok: false, conflict: { counter: 0 } })
    await engine.renameManifest(writer.manifestId, 'old main', T0 + 7)
    await engine.renameManifest('ghost', 'x', T0 + 8)
    expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 8 }])
    await writer.load()
    await writer.save(paras('a'), T0 + 9) // b leaves the fork; still named by old main
    await engine.deleteManifest((await engine.listManifests(chapterId))[0].id, T0 + 10)
    expect(rows(raw, 'SELECT id FROM blocks')).toEqual([{ id: 'a' }])
    expect(integrityOk(raw)).toBe(true)
  })

  it('sweepUnpinned deletes settled revisions nothing names, with their passes, and keeps block rows', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    await writer.save(paras('a', 'b'), T0)
    await engine.recordPass(chapterId, 'a', proofread(T0 + 1))
    writer.counter++
    await writer.save(paras('a:A', 'b'), T0 + 2) // a:1 settled with a pass, a:2 open
    await engine.settleBlock('b')
    raw.exec("UPDATE manifest_blocks SET rev_no = 1 WHERE block_id = 'b'") // still shown: never swept
    expect(await engine.sweepUnpinned({ blockIds: [] })).toBe(0)
    expect(await engine.sweepUnpinned({ blockIds: ['b'] })).toBe(0)
    expect(await engine.sweepUnpinned()).toBe(1)
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1, 2')).toEqual([{ block_id: 'a', rev_no: 2 }, { block_id: 'b', rev_no: 1 }])
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM passes')).toEqual([{ n: 0 }])
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM blocks')).toEqual([{ n: 2 }])
  })

  it('purgeBlock and purgeChapter sweep only their blocks and touch the story', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    await writer.save(paras('a', 'b'), T0)
    await engine.settleBlock('a')
    await engine.settleBlock('b')
    await writer.save(paras('a:A', 'b:B'), T0 + 1)
    expect(await engine.purgeBlock('a', T0 + 2)).toBe(1)
    const empty = await engine.addChapter({ kind: 'chapter', title: 'Empty', now: T0 + 3 })
    expect(await engine.purgeChapter(empty, T0 + 4)).toBe(0)
    expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 4 }])
    expect(await engine.purgeChapter(chapterId, T0 + 5)).toBe(1)
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1')).toEqual([{ block_id: 'a', rev_no: 2 }, { block_id: 'b', rev_no: 2 }])
  })

  it('purgeStory empties the bin, keeps active manifests only and leaves binned chapters alone', async () => {
    const { raw, driver, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    await writer.save(paras('a', 'b', 'c'), T0)
    await engine.forkManifest(chapterId, 'copy', T0 + 1)
    await engine.recordPass(chapterId, 'c', proofread(T0 + 1))
    writer.counter++
    await writer.save(paras('a:A'), T0 + 2) // a:1 history; b and c one cut (c has a pass)
    expect(await engine.listCuts()).toHaveLength(1)
    const binnedId = await engine.addChapter({ kind: 'chapter', title: 'Binned', now: T0 + 3 })
    const binned = new ChapterWriter(engine, binnedId)
    await binned.load()
    await binned.save(paras('x'), T0 + 4)
    await engine.forkManifest(binnedId, 'binned copy', T0 + 5)
    await binned.save(paras('x:X'), T0 + 6)
    await engine.softDeleteChapter(binnedId, T0 + 7)
    driver.take()
    expect(await engine.purgeStory(T0 + 8)).toBe(1) // a:1
    const log = driver.take().map((s) => s.sql)
    expect(await engine.listCuts()).toEqual([])
    expect((await engine.listManifests(chapterId)).map((m) => m.name)).toEqual(['main'])
    expect((await engine.listManifests(binnedId)).map((m) => m.name)).toEqual(['main', 'binned copy'])
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1, 2').map((r) => `${r.block_id}${r.rev_no}`)).toEqual(['a2', 'x1', 'x2'])
    expect(rows(raw, 'SELECT id FROM blocks ORDER BY id').map((r) => r.id)).toEqual(['a', 'x'])
    expect(log[log.length - 1]).toBe('VACUUM')
    expect(log.filter((s) => s === 'BEGIN')).toHaveLength(3) // one cut, one manifest, the sweep
    expect(integrityOk(raw)).toBe(true)
  })
})

describe.each(FK_MODES)('save counter across operations ($name)', ({ fk }) => {
  type Op = [string, (s: Awaited<ReturnType<typeof storyWithChapter>> & { other: string }) => Promise<unknown>, number, boolean]
  const OPS: Op[] = [
    ['applyEdit', (s) => s.writer.save(paras('a', 'b:B', 'c'), T0 + 1), 1, true],
    ['applyEdit with nothing changed', (s) => s.writer.save(paras('a', 'b', 'c'), T0 + 1), 1, true],
    ['applyEdit on a stale base', (s) => s.engine.applyEdit(s.chapterId, { order: ['a'], changed: [], baseManifestId: s.writer.manifestId, baseCounter: 0, now: T0 + 1 }), 0, false],
    ['applyEdit that fails', (s) => s.writer.save(paras('a', 'ghost'), T0 + 1, { resend: [] }).catch(() => {}).then(() =>
      s.engine.applyEdit(s.chapterId, { order: ['ghost'], changed: [], baseManifestId: s.writer.manifestId, baseCounter: 1, now: T0 + 1 }).catch(() => {})), 1, true],
    ['recordPass', (s) => s.engine.recordPass(s.chapterId, 'a', proofread(T0 + 1)), 1, true],
    ['removePass', (s) => s.engine.removePass(s.chapterId, 'a', { passType: PASS_PROOFREAD, now: T0 + 1 }), 1, true],
    ['cutBlocks', (s) => s.engine.cutBlocks(s.chapterId, ['b'], { now: T0 + 1 }), 1, true],
    ['restoreCut', (s) => s.engine.restoreCut('none', s.chapterId, 0, T0 + 1), 1, true],
    ['forkManifest', (s) => s.engine.forkManifest(s.chapterId, 'copy', T0 + 1), 0, true],
    ['switchManifest to itself', (s) => s.engine.switchManifest(s.chapterId, s.writer.manifestId, T0 + 1), 0, true],
    ['renameManifest', (s) => s.engine.renameManifest(s.writer.manifestId, 'renamed', T0 + 1), 0, true],
    ['deleteManifest of a copy', async (s) => s.engine.deleteManifest(await s.engine.forkManifest(s.chapterId, 'c', T0), T0 + 1), 0, true],
    ['settleAll', (s) => s.engine.settleAll(), 0, false],
    ['settleBlock', (s) => s.engine.settleBlock('a'), 0, false],
    ['sweepUnpinned', (s) => s.engine.sweepUnpinned(), 0, false],
    ['purgeChapter', (s) => s.engine.purgeChapter(s.chapterId, T0 + 1), 0, true],
    ['purgeStory', (s) => s.engine.purgeStory(T0 + 1), 0, false],
    ['an edit of another chapter', (s) => new ChapterWriter(s.engine, s.other).load().then(() => 0), 0, false],
  ]

  it.each(OPS)('%s', async (_name, op, delta, touches) => {
    const s = await storyWithChapter(fk)
    await s.writer.save(paras('a', 'b', 'c'), T0)
    const other = await s.engine.addChapter({ kind: 'chapter', title: 'Two', now: T0 })
    const before = (await s.engine.activeManifest(s.chapterId)).save_counter
    await op({ ...s, other })
    const after = rows(s.raw, 'SELECT save_counter FROM manifests WHERE chapter_id = ? AND is_active = 1', [s.chapterId])[0].save_counter
    expect(after).toBe(before + delta)
    expect(rows(s.raw, 'SELECT updated_at FROM story')[0].updated_at).toBe(touches ? T0 + 1 : T0)
    const forks = rows(s.raw, "SELECT save_counter FROM manifests WHERE name = 'copy'")
    for (const f of forks) expect(f.save_counter).toBe(0)
  })
})

describe('story-wide proof counts on arbitrary files', () => {
  // The plain whole-join form of the counts, kept as the oracle.
  const ORACLE = `WITH marked AS (SELECT DISTINCT block_id, rev_no FROM passes WHERE pass_type = ?),
        marked_blocks AS (SELECT DISTINCT block_id FROM marked)
   SELECT m.chapter_id AS chapter_id, COUNT(*) AS total,
          COALESCE(SUM(p.block_id IS NOT NULL), 0) AS proofed,
          COALESCE(SUM(p.block_id IS NULL AND b.block_id IS NOT NULL), 0) AS touched
     FROM manifests m
     JOIN manifest_blocks e ON e.manifest_id = m.id
     LEFT JOIN marked p ON p.block_id = e.block_id AND p.rev_no = e.rev_no
     LEFT JOIN marked_blocks b ON b.block_id = e.block_id
    WHERE m.is_active = 1
    GROUP BY m.chapter_id`

  it('equal the whole join: several active manifests, shared blocks, marks on many revisions and other kinds', async () => {
    const fc = (await import('fast-check')).default
    const entry = fc.record({ manifest: fc.integer({ min: 0, max: 5 }), block: fc.integer({ min: 0, max: 7 }), rev: fc.integer({ min: 1, max: 3 }) })
    const mark = fc.record({ block: fc.integer({ min: 0, max: 8 }), rev: fc.integer({ min: 1, max: 3 }), type: fc.constantFrom(PASS_PROOFREAD, 'other') })
    const manifest = fc.record({ chapter: fc.integer({ min: 0, max: 2 }), active: fc.boolean() })
    await fc.assert(
      fc.asyncProperty(fc.array(manifest, { minLength: 6, maxLength: 6 }), fc.array(entry, { maxLength: 30 }), fc.array(mark, { maxLength: 12 }), async (manifests, entries, marks) => {
        const { raw, engine } = await storyWithChapter(false)
        raw.exec('DELETE FROM manifest_blocks; DELETE FROM passes; UPDATE manifests SET is_active = 0')
        manifests.forEach((m, i) =>
          raw.run('INSERT INTO manifests (id, chapter_id, name, is_active, created_at) VALUES (?, ?, ?, ?, 0)', [`m${i}`, `c${m.chapter}`, `n${i}`, m.active ? 1 : 0]),
        )
        entries.forEach((e, i) => raw.run('INSERT INTO manifest_blocks VALUES (?, ?, ?, ?)', [`m${e.manifest}`, i, `b${e.block}`, e.rev]))
        marks.forEach((p, i) => raw.run("INSERT INTO passes VALUES (?, ?, ?, ?, 'author', NULL, 0)", [`p${i}`, `b${p.block}`, p.rev, p.type]))
        const oracle = new Map(rows(raw, ORACLE, [PASS_PROOFREAD]).map((r) => [r.chapter_id, { proofed: r.proofed, touched: r.touched, total: r.total }]))
        expect(await engine.storyProofCounts(PASS_PROOFREAD)).toEqual(oracle)
      }),
      { numRuns: 150 },
    )
  })
})
