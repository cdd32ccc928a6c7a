// The editor screen's chapter handlers over the real story service (browser store in
// memory): front matter from templates, order changes and their roll-back, the bin,
// details, numbering and renaming.
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { StoryInterface } from '../../storage/index'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'
import { chapterStoriesFrom } from './chapter-stories'
import { useChapterActions } from './use-chapter-actions'

afterEach(() => vi.restoreAllMocks())

const NOW = 1_700_000_000_000

/** A story with chapters titled `titles` (the first is the story's own "Chapter 1", renamed), opened. */
async function opened(titles: string[], wrap: (s: StoryInterface) => Partial<StoryInterface> = (s) => s) {
  const mem = memoryStorage()
  const { service, stories } = serviceStories(mem.storage)
  const story = await service.createStory({ title: 'Fen' })
  await service.saveSegmentMeta(story.id, story.segment_order[0], { title: titles[0] })
  for (const title of titles.slice(1)) await service.addSegment(story.id, { kind: 'chapter', title })
  const used = { ...stories, ...wrap(stories) } as StoryInterface
  const harness = mountScreen(used, story.id)
  await harness.screen.mount()
  const actions = useChapterActions({ storyId: story.id, screen: harness.screen, stories: chapterStoriesFrom(used), editor: () => harness.editor.handle, now: () => NOW })
  const stored = async () => (await service.fetchStory(story.id)).segments.map((s) => s.title)
  const shown = () => harness.screen.story.value!.segments!.map((s) => s.title)
  const idOf = (title: string) => harness.screen.story.value!.segments!.find((s) => s.title === title)!.id
  return { ...harness, mem, service, id: story.id, actions, stored, shown, idOf }
}

describe('front matter', () => {
  it('a page from a template: stored with fresh ids at the end of the front matter, opened', async () => {
    const t = await opened(['One', 'Two'])
    await t.actions.addFrontMatter('copyright')
    await t.actions.addFrontMatter('dedication')
    expect(t.shown()).toEqual(['Copyright', 'Dedication', 'One', 'Two'])
    expect(await t.stored()).toEqual(['Copyright', 'Dedication', 'One', 'Two'])
    const page = t.screen.story.value!.segments![0]
    expect(t.screen.loader.selectedSegmentId.value).toBe(t.idOf('Dedication'))
    expect(t.screen.indicator.value).toBe('saved')
    const doc = await t.service.fetchChapterDoc(t.id, page.id)
    expect(doc.blocks).toHaveLength(3)
    expect(new Set(doc.blocks.map((b) => b.blockId)).size).toBe(3)
    expect((await t.service.fetchStory(t.id)).segments[0]).toMatchObject({ kind: 'front-matter', word_count: 6 })
  })

  it('a template save that is refused ends in "error"; an unknown template does nothing', async () => {
    const t = await opened(['One'], (s) => ({ saveChapterEdit: async () => ({ ok: false as const, conflict: { counter: 3 } }) }))
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await t.actions.addFrontMatter('nope')
    expect(t.screen.indicator.value).toBe('idle')
    await t.actions.addFrontMatter('epigraph')
    expect(t.screen.indicator.value).toBe('error')
    expect(t.actions.addingFrontMatter.value).toBe(false)
  })
})

describe('order', () => {
  it('moves within its group and reorders chapters; the stored order follows', async () => {
    const t = await opened(['One', 'Two', 'Three'])
    await t.actions.addFrontMatter('blank')
    t.actions.move(t.idOf('Untitled page'), 1)
    t.actions.move(t.idOf('Three'), -1)
    await vi.waitFor(async () => expect(await t.stored()).toEqual(['Untitled page', 'One', 'Three', 'Two']))
    t.actions.reorder(0, 2)
    expect(t.shown()).toEqual(['Untitled page', 'Three', 'Two', 'One'])
    await vi.waitFor(async () => expect(await t.stored()).toEqual(['Untitled page', 'Three', 'Two', 'One']))
  })

  it('a reorder the store refuses rolls back, and the store keeps the order shown after its next write', async () => {
    const t = await opened(['One', 'Two', 'Three'])
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    t.mem.failWrites(true)
    t.actions.reorder(2, 0)
    expect(t.shown()).toEqual(['Three', 'One', 'Two'])
    await vi.waitFor(() => expect(t.shown()).toEqual(['One', 'Two', 'Three']))
    t.mem.failWrites(false)
    await t.service.saveSegmentMeta(t.id, t.idOf('One'), { title: 'One again' })
    const fresh = serviceStories(t.mem.storage).service
    expect((await fresh.fetchStory(t.id)).segments.map((s) => s.title)).toEqual(['One again', 'Two', 'Three'])
  })

  it('a finished story keeps its order', async () => {
    const t = await opened(['One', 'Two'])
    t.screen.story.value!.status = 'finished'
    t.actions.reorder(1, 0)
    t.actions.move(t.idOf('One'), 1)
    expect(t.shown()).toEqual(['One', 'Two'])
  })
})

describe('the bin', () => {
  it('deleting the open chapter saves it first, bins it with its time and opens the first one left; restore puts it last; purge removes it', async () => {
    const t = await opened(['One', 'Two', 'Three'])
    const one = t.idOf('One')
    t.editor.type({ type: 'doc', content: [{ type: 'paragraph', attrs: { block_id: 'p1' }, content: [{ type: 'text', text: 'Kept words here.' }] }] })
    t.actions.requestDelete(t.screen.story.value!.segments![0])
    await t.actions.confirmDelete()
    expect(t.actions.pendingDelete.value).toBeNull()
    expect(t.shown()).toEqual(['Two', 'Three'])
    expect(t.screen.story.value!.deleted!.map((s) => [s.title, s.deleted_at, s.word_count])).toEqual([['One', NOW, 3]])
    expect(t.screen.loader.selectedSegmentId.value).toBe(t.idOf('Two'))
    expect((await t.service.fetchStory(t.id)).deleted.map((s) => [s.title, s.word_count])).toEqual([['One', 3]])

    await t.actions.restore(one)
    expect(t.shown()).toEqual(['Two', 'Three', 'One'])
    expect(t.screen.story.value!.segments![2].deleted_at).toBeUndefined()
    expect(await t.stored()).toEqual(['Two', 'Three', 'One'])

    t.actions.requestDelete(t.screen.story.value!.segments![2])
    await t.actions.confirmDelete()
    t.actions.requestPurge(t.screen.story.value!.deleted![0])
    await t.actions.confirmPurge()
    expect(t.actions.pendingPurge.value).toBeNull()
    expect(t.screen.story.value!.deleted).toEqual([])
    expect((await t.service.fetchStory(t.id)).deleted).toEqual([])
  })

  it('failures keep the confirmation open with its chapter; a failed restore shows "error"', async () => {
    const boom = async () => {
      throw new Error('refused')
    }
    const t = await opened(['One', 'Two'], () => ({ deleteSegment: boom, purgeSegment: boom, restoreSegment: boom }))
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const two = t.screen.story.value!.segments![1]
    t.actions.requestDelete(two)
    await t.actions.confirmDelete()
    expect(t.actions.pendingDelete.value?.id).toBe(two.id)
    expect(t.actions.deleting.value).toBe(false)
    expect(t.shown()).toEqual(['One', 'Two'])
    t.screen.story.value!.deleted = [{ ...two, id: 'gone', deleted_at: 1 }]
    t.actions.requestPurge(t.screen.story.value!.deleted[0])
    await t.actions.confirmPurge()
    expect(t.actions.pendingPurge.value?.id).toBe('gone')
    await t.actions.restore('gone')
    expect(t.screen.indicator.value).toBe('error')
    expect(t.screen.story.value!.deleted).toHaveLength(1)
  })

  it('deleting the last segment leaves nothing open', async () => {
    const t = await opened(['Only'])
    t.actions.requestDelete(t.screen.story.value!.segments![0])
    await t.actions.confirmDelete()
    expect(t.shown()).toEqual([])
    expect(t.screen.loader.selectedSegmentId.value).toBeNull()
    expect(t.screen.loader.currentContent.value).toBeNull()
  })
})

describe('details, numbering and renaming', () => {
  it('details set title, facts and colour on the chapter and the open chapter\'s heading; an empty title is allowed', async () => {
    const t = await opened(['One', 'Two'])
    t.actions.openDetails(t.idOf('One'))
    await t.actions.saveDetails({ title: '', meta: { PoV: 'Ana' }, color: 'rose' })
    expect(t.screen.chapterTitle.value).toBe('')
    expect((await t.service.fetchStory(t.id)).segments[0]).toMatchObject({ title: '', meta: { PoV: 'Ana' }, color: 'rose' })
    expect(t.screen.story.value!.segments![0]).toMatchObject({ title: '', meta: { PoV: 'Ana' }, color: 'rose' })
  })

  it('numbering stores the format and cleans titles that carry it; an unchanged format only cleans; "No numbering" never cleans', async () => {
    const t = await opened(['Chapter 1: The Letter', 'Storm', 'Chapter 3'])
    const saveStoryMeta = vi.spyOn(t.service, 'saveStoryMeta')
    await t.actions.saveNumbering('Chapter ##', true)
    expect(t.shown()).toEqual(['The Letter', 'Storm', ''])
    expect(await t.stored()).toEqual(['The Letter', 'Storm', ''])
    expect(t.screen.chapterTitle.value).toBe('The Letter')
    expect(t.screen.story.value!.chapter_numbering).toBe('Chapter ##')
    expect(t.actions.headingParts.value).toEqual({ pre: 'Chapter 1', suf: '', showTitle: false })
    expect(saveStoryMeta).toHaveBeenCalledTimes(1)

    await t.service.saveSegmentMeta(t.id, t.idOf('Storm'), { title: 'Chapter 2: Storm' })
    t.screen.story.value!.segments![1].title = 'Chapter 2: Storm'
    await t.actions.saveNumbering('Chapter ##', true)
    expect(saveStoryMeta).toHaveBeenCalledTimes(1)
    expect(t.shown()).toEqual(['The Letter', 'Storm', ''])

    t.screen.story.value!.segments![1].title = 'Chapter 2: Storm'
    await t.actions.saveNumbering(null, false)
    expect(t.screen.story.value!.chapter_numbering).toBeNull()
    expect(t.shown()).toEqual(['The Letter', 'Chapter 2: Storm', ''])
    expect(t.actions.headingParts.value).toBeNull()
    expect(t.screen.indicator.value).toBe('saved')
  })

  it('renaming from the heading trims, and keeps the stored title for an empty or unchanged draft', async () => {
    const t = await opened(['One'])
    const save = vi.spyOn(t.service, 'saveSegmentMeta')
    for (const draft of ['   ', 'One', ' One ']) {
      t.screen.chapterTitle.value = draft
      await t.actions.renameChapter()
    }
    expect(save).not.toHaveBeenCalled()
    t.screen.chapterTitle.value = '  The Quay '
    await t.actions.renameChapter()
    expect(await t.stored()).toEqual(['The Quay'])
    expect(t.shown()).toEqual(['The Quay'])
  })
})
