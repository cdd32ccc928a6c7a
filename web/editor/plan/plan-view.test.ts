// The plan view's state over the real story service: cards of the chapters only, openings
// read in one request, plan texts saved (sealed in a protected story) and read back.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { isSealedEnvelope, wrapContent } from '../../story-db/index'
import { forgetStoryKey, openSealedText, sealContent, sealText, setStoryKey, type StoryInterface } from '../../storage/index'
import { memoryStorage, mountScreen, serviceStories } from '../testing/screen-harness'
import { chapterStoriesFrom } from '../chapters/chapter-stories'
import { usePlanView } from './use-plan-view'

afterEach(() => vi.restoreAllMocks())

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })

async function write(service: ReturnType<typeof serviceStories>['service'], storyId: string, chapterId: string, texts: string[], key: CryptoKey | null = null) {
  const doc = await service.fetchChapterDoc(storyId, chapterId)
  const order = texts.map((_, i) => `${chapterId}-${i}`)
  const changed = await Promise.all(texts.map(async (t, i) => ({ blockId: order[i], content: await sealContent(wrapContent(para(order[i], t)), key), wordCount: 1 })))
  await service.saveChapterEdit(storyId, chapterId, { order, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
}

async function planned(options: { key?: CryptoKey; wrap?: (s: StoryInterface) => Partial<StoryInterface> } = {}) {
  const mem = memoryStorage()
  const { service, stories } = serviceStories(mem.storage)
  const story = await service.createStory({ title: 'Fen' })
  const first = story.segment_order[0]
  const second = (await service.addSegment(story.id, { kind: 'chapter', title: 'Storm' })).id
  const empty = (await service.addSegment(story.id, { kind: 'chapter', title: '' })).id
  const page = (await service.addSegment(story.id, { kind: 'front-matter', title: 'Dedication' })).id
  if (options.key) setStoryKey(story.id, options.key)
  await write(service, story.id, first, ['Rain fell. It fell all night! Nobody slept.', 'Second paragraph.'], options.key ?? null)
  await write(service, story.id, second, ['No terminator here'], options.key ?? null)
  await write(service, story.id, page, ['For Ana.'], options.key ?? null)
  const used = { ...stories, ...(options.wrap?.(stories) ?? {}) } as StoryInterface
  const fetchFirstBlocks = vi.spyOn(used, 'fetchFirstBlocks')
  const harness = mountScreen(used, story.id)
  await harness.screen.mount()
  const plan = usePlanView({ storyId: story.id, screen: harness.screen, stories: chapterStoriesFrom(used) })
  return { ...harness, mem, service, id: story.id, ids: { first, second, empty, page }, plan, fetchFirstBlocks }
}

async function shown(plan: ReturnType<typeof usePlanView>) {
  await vi.waitFor(() => expect(plan.chapters.value.every((c) => c.opening !== null)).toBe(true))
  return plan.chapters.value.map((c) => [c.displayTitle, c.opening, c.synopsis, c.notes])
}

describe('plan view', () => {
  it('one card per chapter (front matter left out), openings read in one request', async () => {
    const t = await planned()
    t.screen.story.value!.chapter_numbering = '##. {title}'
    await t.plan.show()
    expect(t.plan.open.value).toBe(true)
    expect(t.plan.chapters.value.map((c) => c.opening)).toEqual([null, null, null])
    expect(await shown(t.plan)).toEqual([
      ['1. Chapter 1', 'Rain fell. It fell all night!…', '', ''],
      ['2. Storm', 'No terminator here', '', ''],
      ['3.', '', '', ''],
    ])
    expect(t.fetchFirstBlocks).toHaveBeenCalledTimes(1)
    // Cached: opening it again reads only the open chapter's opening.
    t.plan.close()
    await t.plan.show()
    await shown(t.plan)
    expect(t.fetchFirstBlocks).toHaveBeenCalledTimes(2)
    expect(t.fetchFirstBlocks.mock.calls[1][2]).toEqual([t.ids.first])
  })

  it('an opening is read again once its chapter was opened, since its text may have changed', async () => {
    const t = await planned()
    await t.plan.show()
    await shown(t.plan)
    await t.plan.write(t.ids.second)
    expect(t.plan.open.value).toBe(false)
    expect(t.screen.loader.selectedSegmentId.value).toBe(t.ids.second)
    await write(t.service, t.id, t.ids.second, ['A new start. Then more. And more.'])
    await t.plan.show()
    expect((await shown(t.plan))[1][1]).toBe('A new start. Then more.…')
  })

  it('plan texts are saved on the chapter and read back by a new screen', async () => {
    const t = await planned()
    await t.plan.show()
    await t.plan.saveTexts(t.ids.first, { synopsis: 'She waits.' })
    await t.plan.saveTexts(t.ids.first, { notes: 'Tide tables.' })
    expect(t.screen.indicator.value).toBe('saved')
    expect((await t.service.fetchStory(t.id)).segments.find((s) => s.id === t.ids.first)).toMatchObject({ synopsis: 'She waits.', notes: 'Tide tables.' })
    const again = mountScreen(serviceStories(t.mem.storage).stories, t.id)
    await again.screen.mount()
    const plan = usePlanView({ storyId: t.id, screen: again.screen, stories: chapterStoriesFrom(serviceStories(t.mem.storage).stories) })
    await plan.show()
    expect((await shown(plan))[0].slice(2)).toEqual(['She waits.', 'Tide tables.'])
  })

  it('in a protected story the texts are stored sealed and shown opened; openings are opened with the key', async () => {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    const t = await planned({ key })
    try {
      await t.service.saveSegmentMeta(t.id, t.ids.second, { synopsis: await sealText('Sealed before.', key) })
      t.screen.story.value = await serviceStories(t.mem.storage).stories.fetchStory('local', t.id)
      await t.plan.show()
      await t.plan.saveTexts(t.ids.first, { synopsis: 'Secret plan.' })
      const stored = (await t.service.fetchStory(t.id)).segments.find((s) => s.id === t.ids.first)!.synopsis
      expect(isSealedEnvelope(stored)).toBe(true)
      expect(JSON.stringify(stored)).not.toContain('Secret')
      expect(await openSealedText(stored as never, key)).toBe('Secret plan.')
      expect((await shown(t.plan)).map((c) => c.slice(1, 3))).toEqual([
        ['Rain fell. It fell all night!…', 'Secret plan.'],
        ['No terminator here', 'Sealed before.'],
        ['', ''],
      ])
    } finally {
      forgetStoryKey(t.id)
    }
  })

  it('texts that cannot be opened stay empty; openings that cannot be read are empty; a failed save shows "error"', async () => {
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    const t = await planned({
      wrap: () => ({
        fetchFirstBlocks: async () => {
          throw new Error('unreadable')
        },
        saveSegmentMeta: async () => {
          throw new Error('refused')
        },
      }),
    })
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    t.screen.story.value!.segments![0].notes = await sealText('Under a key we lack.', key)
    await t.plan.show()
    expect((await shown(t.plan)).map((c) => c.slice(1))).toEqual([
      ['', '', ''],
      ['', '', ''],
      ['', '', ''],
    ])
    await t.plan.saveTexts(t.ids.second, { synopsis: 'Typed.' })
    expect(t.screen.indicator.value).toBe('error')
    expect(t.plan.chapters.value[1].synopsis).toBe('Typed.')
  })
})
