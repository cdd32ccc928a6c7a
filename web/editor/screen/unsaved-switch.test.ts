// Switching away from a chapter whose last save failed, over the real story service and a
// browser store that can be made to refuse writes: the text is saved again first, and the
// chapter stays open with its text while that fails; a conflict still reloads, and an account
// save kept offline in the draft cache is no failure.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { activeCounter, wrapContent, type ChapterPack } from '../../story-db/index'
import { ApiFetchError, createDraftCache, sealContent, setDraftCache, type Story } from '../../storage/index'
import { chapterStoriesFrom } from '../chapters/chapter-stories'
import { useChapterActions } from '../chapters/use-chapter-actions'
import { usePlanView } from '../plan/use-plan-view'
import { doc, p } from '../testing/docs'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'
import type { EditorStories } from './editor-stories'
import { KEPT_OPEN_CLOSE, KEPT_OPEN_FINISH, KEPT_OPEN_SWITCH } from './use-editor-screen'

beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => undefined))
afterEach(() => vi.restoreAllMocks())

/** A story of two chapters open on the first, the writer's words typed into it. */
async function typedIntoFirst() {
  const mem = memoryStorage()
  const { service, stories } = serviceStories(mem.storage)
  const created = await service.createStory({ title: 'Fen' })
  const first = created.segment_order[0]
  const second = (await service.addSegment(created.id, { kind: 'chapter', title: 'Storm' })).id
  let parts: { before: Record<string, unknown>; after: Record<string, unknown> } | null = null
  const harness = mountScreen(stories, created.id, { splitAtCursor: () => parts })
  const { screen, editor } = harness
  await screen.mount()
  const plan = usePlanView({ storyId: created.id, screen, stories: chapterStoriesFrom(stories) })
  const actions = useChapterActions({ storyId: created.id, screen, stories: chapterStoriesFrom(stories), editor: () => editor.handle })
  const blockId = (screen.editorDoc.value as { content: { attrs: { block_id: string } }[] }).content[0].attrs.block_id
  const typed = doc(p(blockId, 'The water rose over the dyke.'), p('b2', 'Nobody rang the bell.'))
  editor.type(typed)
  parts = { before: doc(p(blockId, 'The water rose over the dyke.')), after: doc(p('b2', 'Nobody rang the bell.')) }
  /** What a new page finds in the first chapter. */
  const storedFirst = async () => {
    const again = mountScreen(serviceStories(mem.storage).stories, created.id)
    await again.screen.mount()
    // Front matter opens first once there is some.
    await again.screen.selectChapter(first)
    return again.screen.editorDoc.value
  }
  return { mem, service, storyId: created.id, first, second, screen, editor, plan, actions, typed, parts, storedFirst }
}

type Fixture = Awaited<ReturnType<typeof typedIntoFirst>>

const WAYS: Array<[string, (f: Fixture) => Promise<unknown>]> = [
  ['the rail', (f) => f.screen.selectChapter(f.second)],
  ['a plan card', (f) => f.plan.write(f.second)],
  ['add chapter', (f) => f.screen.addChapter()],
  ['add front matter', (f) => f.actions.addFrontMatter('dedication')],
]

describe('switching after a failed save', () => {
  it.each(WAYS)('through %s, while the store still fails: the chapter stays open with its text, and the writer is told', async (_way, go) => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    expect(f.screen.indicator.value).toBe('error')
    const chapters = f.screen.story.value!.segments!.length
    await go(f)
    expect(f.screen.loader.selectedSegmentId.value).toBe(f.first)
    expect(f.screen.loader.currentContent.value).not.toBeNull()
    expect(f.screen.editorDoc.value).not.toBeNull()
    expect(f.editor.handle.getContent()).toEqual(f.typed)
    expect(f.screen.indicator.value).toBe('error')
    expect(f.screen.keptOpen.value).toBe(KEPT_OPEN_SWITCH)
    expect(f.screen.switching.value).toBe(false)
    expect(f.screen.story.value!.segments!.length).toBe(chapters)
    // Once the store takes writes again, the same switch saves the text and goes.
    f.mem.failWrites(false)
    await go(f)
    expect(f.screen.loader.selectedSegmentId.value).not.toBe(f.first)
    expect(f.screen.keptOpen.value).toBeNull()
    expect(await f.storedFirst()).toEqual(f.typed)
  })

  it.each(WAYS)('through %s, once the store takes writes again: the text of the failed save is stored before the switch', async (_way, go) => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    expect(f.screen.indicator.value).toBe('error')
    f.mem.failWrites(false)
    await go(f)
    expect(f.screen.loader.selectedSegmentId.value).not.toBe(f.first)
    expect(f.screen.keptOpen.value).toBeNull()
    expect(f.screen.indicator.value).toBe('saved')
    expect(await f.storedFirst()).toEqual(f.typed)
  })

  it('a base conflict still reloads the stored chapter, and the switch goes on', async () => {
    const f = await typedIntoFirst()
    const base = f.screen.pipeline.base.value!
    const theirs = p('T', 'Theirs.')
    await f.service.saveChapterEdit(f.storyId, f.first, {
      order: ['T'],
      changed: [{ blockId: 'T', wordCount: 1, content: await sealContent(wrapContent(theirs), null) }],
      baseManifestId: base.manifestId,
      baseCounter: base.counter,
    })
    await f.screen.selectChapter(f.second)
    expect(f.screen.loader.selectedSegmentId.value).toBe(f.second)
    expect(f.screen.keptOpen.value).toBeNull()
    expect(await f.storedFirst()).toEqual(doc(theirs))
  })

  it.each([
    ['it holds an element no save takes', true, false],
    ['the store takes writes again', false, true],
  ])('marking the story finished after a failed save, when %s: finished only once the text is stored', async (_name, unsaveable, finishes) => {
    const f = await typedIntoFirst()
    if (unsaveable) f.editor.type(doc(...(f.typed.content as Record<string, unknown>[]), { type: 'horizontal_rule' }))
    else f.mem.failWrites(true)
    await f.screen.saveBarrier()
    expect(f.screen.indicator.value).toBe('error')
    f.mem.failWrites(false)
    await f.screen.changeStatus('finished')
    expect(f.screen.finished.value).toBe(finishes)
    expect(f.screen.keptOpen.value).toBe(finishes ? null : KEPT_OPEN_FINISH)
    if (finishes) expect(await f.storedFirst()).toEqual(f.typed)
    else expect(f.screen.indicator.value).toBe('error')
  })

  it('closing the window while the store still fails: kept open once with the text and the writer told, closed at the second close', async () => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    expect(await f.screen.canClose()).toBe(false)
    expect(f.screen.keptOpen.value).toBe(KEPT_OPEN_CLOSE)
    expect(f.editor.handle.getContent()).toEqual(f.typed)
    expect(f.screen.indicator.value).toBe('error')
    expect(await f.screen.canClose()).toBe(true)
    // A save that stores in between makes the next failure one the writer has not been told of.
    f.mem.failWrites(false)
    f.editor.type(doc(...(f.typed.content as Record<string, unknown>[]), p('b3', 'The bell rang.')))
    await f.screen.saveBarrier()
    expect(f.screen.keptOpen.value).toBeNull()
    f.mem.failWrites(true)
    f.editor.type(doc(...(f.typed.content as Record<string, unknown>[]), p('b3', 'The bell rang twice.')))
    await f.screen.saveBarrier()
    expect(await f.screen.canClose()).toBe(false)
    expect(f.screen.keptOpen.value).toBe(KEPT_OPEN_CLOSE)
  })

  it('closing the window once the store takes writes again: the text is stored first and the window may close', async () => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    f.mem.failWrites(false)
    expect(await f.screen.canClose()).toBe(true)
    expect(f.screen.keptOpen.value).toBeNull()
    expect(await f.storedFirst()).toEqual(f.typed)
  })

  it('a split while the store still fails keeps the chapter whole and open, and says why', async () => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    const chapters = f.screen.story.value!.segments!.length
    await f.screen.splitOpenChapter()
    expect(f.screen.indicator.value).toBe('error')
    expect(f.screen.keptOpen.value).toBe(KEPT_OPEN_SWITCH)
    expect(f.screen.loader.selectedSegmentId.value).toBe(f.first)
    expect(f.screen.switching.value).toBe(false)
    expect(f.screen.splitting.value).toBe(false)
    expect(f.screen.story.value!.segments!.length).toBe(chapters)
    f.mem.failWrites(false)
    await f.screen.selectChapter(f.second)
    expect(await f.storedFirst()).toEqual(f.typed)
  })

  it('a split once the store takes writes again stores both parts and opens the second', async () => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    f.mem.failWrites(false)
    await f.screen.splitOpenChapter()
    expect(f.screen.indicator.value).toBe('saved')
    expect(f.screen.keptOpen.value).toBeNull()
    expect([f.first, f.second]).not.toContain(f.screen.loader.selectedSegmentId.value)
    expect(f.screen.editorDoc.value).toEqual(doc(p('b2', 'Nobody rang the bell.')))
    expect(await f.storedFirst()).toEqual(f.parts.before)
  })

  it('a chapter deleted while its save fails is not kept open', async () => {
    const f = await typedIntoFirst()
    f.mem.failWrites(true)
    await f.screen.saveBarrier()
    f.screen.story.value!.segments = f.screen.story.value!.segments!.filter((s) => s.id !== f.first)
    await f.screen.selectChapter(f.second)
    expect(f.screen.loader.selectedSegmentId.value).toBe(f.second)
    expect(f.screen.keptOpen.value).toBeNull()
  })
})

describe('switching after an account save kept offline', () => {
  const emptyPack = (manifestId: string): ChapterPack => ({
    format: 'vorl-chapter-pack',
    version: 1,
    manifests: [{ id: manifestId, name: 'main', is_active: true, save_counter: 0, created_at: 1, entries: [] }],
    revisions: [],
    passes: [],
    plan: null,
  })
  let down = false
  const packs = new Map<string, ChapterPack>()
  const net = () => {
    if (down) throw new ApiFetchError('Network request failed')
  }
  const server: EditorStories = {
    fetchStory: async () => (net(), { id: 'story-1', status: 'drafting', segment_order: ['seg-1', 'seg-2'], segments: [{ id: 'seg-1', title: 'One' }, { id: 'seg-2', title: 'Two' }] }) as unknown as Story,
    fetchStoryPack: async () => (net(), { pack: null, counter: 0 }),
    saveStoryPack: async (_u, _s, upload) => (net(), { ok: true, counter: upload.pack.counter }),
    fetchChapterPack: async (_u, _s, seg) => (net(), { pack: structuredClone(packs.get(seg)!), ...activeCounter(packs.get(seg)!) }),
    saveChapterPack: async (_u, _s, seg, upload) => {
      net()
      packs.set(seg, structuredClone(upload.pack))
      return { ok: true, ...activeCounter(upload.pack) }
    },
    addSegment: async () => {
      throw new Error('not here')
    },
    reorderSegments: async () => undefined,
    fetchChapterDoc: async () => null,
    saveChapterEdit: async () => null,
    saveStoryMeta: async () => undefined,
    splitSegment: async () => null,
  }
  beforeEach(() => {
    down = false
    packs.set('seg-1', emptyPack('m-1'))
    packs.set('seg-2', emptyPack('m-2'))
    const files = new Map<string, string>()
    setDraftCache(createDraftCache({ read: async (path) => files.get(path) ?? null, write: async (path, text) => void files.set(path, text) }))
  })
  afterEach(() => setDraftCache(undefined))

  it('is no failure: the text is in the draft cache, and the other chapter opens from there', async () => {
    const { screen, editor } = mountScreen(server, 'story-1', { account: 'w1' })
    await screen.mount()
    // Both chapters once online, so the draft cache holds them.
    await screen.selectChapter('seg-2')
    await screen.selectChapter('seg-1')
    down = true
    editor.type(doc(p('a', 'Written on the train.')))
    await screen.saveBarrier()
    expect(screen.indicator.value).toBe('offline')
    await screen.selectChapter('seg-2')
    expect(screen.loader.selectedSegmentId.value).toBe('seg-2')
    expect(screen.keptOpen.value).toBeNull()
    await screen.selectChapter('seg-1')
    expect(screen.editorDoc.value).toEqual(doc(p('a', 'Written on the train.')))
  })
})
