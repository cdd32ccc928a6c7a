import { describe, expect, it } from 'vitest'
import { FK_MODES, integrityOk, newStory, rows, snapshot, type Fixture } from './testing/testkit'

const order = async (f: Fixture) => (await f.engine.listChapters()).map((c) => `${c.title}@${c.position}`)
const updatedAt = (f: Fixture) => rows(f.raw, 'SELECT updated_at FROM story')[0].updated_at

async function abc(fk: boolean) {
  const f = await newStory(fk)
  const ids: Record<string, string> = {}
  for (const [i, t] of ['A', 'B', 'C'].entries()) ids[t] = await f.engine.addChapter({ kind: 'chapter', title: t, now: 2000 + i })
  return { f, ids }
}

describe.each(FK_MODES)('chapters ($name)', ({ fk }) => {
  it('runs with enforcement as named', async () => {
    const f = await newStory(fk)
    const insert = () => f.raw.exec("INSERT INTO manifests (id, chapter_id, name, created_at) VALUES ('m', 'ghost', 'main', 1)")
    if (fk) expect(insert).toThrow(/FOREIGN KEY constraint failed/)
    else expect(insert).not.toThrow()
  })

  it.each<[string, number | undefined, string[]]>([
    ['no position', undefined, ['A@0', 'B@1', 'C@2', 'N@3']],
    ['position 1', 1, ['A@0', 'N@1', 'B@2', 'C@3']],
    ['position 99', 99, ['A@0', 'B@1', 'C@2', 'N@3']],
    ['position -5', -5, ['N@0', 'A@1', 'B@2', 'C@3']],
    ['position 1.7', 1.7, ['A@0', 'N@1', 'B@2', 'C@3']],
  ])('addChapter with %s', async (_n, position, expected) => {
    const { f } = await abc(fk)
    const id = await f.engine.addChapter({ kind: 'front-matter', title: 'N', position, now: 3000 })
    expect(await order(f)).toEqual(expected)
    const [chapter] = rows(f.raw, 'SELECT * FROM chapters WHERE id = ?', [id])
    expect(chapter).toMatchObject({ kind: 'front-matter', plan: null, deleted_at: null })
    expect(rows(f.raw, 'SELECT id, chapter_id, name, is_active, save_counter, created_at FROM manifests WHERE chapter_id = ?', [id]))
      .toEqual([{ id: chapter.active_manifest_id, chapter_id: id, name: 'main', is_active: 1, save_counter: 0, created_at: 3000 }])
    expect(await f.engine.getChapterDoc(id)).toEqual({ manifestId: chapter.active_manifest_id, counter: 0, blocks: [] })
    expect(updatedAt(f)).toBe(3000)
  })

  it('bins and restores chapters, restoring last', async () => {
    const { f, ids } = await abc(fk)
    await f.engine.softDeleteChapter(ids.B, 4000)
    expect(await order(f)).toEqual(['A@0', 'C@1'])
    expect(await f.engine.listDeletedChapters()).toEqual([
      { id: ids.B, kind: 'chapter', title: 'B', position: -1, active_manifest_id: expect.any(String), deleted_at: 4000 },
    ])
    expect(updatedAt(f)).toBe(4000)
    await expect(f.engine.softDeleteChapter(ids.B, 4100)).rejects.toThrow(new Error('Chapter not found'))
    await f.engine.softDeleteChapter(ids.A, 4200)
    expect((await f.engine.listDeletedChapters()).map((c) => c.title)).toEqual(['A', 'B'])
    await f.engine.restoreChapter(ids.B, 4300)
    expect(await order(f)).toEqual(['C@0', 'B@1'])
    await expect(f.engine.restoreChapter(ids.B, 4400)).rejects.toThrow(new Error('Chapter not found in bin'))
    expect(updatedAt(f)).toBe(4300)
    // adding while a chapter is binned never moves the binned one
    await f.engine.addChapter({ kind: 'chapter', title: 'N', position: 0, now: 4500 })
    expect(rows(f.raw, 'SELECT position FROM chapters WHERE id = ?', [ids.A])).toEqual([{ position: -1 }])
  })

  it.each<[string, string, number, string[]]>([
    ['A to 2', 'A', 2, ['B@0', 'C@1', 'A@2']],
    ['C to 0', 'C', 0, ['C@0', 'A@1', 'B@2']],
    ['B to 1', 'B', 1, ['A@0', 'B@1', 'C@2']],
    ['A past the end', 'A', 50, ['B@0', 'C@1', 'A@2']],
    ['C before the start', 'C', -3, ['C@0', 'A@1', 'B@2']],
  ])('moveChapter %s', async (_n, who, to, expected) => {
    const { f, ids } = await abc(fk)
    const binned = await f.engine.addChapter({ kind: 'chapter', title: 'X', now: 2500 })
    await f.engine.softDeleteChapter(binned, 2600)
    await f.engine.moveChapter(ids[who], to, 5000)
    expect(await order(f)).toEqual(expected)
    expect(updatedAt(f)).toBe(5000)
    expect(rows(f.raw, 'SELECT position FROM chapters WHERE id = ?', [binned])).toEqual([{ position: -1 }])
  })

  it('moveChapter refuses a binned chapter and changes nothing', async () => {
    const { f, ids } = await abc(fk)
    await f.engine.softDeleteChapter(ids.B, 3000)
    const before = snapshot(f.raw)
    await expect(f.engine.moveChapter(ids.B, 0, 5000)).rejects.toThrow(new Error('Chapter not found'))
    expect(snapshot(f.raw)).toEqual(before)
  })

  it('renames and keeps plans, touching the story even for an unknown id', async () => {
    const { f, ids } = await abc(fk)
    await f.engine.renameChapter(ids.A, 'Alpha', 6000)
    expect((await f.engine.listChapters())[0].title).toBe('Alpha')
    await f.engine.renameChapter('nope', 'Zed', 6100)
    expect(updatedAt(f)).toBe(6100)
    expect(await f.engine.getChapterPlan(ids.B)).toBeNull()
    await f.engine.saveChapterPlan(ids.B, '{"color":"moss"}', 6200)
    await f.engine.softDeleteChapter(ids.B, 6300)
    expect(await f.engine.getChapterPlan(ids.B)).toBe('{"color":"moss"}')
    await f.engine.saveChapterPlan('nope', '{"color":"gold"}', 6400)
    expect(updatedAt(f)).toBe(6400)
    await expect(f.engine.getChapterPlan('nope')).rejects.toThrow(new Error('Chapter not found: nope'))
  })

  it('deleteChapter of empty chapters closes the gap only for live ones', async () => {
    const { f, ids } = await abc(fk)
    await f.engine.softDeleteChapter(ids.A, 3000)
    await f.engine.deleteChapter(ids.A, 3100)
    expect(await order(f)).toEqual(['B@0', 'C@1'])
    await f.engine.deleteChapter(ids.B, 3200)
    expect(await order(f)).toEqual(['C@0'])
    expect(rows(f.raw, 'SELECT COUNT(*) AS n FROM manifests')).toEqual([{ n: 1 }])
    expect(rows(f.raw, 'SELECT COUNT(*) AS n FROM cuts')).toEqual([{ n: 0 }])
    await expect(f.engine.deleteChapter(ids.B, 3300)).rejects.toThrow(new Error('Chapter not found'))
    expect(updatedAt(f)).toBe(3200)
    expect(integrityOk(f.raw)).toBe(true)
  })

  it('bad input never half-writes', async () => {
    const { f, ids } = await abc(fk)
    const before = snapshot(f.raw)
    // NOT NULL title after the positions were already shifted
    await expect(f.engine.addChapter({ kind: 'chapter', title: null as unknown as string, position: 0, now: 9000 }))
      .rejects.toThrow(/NOT NULL constraint failed: chapters.title/)
    // a failure at the last statement of the transaction
    f.driver.failWhen = (sql) => (sql.startsWith('UPDATE story SET updated_at') ? new Error('disk full') : null)
    await expect(f.engine.addChapter({ kind: 'chapter', title: 'N', position: 1, now: 9000 })).rejects.toThrow('disk full')
    await expect(f.engine.softDeleteChapter(ids.A, 9000)).rejects.toThrow('disk full')
    await expect(f.engine.moveChapter(ids.A, 2, 9000)).rejects.toThrow('disk full')
    await expect(f.engine.renameChapter(ids.A, 'Z', 9000)).rejects.toThrow('disk full')
    await expect(f.engine.saveChapterPlan(ids.A, '{}', 9000)).rejects.toThrow('disk full')
    await expect(f.engine.deleteChapter(ids.A, 9000)).rejects.toThrow('disk full')
    f.driver.failWhen = null
    await expect(f.engine.renameChapter(ids.A, null as unknown as string, 9000)).rejects.toThrow(/NOT NULL/)
    await expect(f.engine.updateStory({ title: null as unknown as string }, 9000)).rejects.toThrow(/NOT NULL/)
    expect(snapshot(f.raw)).toEqual(before)
    expect(f.driver.log.filter((s) => s.sql === 'ROLLBACK').length).toBe(8)
  })
})

describe.each(FK_MODES)('story settings ($name)', ({ fk }) => {
  it('patches members present, keeps the others, and writes null as the JSON text null', async () => {
    const f = await newStory(fk)
    await f.engine.updateStory({
      book_meta: { author: 'Ann' }, page_size: 'a5', target_wordcount: 80000, chapter_numbering: 'Chapter ##',
      paragraph_style: { indent: 'none', line_spacing: 'single', paragraph_spacing: 'full', align: 'left' },
      encryption: null,
    }, 2000)
    expect(await f.engine.getStory()).toEqual({
      title: 'Tale', phase: 'drafting', created_at: 1000, updated_at: 2000, target_wordcount: 80000, page_size: 'a5',
      chapter_numbering: 'Chapter ##', book_meta: { author: 'Ann' },
      paragraph_style: { indent: 'none', line_spacing: 'single', paragraph_spacing: 'full', align: 'left' }, encryption: null,
    })
    await f.engine.updateStory({ title: 'New', page_size: null, book_meta: null, paragraph_style: null }, 3000)
    const story = await f.engine.getStory()
    expect(story).toEqual({
      title: 'New', phase: 'drafting', created_at: 1000, updated_at: 3000, target_wordcount: 80000,
      chapter_numbering: 'Chapter ##', book_meta: null, encryption: null,
    })
    expect(rows(f.raw, 'SELECT book_meta, paragraph_style, page_size FROM story')).toEqual([{ book_meta: 'null', paragraph_style: null, page_size: null }])
    await f.engine.updateStory({}, 4000)
    expect(await f.engine.getStory()).toEqual({ ...story, updated_at: 4000 })
  })

  it('reads old and unknown phases as drafting and rewrites them on update', async () => {
    const f = await newStory(fk)
    f.raw.exec("UPDATE story SET phase = 'in-progress'")
    expect((await f.engine.getStory()).phase).toBe('drafting')
    await f.engine.updateStory({ title: 'T2' }, 2000)
    expect(rows(f.raw, 'SELECT phase FROM story')).toEqual([{ phase: 'drafting' }])
    await f.engine.updateStory({ phase: 'editing' }, 2100)
    f.raw.exec("UPDATE story SET phase = 'archived'")
    expect((await f.engine.getStory()).phase).toBe('drafting')
  })

  it('a stored JSON value that does not parse reads as absent and survives unrelated updates', async () => {
    const f = await newStory(fk)
    f.raw.exec(`UPDATE story SET book_meta = '{"author":', paragraph_style = ''`)
    expect(await f.engine.getStory()).not.toHaveProperty('book_meta')
    expect(await f.engine.getStory()).not.toHaveProperty('paragraph_style')
    await f.engine.updateStory({ title: 'T2' }, 2000)
    expect(rows(f.raw, 'SELECT book_meta FROM story')).toEqual([{ book_meta: '{"author":' }])
    await f.engine.updateStory({ book_meta: { author: 'Ann' } }, 2100)
    expect((await f.engine.getStory()).book_meta).toEqual({ author: 'Ann' })
  })
})
