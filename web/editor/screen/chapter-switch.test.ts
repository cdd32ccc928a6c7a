import { describe, expect, it } from 'vitest'
import { watch } from 'vue'
import { wrapContent } from '../../story-db/index'
import { sealContent, type ChapterDocument, type Story } from '../../storage/index'
import { doc, p } from '../testing/docs'
import { mountScreen } from '../testing/screen-harness'
import type { EditorStories } from './editor-stories'

type Screen = ReturnType<typeof mountScreen>['screen']

const segment = (id: string, title: string) => ({ id, kind: 'chapter', title, word_count: 2, proofed_blocks: 0, touched_blocks: 0, total_blocks: 1, created_at: 1, updated_at: 1 })

/** Two one-paragraph chapters; every read and save is logged in order. */
function twoChapters() {
  const log: string[] = []
  let counter = 1
  const stories = {
    fetchStory: async (): Promise<Story> =>
      ({ id: 's1', owner_uid: 'local', title: 'Rain', status: 'drafting', segment_order: ['c1', 'c2'], segments: [segment('c1', 'One'), segment('c2', 'Two')], deleted: [] }) as unknown as Story,
    fetchChapterDoc: async (_uid: string, _story: string, id: string): Promise<ChapterDocument> => {
      log.push(`read ${id}`)
      const content = await sealContent(wrapContent(p(`${id}-a`, `Text of ${id}.`)), null)
      return { manifestId: `m-${id}`, counter, blocks: [{ blockId: `${id}-a`, content, revNo: 1, settled: false, createdInPhase: 'drafting', passed: false, everPassed: false }] }
    },
    saveChapterEdit: async (_uid: string, _story: string, id: string) => {
      log.push(`save ${id}`)
      await new Promise((r) => setTimeout(r, 5))
      return { ok: true, counter: ++counter }
    },
  } as unknown as EditorStories
  return { stories, log }
}

describe('switching chapters', () => {
  it.each([
    ['nothing waiting to be saved', false, ['read c1', 'read c2'], false],
    ['a change waiting to be saved', true, ['read c1', 'save c1', 'read c2'], true],
  ])('with %s: the load order, and whether the editor was made read-only', async (_name, typed, order, readOnly) => {
    const { stories, log } = twoChapters()
    const { screen, editor } = mountScreen(stories, 's1')
    await screen.mount()
    expect(screen.editorDoc.value).toEqual(doc(p('c1-a', 'Text of c1.')))
    const seen: boolean[] = []
    watch(screen.switching, (on) => seen.push(on), { flush: 'sync' })
    if (typed) editor.type(doc(p('c1-a', 'Text of c1, changed.')))
    await screen.selectChapter('c2')
    expect(log).toEqual(order)
    expect(seen.includes(true)).toBe(readOnly)
    expect(screen.switching.value).toBe(false)
    expect(screen.loader.selectedSegmentId.value).toBe('c2')
    expect(screen.editorDoc.value).toEqual(doc(p('c2-a', 'Text of c2.')))
  })

  it('with nothing waiting, the next chapter is read before the screen shows the switch; a later load reads again', async () => {
    const { stories, log } = twoChapters()
    const { screen } = mountScreen(stories, 's1')
    const read = stories.fetchChapterDoc
    const screenAtRead: unknown[] = []
    stories.fetchChapterDoc = (...args) => {
      screenAtRead.push([screen.loader.selectedSegmentId.value, screen.documentKey.value, screen.editorDoc.value !== null])
      return read(...args)
    }
    await screen.mount()
    const firstKey = screen.documentKey.value
    await screen.selectChapter('c2')
    expect(screenAtRead[1]).toEqual(['c1', firstKey, true])
    expect(screen.editorDoc.value).toEqual(doc(p('c2-a', 'Text of c2.')))
    expect(screen.documentKey.value).not.toBe(firstKey)
    await screen.loader.loadChapter('c2')
    expect(log).toEqual(['read c1', 'read c2', 'read c2'])
    expect(screen.editorDoc.value).toEqual(doc(p('c2-a', 'Text of c2.')))
  })

  it.each([
    ['the heading', (screen: Screen) => screen.chapterTitle.value, 'Two'],
    ['the proof marks', (screen: Screen) => screen.pipeline.proofRows.value.map((r) => r.blockId).join(), 'c2-a'],
  ])('%s of the next chapter: shown with its text, never over the old text or none', async (_name, shown, next) => {
    const { stories } = twoChapters()
    const { screen } = mountScreen(stories, 's1')
    await screen.mount()
    const textWhenShown: unknown[] = []
    watch(
      () => shown(screen),
      (value) => value === next && textWhenShown.push(screen.editorDoc.value),
      { flush: 'sync' },
    )
    await screen.selectChapter('c2')
    expect(textWhenShown).toEqual([doc(p('c2-a', 'Text of c2.'))])
  })

  it.each([
    ['the open chapter load', true, ['read c1', 'read c2', 'save c2']],
    ['an earlier chapter load', false, ['read c1', 'read c2']],
  ])('a change from the editor under the key of %s is saved or dropped', async (_name, current, order) => {
    const { stories, log } = twoChapters()
    const { screen } = mountScreen(stories, 's1')
    await screen.mount()
    const firstKey = screen.documentKey.value
    await screen.selectChapter('c2')
    expect(screen.documentKey.value).not.toBe(firstKey)
    screen.onEditorChange(doc(p('c2-a', 'Late words.')), current ? screen.documentKey.value : firstKey)
    await screen.saveBarrier()
    expect(log).toEqual(order)
  })
})
