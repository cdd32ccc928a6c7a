// Exact statement counts of the benchmarked operations on the generated story
// (50 chapters × 200 paragraphs plus a 400-paragraph chapter).
import { beforeAll, describe, expect, it } from 'vitest'
import { editAll, editOne, generateStory, listStory, type GeneratedStory } from './story-gen'

let g: GeneratedStory

beforeAll(async () => {
  g = await generateStory(50, 200)
}, 120_000)

const counted = async (f: () => Promise<unknown>) => {
  const before = g.driver.calls
  await f()
  return g.driver.calls - before
}

describe('engine statement counts on the generated story', () => {
  it('holds about 100,000 words', async () => {
    const words = (await listStory(g.engine)).segments.reduce((n, s) => n + s.word_count, 0)
    expect(words).toBe(50 * 200 * 10 + 400 * 10)
  })

  it('one paragraph changed in place in a 400-paragraph chapter costs 11, whatever the chapter length', async () => {
    const doc = editOne(g.long.saved, 123, 'changed in place')
    expect(await counted(() => g.long.save(doc, g.now))).toBe(11)
    expect(await counted(() => g.long.save(editOne(doc, 123, 'and again'), g.now + 1))).toBe(11)
  })

  it('revising a whole 200-paragraph chapter costs 10 + 1 per block in place, 2 past the window, plus the manifest positions that change', async () => {
    const w = g.chapters[7]
    // The 40 proofread blocks take a new revision: one DELETE of their positions and one
    // INSERT of the 40 new ones (rows go in many to a statement).
    expect(await counted(() => w.save(editAll(w.saved, 'revised'), g.now + 10))).toBe(10 + 200 + 1 + 1)
    expect(await counted(() => w.save(editAll(w.saved, 'later'), g.now + 10 + 5_400_001))).toBe(10 + 2 * 200 + 1 + 1)
  })

  it('getChapterDoc costs 1 (the manifest read with its blocks), listing the story 6 whatever the chapter count', async () => {
    expect(await counted(() => g.engine.getChapterDoc(g.chapters[3].chapterId))).toBe(1)
    expect(await counted(() => listStory(g.engine))).toBe(6)
  })
})
