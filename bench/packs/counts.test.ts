// Exact statement counts of the benchmarked pack operations on the 100,000-word story
// of bench/engine (50 chapters × 200 paragraphs plus a 400-paragraph chapter, 5 cuts).
import { beforeAll, describe, expect, it } from 'vitest'
import { exportStoryBundle } from '../../web/story-db/index'
import { packBench, type PackBench } from './pack-bench'

let b: PackBench

beforeAll(async () => {
  b = await packBench()
}, 120_000)

const counted = async (driver: { calls: number }, f: () => Promise<unknown>) => {
  const before = driver.calls
  await f()
  return driver.calls - before
}

describe('pack statement counts on the generated story', () => {
  it('building the bundle reads the story, the list, 5 per chapter and the cuts', async () => {
    const chapters = b.bundle.chapters.length
    const cuts = b.bundle.story_pack!.cuts.length
    expect([chapters, cuts]).toEqual([51, 5])
    expect(await counted(b.story.driver, () => exportStoryBundle(b.story.engine, b.story.now))).toBe(2 + 5 * chapters + (1 + cuts) + 1)
  })

  it('one paragraph edited in place in the 400-paragraph chapter costs 18 with its pack, whatever its length', async () => {
    expect(await counted(b.engineDriver, () => b.editOne(100, 'changed in place'))).toBe(18)
  })

  it('loading the version the engine holds costs nothing; another version is one transaction', async () => {
    const pack = await b.engine.repackChapter('long')
    expect(await counted(b.engineDriver, () => b.engine.loadChapter('long', pack))).toBe(0)
    const m = pack.manifests[0]
    const older = { ...pack, manifests: [{ ...m, save_counter: m.save_counter - 1 }] }
    const blocks = new Set(pack.revisions.map((r) => r.block_id)).size
    const removal = 2 + 4 + blocks * 4 // BEGIN/COMMIT, gather + 3 deletes, each block's reference query and 3 deletes
    const insertion = 2 + 1 + 1 + m.entries.length + blocks + pack.revisions.length + pack.passes.length
    expect(await counted(b.engineDriver, () => b.engine.loadChapter('long', older))).toBe(removal + insertion)
  })
})
