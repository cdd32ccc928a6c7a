// A chapter split and a reorder from the editor screen, over the real story service, with
// the page ending after each story-file write: the storage then keeps no later write, and
// a new page opens what it holds. Every cut point leaves the old chapter whole or both
// parts whole, with every revision and cut kept; a reorder lands whole or not at all.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase, unwrapContent, wrapContent } from '../../story-db/index'
import { base64ToBytes, BROWSER_STORY_PREFIX, openStoredContent, sealContent, type KeyValueStorage } from '../../storage/index'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'

afterEach(() => vi.restoreAllMocks())

type Doc = { type: 'doc'; content: Array<{ type: string; attrs: { block_id: string }; content: Array<{ type: 'text'; text: string }> }> }

const TEXTS = ['The ferry was late.', 'She counted the lamps.', 'Nobody came.', 'The tide turned.', 'A bell rang twice.', 'Then nothing.']
const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text' as const, text }] })

/** Storage whose writes of one key stop after `budget` of them, as if the page had ended there. */
function endingStorage(inner: KeyValueStorage) {
  let watched = ''
  let budget = Infinity
  let writes = 0
  const storage: KeyValueStorage = {
    get: (k) => inner.get(k),
    set: (k, v) => {
      if (k === watched && ++writes > budget) return
      inner.set(k, v)
    },
    remove: (k) => inner.remove(k),
    keys: () => inner.keys?.() ?? [],
  }
  return {
    storage,
    endAfter(key: string, n: number) {
      watched = key
      budget = n
      writes = 0
    },
    writes: () => writes,
  }
}

/** What a new page finds in the storage: chapters with their texts, revisions, cuts, integrity. */
async function reopened(inner: KeyValueStorage, storyId: string) {
  const engine = await loadSqlEngine()
  const raw = new engine.Database(base64ToBytes(inner.get(BROWSER_STORY_PREFIX + storyId)!))
  try {
    const store = await StoryDatabase.open(sqlEngineDriver(raw))
    const chapters: Array<[string, string[]]> = []
    for (const c of await store.listChapters()) {
      const doc = await store.getChapterDoc(c.id)
      const texts: string[] = []
      for (const b of doc.blocks) {
        const node = unwrapContent(await openStoredContent(b.content, null)) as ReturnType<typeof para>
        texts.push(node.content.map((t) => t.text).join(''))
      }
      chapters.push([c.title, texts])
    }
    const revisions = raw.exec('SELECT block_id || "#" || rev_no FROM revisions')[0]?.values.map((v) => String(v[0])) ?? []
    const cuts = (await store.listCuts()).map((c) => c.id)
    const integrity = String(raw.exec('PRAGMA integrity_check')[0].values[0][0])
    return { chapters, revisions, cuts, integrity }
  } finally {
    raw.close()
  }
}

/** A story in "editing" with a chapter of six paragraphs (one with a settled revision), a cut in the bin, a chapter after it. */
async function storyWithHistory() {
  const mem = memoryStorage()
  const ending = endingStorage(mem.storage)
  const { service } = serviceStories(ending.storage)
  const story = await service.createStory({ title: 'Harbour' })
  const chapterId = story.segment_order[0]
  await service.saveStoryMeta(story.id, { status: 'editing' })
  const ids = ['x', ...TEXTS.map((_, i) => `p${i}`)]
  const texts = ['Struck out.', ...TEXTS]
  const save = async (order: string[], changed: Array<[string, string]>) => {
    const doc = await service.fetchChapterDoc(story.id, chapterId)
    const sealed = await Promise.all(changed.map(async ([id, text]) => ({ blockId: id, content: await sealContent(wrapContent(para(id, text)), null), wordCount: 3 })))
    const result = await service.saveChapterEdit(story.id, chapterId, { order, changed: sealed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
    if (!result.ok) throw new Error('fixture save conflicted')
  }
  await save(ids, ids.map((id, i) => [id, texts[i]]))
  await service.recordPasses(story.id, chapterId, ['x', 'p4'])
  // "x" goes to the cut bin with its pass; p4 gets a second revision over its marked first.
  await save(ids.slice(1), [['p4', 'A bell rang twice.']])
  await service.addSegment(story.id, { kind: 'chapter', title: 'Coda' })
  return { mem, ending, storyId: story.id, chapterId }
}

describe('a chapter split that the page does not outlive', () => {
  // Cut points: the page ends after this many writes of the story file from the split on.
  it.each([0, 1, 2, 3, 4])('ending after %i writes leaves the chapter whole or both parts whole, history and cuts kept', async (writes) => {
    const t = await storyWithHistory()
    const before = await reopened(t.mem.storage, t.storyId)
    expect(before.cuts).toHaveLength(1)
    const { stories } = serviceStories(t.ending.storage)
    let shown: Doc | null = null
    const harness = mountScreen(stories, t.storyId, {
      // The caret at the start of the fourth paragraph: the rest moves with fresh identities.
      splitAtCursor: () => ({
        before: { type: 'doc', content: shown!.content.slice(0, 3) },
        after: { type: 'doc', content: shown!.content.slice(3).map((n, i) => para(`q${i}`, n.content[0].text)) },
      }),
    })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await harness.screen.mount()
    shown = harness.screen.editorDoc.value as Doc
    expect(shown.content.map((n) => n.content[0].text)).toEqual(TEXTS)

    t.ending.endAfter(BROWSER_STORY_PREFIX + t.storyId, writes)
    await harness.screen.splitOpenChapter()
    expect(harness.screen.indicator.value).toBe('saved')

    const after = await reopened(t.mem.storage, t.storyId)
    expect(after.integrity).toBe('ok')
    const whole = [['Chapter 1', TEXTS], ['Coda', []]]
    const split = [['Chapter 1', TEXTS.slice(0, 3)], ['New Chapter', TEXTS.slice(3)], ['Coda', []]]
    expect([whole, split], `after ${writes} writes: ${JSON.stringify(after.chapters)}`).toContainEqual(after.chapters)
    if (writes > 0) expect(after.chapters).toEqual(split)
    // No revision and no cut is lost; the split's trim may add a cut of the moved passage.
    expect(after.revisions).toEqual(expect.arrayContaining(before.revisions))
    expect(after.cuts).toEqual(expect.arrayContaining(before.cuts))
  })
})

describe('a reorder that the page does not outlive', () => {
  it.each([0, 1, 2])('ending after %i writes leaves the old order or the new one', async (writes) => {
    const t = await storyWithHistory()
    const { stories, service } = serviceStories(t.ending.storage)
    await service.addSegment(t.storyId, { kind: 'chapter', title: 'Three' })
    const live = (await service.fetchStory(t.storyId)).segment_order
    t.ending.endAfter(BROWSER_STORY_PREFIX + t.storyId, writes)
    await stories.reorderSegments('local', t.storyId, [...live].reverse())
    const { chapters } = await reopened(t.mem.storage, t.storyId)
    expect([['Chapter 1', 'Coda', 'Three'], ['Three', 'Coda', 'Chapter 1']]).toContainEqual(chapters.map(([title]) => title))
  })
})
