// Shared set-up of the packs benchmark: the 100,000-word story of bench/engine, its
// bundle, and a pack engine holding the story's cuts and its long chapter.
import {
  createPackEngine, exportStoryBundle, loadSqlEngine, sqlEngineDriver, type PackEngine, type StoryBundle,
} from '../../web/story-db/index'
import { sealed } from '../../web/story-db/testing/testkit'
import { CountingDriver, generateStory, type GeneratedStory } from '../engine/story-gen'

export interface PackBench {
  story: GeneratedStory
  bundle: StoryBundle
  engine: PackEngine
  engineDriver: CountingDriver
  /** Edits paragraph `index` of the long chapter; answers the upload-ready pack's JSON text. */
  editOne: (index: number, text: string) => Promise<string>
}

export async function packBench(): Promise<PackBench> {
  const story = await generateStory(50, 200)
  // a few cuts, so the story pack is not empty
  for (const w of story.chapters.slice(0, 5)) {
    await story.engine.cutBlocks(w.chapterId, [w.saved[3].id, w.saved[4].id], { now: story.now })
  }
  const bundle = await exportStoryBundle(story.engine, story.now)
  let clock = story.now
  let engineDriver: CountingDriver | undefined
  const engine = createPackEngine({
    openDb: async () => {
      const db = new (await loadSqlEngine()).Database()
      engineDriver = new CountingDriver(sqlEngineDriver(db))
      return { driver: engineDriver, close: () => db.close() }
    },
    now: () => ++clock,
    phase: bundle.story.status,
  })
  await engine.loadStoryPack(bundle.story_pack ?? null)
  const long = bundle.chapters.length - 1
  await engine.loadChapter('long', bundle.chapters[long].pack)
  let base = await engine.getChapterDoc('long')
  const order = base.blocks.map((b) => b.blockId)
  const editOne = async (index: number, text: string) => {
    const out = await engine.applyEdit('long', {
      order, changed: [{ blockId: order[index], content: sealed(text), wordCount: text.split(' ').length }],
      baseManifestId: base.manifestId, baseCounter: base.counter,
    })
    if (!out.result.ok || !out.pack) throw new Error('edit refused')
    base = { ...base, counter: out.result.counter }
    return JSON.stringify(out.pack)
  }
  return { story, bundle, engine, engineDriver: engineDriver!, editOne }
}
