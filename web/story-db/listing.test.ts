// Story-wide listing reads answer what the per-chapter reads answer.
import { describe, expect, it } from 'vitest'
import { ChapterWriter, FK_MODES, paras, storyWithChapter } from './testing/testkit'

describe.each(FK_MODES)('story-wide listing reads ($name)', ({ fk }) => {
  it('word counts and plans match chapterWordCount and getChapterPlan; odd chapters are left to those', async () => {
    const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
    await writer.save(paras('a:one two three', 'b:four five'), 10_000)
    const empty = await engine.addChapter({ kind: 'chapter', title: 'Empty', now: 1600 })
    const gone = await engine.addChapter({ kind: 'chapter', title: 'Gone', now: 1700 })
    const w = new ChapterWriter(engine, gone)
    await w.load()
    await w.save(paras('g:six'), 10_001)
    await engine.softDeleteChapter(gone, 10_002)
    const twice = await engine.addChapter({ kind: 'chapter', title: 'Two active', now: 1800 })
    raw.exec(`INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES ('extra', '${twice}', 'copy', 1, 0, 1900)`)
    raw.exec("INSERT INTO manifest_blocks VALUES ('extra', 0, 'a', 1)")
    const none = await engine.addChapter({ kind: 'chapter', title: 'No manifest', now: 2000 })
    raw.exec(`UPDATE manifests SET is_active = 0 WHERE chapter_id = '${none}'`)
    raw.exec(`UPDATE chapters SET plan = '{"synopsis":"s"}' WHERE id = '${empty}'`)

    const counts = await engine.storyWordCounts()
    expect(Object.fromEntries(counts)).toEqual({ [chapterId]: 5, [empty]: 0, [gone]: 1 })
    for (const [id, n] of counts) expect(await engine.chapterWordCount(id)).toBe(n)
    await expect(engine.chapterWordCount(none)).rejects.toThrow(`No active manifest for chapter ${none}`)
    const plans = await engine.chapterPlans()
    for (const id of [chapterId, empty, gone, twice, none]) expect(plans.get(id)).toBe(await engine.getChapterPlan(id))
    expect(plans.get(empty)).toBe('{"synopsis":"s"}')
  })
})
