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

  it('one paragraph changed in place in a 400-paragraph chapter costs N + 13', async () => {
    const doc = editOne(g.long.saved, 123, 'changed in place')
    expect(await counted(() => g.long.save(doc, g.now))).toBe(400 + 13)
    expect(await counted(() => g.long.save(editOne(doc, 123, 'and again'), g.now + 1))).toBe(413)
  })

  it('revising a whole 200-paragraph chapter costs N + 10 + 3 per block in place, 4 past the window', async () => {
    const w = g.chapters[7]
    expect(await counted(() => w.save(editAll(w.saved, 'revised'), g.now + 10))).toBe(200 + 10 + 3 * 200)
    expect(await counted(() => w.save(editAll(w.saved, 'later'), g.now + 10 + 5_400_001))).toBe(200 + 10 + 4 * 200)
  })

  it('getChapterDoc costs 2, listing the story 4 + 3 per chapter', async () => {
    expect(await counted(() => g.engine.getChapterDoc(g.chapters[3].chapterId))).toBe(2)
    expect(await counted(() => listStory(g.engine))).toBe(4 + 3 * 51)
  })
})
