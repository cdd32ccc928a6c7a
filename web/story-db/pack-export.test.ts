import { describe, expect, it } from 'vitest'
import { exportChapterPack, exportStoryBundle, exportStoryPack, isChapterPack, isStoryPack, readStoryBundle } from './index'
import { richStory } from './testing/rich-story'
import { FK_MODES, sealed } from './testing/testkit'

const texts = (pack: { revisions: { block_id: string; rev_no: number; content: unknown }[] }) =>
  pack.revisions.map((r) => `${r.block_id}@${r.rev_no}:${(r.content as { data: string }).data}`)

describe.each(FK_MODES)('pack export ($name)', ({ fk }) => {
  it('exports every manifest oldest first, every stored revision of their blocks and the passes on them', async () => {
    const s = await richStory(fk)
    const pack = await exportChapterPack(s.driver, s.one.chapterId, 'plan text')
    expect(s.driver.take().length).toBe(4)
    expect(pack.manifests.map((m) => [m.name, m.is_active, m.save_counter])).toEqual([
      ['main', true, 6], ['conflict 2025-03-01T09:30:00.000Z', false, 0],
    ])
    // b@1 is used by no manifest any more but is still stored; c is in the bin, not in the chapter
    expect(texts(pack)).toEqual(['a@1:It was late', 'b@1:rain on the door', 'b@2:rain on the old door', 'd@1:the end', 'd@2:the end'])
    expect(pack.passes.map((p) => `${p.block_id}@${p.rev_no}`)).toEqual(['a@1', 'b@2', 'd@1'])
    expect(pack.passes[1]).toMatchObject({ pass_type: 'proofread', agent: 'author', notes: 'ok' })
    expect(pack.plan).toBe('plan text')
    expect(isChapterPack(pack)).toBe(true)
  })

  it('exports a chapter without manifests as an empty list, reading no revisions', async () => {
    const s = await richStory(fk)
    expect(await exportChapterPack(s.driver, 'nowhere', null)).toEqual({
      format: 'vorl-chapter-pack', version: 1, manifests: [], revisions: [], passes: [], plan: null,
    })
    expect(s.driver.take().length).toBe(2)
  })

  it('exports the cuts unchanged with every revision of their blocks', async () => {
    const s = await richStory(fk)
    const cuts = await s.engine.listCuts()
    s.driver.take()
    const pack = await exportStoryPack(s.driver, cuts, 7)
    expect(pack.cuts).toBe(cuts)
    expect(pack.counter).toBe(7)
    expect(texts(pack)).toEqual(['c@1:she said nothing', 'c@2:she said nothing more', 't@1:Title page'])
    expect(isStoryPack(pack)).toBe(true)
    expect(await exportStoryPack(s.driver, [], 0)).toEqual({ format: 'vorl-story-pack', version: 1, counter: 0, cuts: [], revisions: [] })
  })

  it('keeps stored text that is not JSON as text, so the validators refuse it instead of failing', async () => {
    const s = await richStory(fk)
    s.raw.exec("UPDATE revisions SET content = '{broken' WHERE block_id = 'a'")
    s.raw.exec("UPDATE cuts SET note = 'not json' WHERE note IS NOT NULL")
    const pack = await exportChapterPack(s.driver, s.one.chapterId, null)
    expect(pack.revisions[0].content).toBe('{broken')
    expect(isChapterPack(pack)).toBe(false)
    expect(isStoryPack(await exportStoryPack(s.driver, await s.engine.listCuts(), 0))).toBe(false)
  })

  it('bundles the live chapters with their plan members, the cuts and the settings', async () => {
    const s = await richStory(fk)
    await s.engine.updateStory({ encryption: null }, s.now)
    const bundle = await exportStoryBundle(s.engine, 99)
    expect(bundle.exported_at).toBe(99)
    expect(bundle.story).toEqual({
      title: 'Tale', status: 'editing', book_meta: { author: 'Ann Example', genre: 'Mystery' }, page_size: 'a5',
      chapter_numbering: 'Chapter {n}',
      paragraph_style: { indent: 'none', line_spacing: 'double', paragraph_spacing: 'none', align: 'justify' },
      target_wordcount: 80_000,
    })
    expect(bundle.chapters.map((c) => [c.kind, c.title])).toEqual([['chapter', 'One'], ['front-matter', 'Two']])
    expect(bundle.chapters[1]).toMatchObject({ synopsis: 'opening', meta: { pov: 'Ann' }, color: 'gold' })
    expect(bundle.story_pack?.cuts.map((c) => c.note)).toEqual([null, sealed('why not')])
    expect('encryption' in bundle).toBe(false)
    const read = readStoryBundle(JSON.parse(JSON.stringify(bundle)))
    expect(read).toEqual({ story: bundle.story, chapters: bundle.chapters, story_pack: bundle.story_pack })
  })

  it('leaves out a story pack when there are no cuts, and carries encryption when set', async () => {
    const s = await richStory(fk)
    for (const c of await s.engine.listCuts()) await s.engine.deleteCut(c.id, s.now)
    const encryption = { mode: 'password', kdf: { algo: 'PBKDF2-SHA256', iterations: 100_000, salt: 's' }, wrapped_pw: { iv: 'i', data: 'd' } }
    await s.engine.updateStory({ encryption, book_meta: null }, s.now)
    const bundle = await exportStoryBundle(s.engine, 1)
    expect(Object.keys(bundle)).toEqual(['format', 'version', 'exported_at', 'story', 'chapters', 'encryption'])
    expect(bundle.encryption).toEqual(encryption)
    expect('book_meta' in bundle.story).toBe(false)
  })
})
