import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD } from './index'
import { FK_MODES, integrityOk, paras, rows, sealed, snapshot, storyWithChapter } from './testing/testkit'

const WINDOW = 5_400_000
const T0 = 10_000
const proofread = (now: number) => ({ passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
const revs = (raw: any, block: string): any[] =>
  rows(raw, 'SELECT rev_no, content, created_at, last_edited_at, settled_at FROM revisions WHERE block_id = ? ORDER BY rev_no', [block])
    .map((r) => ({ ...r, content: JSON.parse(r.content as string).data }))

type Held = 'none' | 'manifest' | 'cut'
const HISTORY_CASES: [string, boolean, number, Held][] = []
for (const phase of ['drafting', 'editing']) for (const settled of [false, true])
  for (const age of [WINDOW, WINDOW + 1]) for (const held of ['none', 'manifest', 'cut'] as Held[])
    HISTORY_CASES.push([phase, settled, age, held])

describe.each(FK_MODES)('history rules ($name)', ({ fk }) => {
  it.each(HISTORY_CASES)('%s, settled %s, age %i, held by %s', async (phase, settled, age, held) => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase }, 1600)
    expect(await writer.save(paras('X:one'), T0)).toEqual({ ok: true, counter: 1 })
    if (settled) await engine.settleBlock('X')
    if (held === 'manifest') {
      raw.exec(`INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES ('copy', '${chapterId}', 'conflict', 0, 0, ${T0})`)
      raw.exec("INSERT INTO manifest_blocks VALUES ('copy', 0, 'X', 1)")
    } else if (held === 'cut') {
      raw.exec(`INSERT INTO cuts VALUES ('cut', '${chapterId}', 'One', 'main', 3, NULL, NULL, NULL, ${T0})`)
      raw.exec("INSERT INTO cut_blocks VALUES ('cut', 0, 'X', 1)")
    }
    expect(await writer.save(paras('X:two'), T0 + age)).toEqual({ ok: true, counter: 2 })

    const inPlace = !settled && age === WINDOW && held === 'none'
    const old = { rev_no: 1, content: 'one', created_at: T0, last_edited_at: T0, settled_at: T0 }
    const fresh = { rev_no: 2, content: 'two', created_at: T0 + age, last_edited_at: T0 + age, settled_at: null }
    const oldGoes = phase === 'drafting' && held === 'none'
    if (inPlace) expect(revs(raw, 'X')).toEqual([{ ...old, content: 'two', last_edited_at: T0 + age, settled_at: null }])
    else expect(revs(raw, 'X')).toEqual(oldGoes ? [fresh] : [old, fresh])
    const doc = await engine.getChapterDoc(chapterId)
    expect(doc.blocks.map((b) => [b.block_id, b.rev_no, b.settled, b.created_in_phase])).toEqual([['X', inPlace ? 1 : 2, false, phase]])
    expect(integrityOk(raw)).toBe(true)
  })
})

describe.each(FK_MODES)('applyEdit ($name)', ({ fk }) => {
  it('creates blocks at revision 1 and edits within the window in place', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    expect(await writer.save(paras('a:one two', 'b:three'), T0)).toEqual({ ok: true, counter: 1 })
    expect(rows(raw, 'SELECT id, created_at FROM blocks ORDER BY id')).toEqual([{ id: 'a', created_at: T0 }, { id: 'b', created_at: T0 }])
    expect(await writer.save(paras('a:one two', 'b:three four'), T0 + 600_000)).toEqual({ ok: true, counter: 2 })
    expect(revs(raw, 'b')).toEqual([{ rev_no: 1, content: 'three four', created_at: T0, last_edited_at: T0 + 600_000, settled_at: null }])
    const doc = await engine.getChapterDoc(chapterId)
    expect(doc).toEqual({
      manifestId: writer.manifestId, counter: 2,
      blocks: [
        { block_id: 'a', rev_no: 1, content: sealed('one two'), settled: false, word_count: 2, created_in_phase: 'drafting', passed: false, ever_passed: false },
        { block_id: 'b', rev_no: 1, content: sealed('three four'), settled: false, word_count: 2, created_in_phase: 'drafting', passed: false, ever_passed: false },
      ],
    })
    expect(await engine.chapterWordCount(chapterId)).toBe(4)
    expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 600_000 }])
  })

  it('an empty edit moves the counter and updated_at', async () => {
    const { raw, writer } = await storyWithChapter(fk)
    await writer.save(paras('a'), T0)
    expect(await writer.save(paras('a'), T0 + 5)).toEqual({ ok: true, counter: 2 })
    expect(rows(raw, 'SELECT updated_at FROM story')).toEqual([{ updated_at: T0 + 5 }])
  })

  it.each([
    ['a stale counter', (m: string, c: number) => ({ baseManifestId: m, baseCounter: c - 1 })],
    ['another manifest id', (_m: string, c: number) => ({ baseManifestId: 'elsewhere', baseCounter: c })],
  ])('a base conflict (%s) answers the counter, writes nothing and commits', async (_n, base) => {
    const { raw, driver, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    await writer.save(paras('a', 'b:bee'), T0 + 1)
    const before = snapshot(raw)
    driver.take()
    const result = await engine.applyEdit(chapterId, {
      order: ['z'], changed: [{ blockId: 'nowhere', content: sealed('x'), wordCount: 1 }], ...base(writer.manifestId, 2), now: 99_999,
    })
    expect(result).toEqual({ ok: false, conflict: { counter: 2 } })
    expect(snapshot(raw)).toEqual(before)
    // The save's reads go out with the manifest's, so a conflict reads more; it still only reads.
    const log = driver.take()
    expect(log.filter((s) => s.kind === 'run').map((s) => s.sql)).toEqual(['BEGIN', 'COMMIT'])
    expect(log.filter((s) => s.kind === 'all').every((s) => /^\s*(SELECT|WITH)\b/i.test(s.sql))).toBe(true)
  })

  it.each<[string, (m: string) => object, string]>([
    ['a changed block missing from order', (m) => ({ order: ['a'], changed: [{ blockId: 'b', content: sealed('b'), wordCount: 1 }], baseManifestId: m }),
      'applyEdit: changed block missing from order'],
    ['an unknown block in order', (m) => ({ order: ['a', 'ghost'], changed: [{ blockId: 'a', content: sealed('new a'), wordCount: 2 }], baseManifestId: m }),
      'order contains unknown block ghost'],
  ])('refuses %s and leaves the file as it was', async (_n, edit, message) => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    const before = snapshot(raw)
    await expect(engine.applyEdit(chapterId, { changed: [], baseCounter: 1, now: T0 + 9, ...edit(writer.manifestId) } as any))
      .rejects.toThrow(new Error(message))
    expect(snapshot(raw)).toEqual(before)
  })

  it('fails with the lookup texts', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await expect(engine.applyEdit('nope', { order: [], changed: [], baseManifestId: 'm', baseCounter: 0, now: 1 }))
      .rejects.toThrow(new Error('No active manifest for chapter nope'))
    await writer.save(paras('a'), T0)
    raw.exec("DELETE FROM revisions WHERE block_id = 'a'")
    await expect(writer.save(paras('a:changed'), T0 + 1)).rejects.toThrow(new Error('Revision not found: a#1'))
    await expect(engine.getChapterDoc('nope')).rejects.toThrow(new Error('No active manifest for chapter nope'))
    expect((await engine.getChapterDoc(chapterId)).blocks).toEqual([]) // an entry without its revision is left out
  })

  it('one paragraph changed in place costs the same 11 statements in any chapter length, writing no manifest row', async () => {
    for (const n of [7, 60]) {
      const { driver, writer } = await storyWithChapter(fk)
      const doc = Array.from({ length: n }, (_, i) => ({ id: `p${i}`, text: `para ${i}` }))
      await writer.save(doc, T0)
      driver.take()
      await writer.save(doc.map((p) => (p.id === 'p3' ? { ...p, text: 'changed' } : p)), T0 + 1000)
      const log = driver.take()
      expect(log).toHaveLength(11)
      expect(log[0].sql).toBe('BEGIN')
      expect(log[log.length - 1].sql).toBe('COMMIT')
      expect(log.filter((s) => s.sql.includes('manifest_blocks') && s.kind === 'run')).toEqual([])
    }
  })

  it('one save of several blocks keeps exactly the revisions another manifest or a cut holds', async () => {
    const { raw, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('X:x1', 'Y:y1', 'Z:z1'), T0)
    raw.exec(`INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES ('copy', '${chapterId}', 'conflict', 0, 0, ${T0})`)
    raw.exec("INSERT INTO manifest_blocks VALUES ('copy', 0, 'X', 1)")
    raw.exec(`INSERT INTO cuts VALUES ('cut', '${chapterId}', 'One', 'main', 3, NULL, NULL, NULL, ${T0})`)
    raw.exec("INSERT INTO cut_blocks VALUES ('cut', 0, 'Y', 1)")
    expect(await writer.save(paras('X:x2', 'Y:y2', 'Z:z2'), T0 + WINDOW + 1)).toEqual({ ok: true, counter: 2 })
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY block_id, rev_no').map((r) => `${r.block_id}${r.rev_no}`)).toEqual(['X1', 'X2', 'Y1', 'Y2', 'Z2'])
    // Within the window the shown revisions, held by nothing else now, are edited in place.
    expect(await writer.save(paras('X:x3', 'Y:y2', 'Z:z3'), T0 + WINDOW + 2)).toEqual({ ok: true, counter: 3 })
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY block_id, rev_no').map((r) => `${r.block_id}${r.rev_no}`)).toEqual(['X1', 'X2', 'Y1', 'Y2', 'Z2'])
    expect(integrityOk(raw)).toBe(true)
  })

  it('a moved, an added and a removed paragraph write only the positions that changed', async () => {
    const { raw, driver, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b', 'c', 'd', 'e'), T0)
    driver.take()
    await writer.save(paras('a', 'c', 'b', 'd', 'n'), T0 + 1000)
    const writes = driver.take().filter((s) => s.kind === 'run' && s.sql.includes('manifest_blocks'))
    // Rows as [position, block, revision]; the inserted ones go in one statement.
    const rowsOf = (params: unknown[]) => Array.from({ length: params.length / 4 }, (_, i) => params.slice(4 * i + 1, 4 * i + 4))
    expect(writes.map((s) => [s.sql.split(' ')[0], s.sql.startsWith('INSERT') ? rowsOf(s.params) : s.params.slice(1)])).toEqual([
      ['DELETE', ['e']], // the removed block without substance
      ['DELETE', [1, 2, 4]],
      ['INSERT', [[1, 'c', 1], [2, 'b', 1], [4, 'n', 1]]],
    ])
    expect(writes.filter((s) => s.sql.startsWith('INSERT')).every((s) => s.params.filter((_, i) => i % 4 === 0).every((m) => m === writer.manifestId))).toBe(true)
    expect(rows(raw, 'SELECT position, block_id FROM manifest_blocks ORDER BY position').map((r) => r.block_id)).toEqual(['a', 'c', 'b', 'd', 'n'])
  })

  it('a failure in the middle of a save rolls it all back and the base stays valid', async () => {
    const { raw, driver, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b', 'c'), T0)
    const before = snapshot(raw)
    // The statement that puts a row at position 2 fails (its rows are 4 values each, the position second).
    driver.failWhen = (sql, params) => (sql.startsWith('INSERT INTO manifest_blocks') && params.some((v, i) => i % 4 === 1 && v === 2) ? new Error('disk full') : null)
    await expect(writer.save(paras('a:A', 'c', 'n'), T0 + 1)).rejects.toThrow('disk full')
    expect(snapshot(raw)).toEqual(before)
    driver.failWhen = null
    expect(await writer.save(paras('a:A', 'c', 'n'), T0 + 2)).toEqual({ ok: true, counter: 2 })
  })

  it('in editing a proofread block starts a new revision and shows as touched; in drafting the mark goes', async () => {
    for (const phase of ['editing', 'drafting']) {
      const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
      await engine.updateStory({ phase }, 1600)
      await writer.save(paras('a', 'b'), T0)
      expect(await engine.recordPass(chapterId, 'a', proofread(T0 + 1))).toEqual({ manifestId: writer.manifestId, counter: 2 })
      writer.counter = 2
      expect((await engine.getChapterDoc(chapterId)).blocks[0]).toMatchObject({ rev_no: 1, settled: true, passed: true, ever_passed: true })
      await writer.save(paras('a:changed', 'b'), T0 + 2)
      const [a] = (await engine.getChapterDoc(chapterId)).blocks
      expect(a).toMatchObject({ rev_no: 2, passed: false, ever_passed: phase === 'editing' })
      expect(rows(raw, "SELECT rev_no FROM revisions WHERE block_id = 'a' ORDER BY rev_no").map((r) => r.rev_no))
        .toEqual(phase === 'editing' ? [1, 2] : [2])
      expect(rows(raw, 'SELECT COUNT(*) AS n FROM passes')).toEqual([{ n: phase === 'editing' ? 1 : 0 }])
    }
  })
})

describe.each(FK_MODES)('removed runs ($name)', ({ fk }) => {
  /** Five blocks a..e; in editing, block d shows revision 2 over a settled revision 1. */
  async function five() {
    const s = await storyWithChapter(fk)
    await s.engine.updateStory({ phase: 'editing' }, 1600)
    await s.writer.save(paras('a', 'b', 'c', 'd', 'e'), T0)
    await s.engine.settleBlock('d')
    await s.writer.save(paras('a', 'b', 'c', 'd:dee', 'e'), T0 + 100)
    return s
  }

  it('a run with substance becomes one cut with all its entries and neighbours', async () => {
    const { raw, engine, chapterId, writer } = await five()
    await writer.save(paras('a', 'b', 'e'), T0 + 200)
    expect(await engine.listCuts()).toEqual([{
      id: expect.any(String), source_chapter_id: chapterId, source_title: 'One', source_manifest_name: 'main', position: 2,
      prev_block_id: 'b', next_block_id: 'e', note: null, cut_at: T0 + 200,
      blocks: [{ block_id: 'c', rev_no: 1 }, { block_id: 'd', rev_no: 2 }],
    }])
    expect(rows(raw, "SELECT block_id, rev_no, settled_at FROM revisions WHERE block_id IN ('c', 'd') ORDER BY block_id, rev_no"))
      .toEqual([{ block_id: 'c', rev_no: 1, settled_at: T0 }, { block_id: 'd', rev_no: 1, settled_at: T0 }, { block_id: 'd', rev_no: 2, settled_at: T0 + 100 }])
    expect((await engine.getChapterDoc(chapterId)).blocks.map((b) => b.block_id)).toEqual(['a', 'b', 'e'])
    expect(integrityOk(raw)).toBe(true)
  })

  it('two runs are judged apart; a run without substance leaves no trace', async () => {
    const { raw, engine, writer } = await five()
    await writer.save(paras('a', 'c', 'e'), T0 + 200) // b (no substance) and d (substance)
    const cuts = await engine.listCuts()
    expect(cuts.map((c) => [c.position, c.prev_block_id, c.next_block_id, c.blocks.map((b) => b.block_id)])).toEqual([[3, 'c', 'e', ['d']]])
    expect(rows(raw, "SELECT COUNT(*) AS n FROM blocks WHERE id = 'b'")).toEqual([{ n: 0 }])
    expect(rows(raw, "SELECT COUNT(*) AS n FROM revisions WHERE block_id = 'b'")).toEqual([{ n: 0 }])
  })

  it('cuts at the ends have no neighbour on that side', async () => {
    const { engine, chapterId, writer } = await five()
    await engine.recordPass(chapterId, 'a', proofread(T0 + 150))
    await engine.recordPass(chapterId, 'e', proofread(T0 + 151))
    writer.counter += 2
    await writer.save(paras('b', 'c', 'd:dee'), T0 + 200)
    expect((await engine.listCuts()).map((c) => [c.position, c.prev_block_id, c.next_block_id])).toEqual([[0, null, 'b'], [4, 'd', null]])
  })

  it('deleteChapter makes one cut of the whole manifest when any block has substance', async () => {
    const { raw, engine, chapterId } = await five()
    const other = await engine.addChapter({ kind: 'chapter', title: 'Two', now: T0 + 300 })
    await engine.softDeleteChapter(chapterId, T0 + 400)
    await engine.deleteChapter(chapterId, T0 + 500)
    expect(await engine.listCuts()).toEqual([{
      id: expect.any(String), source_chapter_id: null, source_title: 'One', source_manifest_name: 'main', position: 0,
      prev_block_id: null, next_block_id: null, note: null, cut_at: T0 + 500,
      blocks: ['a', 'b', 'c'].map((b) => ({ block_id: b, rev_no: 1 })).concat([{ block_id: 'd', rev_no: 2 }, { block_id: 'e', rev_no: 1 }]),
    }])
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM revisions WHERE settled_at IS NULL')).toEqual([{ n: 0 }])
    expect((await engine.listChapters()).map((c) => [c.id, c.position])).toEqual([[other, 0]])
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM manifests')).toEqual([{ n: 1 }])
    expect(integrityOk(raw)).toBe(true)
  })

  it('deleteChapter without substance leaves no cut and keeps blocks named elsewhere', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    const copy = await engine.forkManifest(chapterId, 'copy', T0 + 1) // settles a and b, copy names them too
    expect(copy).toBeTruthy()
    const other = await engine.addChapter({ kind: 'chapter', title: 'Two', now: T0 + 2 })
    raw.exec(`INSERT INTO manifest_blocks SELECT id, 0, 'b', 1 FROM manifests WHERE chapter_id = '${other}'`)
    await engine.deleteChapter(chapterId, T0 + 3)
    expect(await engine.listCuts()).toEqual([])
    expect(rows(raw, 'SELECT id FROM blocks')).toEqual([{ id: 'b' }])
    expect(integrityOk(raw)).toBe(true)
  })
})

describe.each(FK_MODES)('re-used ids and revision numbers ($name)', ({ fk }) => {
  it('editing a block after a conflict copy took current + 1 saves as the highest + 1', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase: 'editing' }, 1600)
    await writer.save(paras('a:one'), T0)
    // a conflict copy holding a:2 (what a merge of an offline save writes)
    raw.exec("UPDATE revisions SET settled_at = last_edited_at WHERE block_id = 'a'")
    raw.exec(`INSERT INTO revisions VALUES ('a', 2, '${JSON.stringify(sealed('offline'))}', 'editing', ${T0 + 5}, ${T0 + 5}, ${T0 + 5}, 1)`)
    raw.exec(`INSERT INTO manifests VALUES ('conflict', '${chapterId}', 'conflict 2026-12-16T05:00:00.000Z', 0, 0, ${T0 + 5})`)
    raw.exec("INSERT INTO manifest_blocks VALUES ('conflict', 0, 'a', 2)")
    expect(await writer.save(paras('a:online'), T0 + 10)).toEqual({ ok: true, counter: 2 })
    expect(revs(raw, 'a').map((r) => [r.rev_no, r.content])).toEqual([[1, 'one'], [2, 'offline'], [3, 'online']])
    expect((await engine.getChapterDoc(chapterId)).blocks.map((b) => b.rev_no)).toEqual([3])
    expect(integrityOk(raw)).toBe(true)
  })

  it.each(['drafting', 'editing'])('undo of a deleted paragraph saves in %s and loses nothing', async (phase) => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await engine.updateStory({ phase }, 1600)
    await writer.save(paras('a', 'b:bee'), T0)
    await engine.recordPass(chapterId, 'b', proofread(T0 + 1)) // substance: the removal makes a cut
    writer.counter++
    await writer.save(paras('a'), T0 + 2)
    expect((await engine.listCuts()).map((c) => c.blocks)).toEqual([[{ block_id: 'b', rev_no: 1 }]])
    // undo brings b back with its id; the editor sends it as changed
    expect(await writer.save(paras('a', 'b:bee'), T0 + 3, { resend: ['b'] })).toEqual({ ok: true, counter: 4 })
    expect((await engine.getChapterDoc(chapterId)).blocks.map((b) => [b.block_id, b.rev_no])).toEqual([['a', 1], ['b', 2]])
    expect((await engine.listCuts())[0].blocks).toEqual([{ block_id: 'b', rev_no: 1 }]) // the cut keeps its revision
    expect(revs(raw, 'b').map((r) => [r.rev_no, r.content])).toEqual([[1, 'bee'], [2, 'bee']])
    // a later save goes on normally
    expect(await writer.save(paras('a', 'b:bees'), T0 + 4)).toEqual({ ok: true, counter: 5 })
    expect(integrityOk(raw)).toBe(true)
  })

  it('undo of a paragraph deleted without substance saves it afresh', async () => {
    const { raw, writer } = await storyWithChapter(fk)
    await writer.save(paras('a', 'b'), T0)
    await writer.save(paras('a'), T0 + 1)
    expect(rows(raw, "SELECT COUNT(*) AS n FROM blocks WHERE id = 'b'")).toEqual([{ n: 0 }])
    expect(await writer.save(paras('a', 'b'), T0 + 2, { resend: ['b'] })).toEqual({ ok: true, counter: 3 })
    expect(revs(raw, 'b').map((r) => r.rev_no)).toEqual([1])
  })

  it('a paragraph pasted from another chapter with its id saves in both chapters', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    const { ChapterWriter } = await import('./testing/testkit')
    const twoId = await engine.addChapter({ kind: 'chapter', title: 'Two', now: 1700 })
    const two = new ChapterWriter(engine, twoId)
    await two.load()
    await two.save(paras('p:pasted text', 'q'), T0)
    await writer.save(paras('a'), T0 + 1)
    expect(await writer.save(paras('a', 'p:pasted text'), T0 + 2, { resend: ['p'] })).toEqual({ ok: true, counter: 2 })
    expect(await writer.save(paras('a', 'p:pasted, then edited'), T0 + 3)).toEqual({ ok: true, counter: 3 })
    expect((await engine.getChapterDoc(twoId)).blocks.map((b) => [b.block_id, b.rev_no, (b.content as any).data]))
      .toEqual([['p', 1, 'pasted text'], ['q', 1, 'q']])
    expect((await engine.getChapterDoc(chapterId)).blocks.map((b) => [b.block_id, b.rev_no, (b.content as any).data]))
      .toEqual([['a', 1, 'a'], ['p', 2, 'pasted, then edited']])
    // chapter Two still edits its own revision
    expect(await two.save(paras('p:two edits', 'q'), T0 + 4)).toEqual({ ok: true, counter: 2 })
    expect((await engine.getChapterDoc(twoId)).blocks[0]).toMatchObject({ rev_no: 3, content: sealed('two edits') })
    expect((await engine.getChapterDoc(chapterId)).blocks[1]).toMatchObject({ rev_no: 2, content: sealed('pasted, then edited') })
    expect(integrityOk(raw)).toBe(true)
  })
})
