// Test helper: a story file with something of every kind — settings, history past the
// session window, passes, a conflict manifest, cuts with and without a note, a plan,
// a binned chapter, and one block shared by two chapters.
import { AUTHOR_AGENT, PASS_PROOFREAD } from '../index'
import { ChapterWriter, newStory, paras, sealed, type Fixture } from './testkit'

export const HOUR = 3_600_000
export const LATER = 2 * HOUR

export interface RichStory extends Fixture {
  one: ChapterWriter
  two: ChapterWriter
  binnedId: string
  now: number
}

export async function richStory(fk: boolean): Promise<RichStory> {
  const f = await newStory(fk)
  const { engine } = f
  let now = 10_000
  await engine.updateStory({
    page_size: 'a5', chapter_numbering: 'Chapter {n}', target_wordcount: 80_000,
    paragraph_style: { indent: 'none', line_spacing: 'double', paragraph_spacing: 'none', align: 'justify' },
    book_meta: { author: 'Ann Example', genre: 'Mystery' },
  }, now)
  const oneId = await engine.addChapter({ kind: 'chapter', title: 'One', now })
  const twoId = await engine.addChapter({ kind: 'front-matter', title: 'Two', now })
  const binnedId = await engine.addChapter({ kind: 'scene', title: 'Gone', now })
  const one = new ChapterWriter(engine, oneId)
  const two = new ChapterWriter(engine, twoId)
  await one.load()
  await two.load()
  await one.save(paras('a:It was late', 'b:rain on the door', 'c:she said nothing', 'd:the end'), now)
  await two.save(paras('t:Title page'), now)
  await engine.updateStory({ phase: 'editing' }, now)
  await engine.recordPass(oneId, 'a', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
  one.counter += 1
  now += LATER
  // b and c get second revisions (history), then c goes to the bin as a cut; d is shared with Two
  await one.save(paras('a:It was late', 'b:rain on the old door', 'c:she said nothing more', 'd:the end'), now)
  await one.save(paras('a:It was late', 'b:rain on the old door', 'd:the end'), now)
  await engine.recordPass(oneId, 'b', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now, notes: 'ok' })
  one.counter += 1
  await two.save([...two.saved, { id: 'd', text: 'the end' }], now, { resend: ['d'] })
  await engine.recordPass(oneId, 'd', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
  await engine.forkManifest(oneId, 'conflict 2025-03-01T09:30:00.000Z', now + 1)
  await engine.cutBlocks(twoId, ['t'], { note: sealed('why not'), now: now + 2 })
  await engine.saveChapterPlan(twoId, JSON.stringify({ synopsis: 'opening', meta: { pov: 'Ann' }, color: 'gold' }), now + 3)
  await engine.softDeleteChapter(binnedId, now + 4)
  await two.load()
  await one.load()
  f.driver.take()
  return { ...f, one, two, binnedId, now: now + 5 }
}
