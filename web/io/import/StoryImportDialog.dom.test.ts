import { flushPromises } from '@vue/test-utils'
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest'
import { VSelect } from 'vuetify/components/VSelect'
import * as storage from '../../storage/index'
import { buildDocxFiles, fixtureDir } from '../testing/import/word-fixtures'
import { deviceLibrary, mountInPage } from '../testing/import/mount'
import StoryImportDialog from './StoryImportDialog.vue'

// Generous: the first import loads the SQL engine, and test machines are often busy.
const WAIT = { timeout: 15_000 }

vi.mock('../../storage/index', async (original) => {
  const actual = await original<typeof import('../../storage/index')>()
  return { ...actual, importPortableStory: vi.fn(actual.importPortableStory) }
})
const importSpy = vi.mocked(storage.importPortableStory)
const realImport = importSpy.getMockImplementation()!

const para = (text: string, style?: string) => ({ style, runs: [{ text }] })
let dir: ReturnType<typeof fixtureDir>
let saga: Uint8Array
let short: Uint8Array

beforeAll(() => {
  dir = fixtureDir()
  const built = buildDocxFiles(dir.path, [
    { name: 'short.docx', blocks: [para('Only', 'Heading 1'), para('one'), para('chapter')] },
    {
      name: 'saga.docx',
      styles: [{ name: 'Scene' }],
      blocks: [
        para('Opening words.'),
        para('One', 'Heading 1'), para('alpha beta'),
        para('One A', 'Heading 2'), para('gamma'),
        para('Two', 'Heading 1'), para('delta'),
        para('Two A', 'Heading 2'), para('epsilon zeta eta'),
        para('Scene X', 'Scene'), para('theta'),
      ],
    },
  ])
  saga = built['saga.docx']
  short = built['short.docx']
}, 60_000)

afterAll(() => dir?.remove())
afterEach(() => {
  document.body.innerHTML = ''
  importSpy.mockImplementation(realImport)
  importSpy.mockClear()
})

const q = (test: string) => document.body.querySelector(`[data-test="${test}"]`) as HTMLElement | null
const qa = (test: string) => Array.from(document.body.querySelectorAll(`[data-test="${test}"]`)) as HTMLElement[]
const draftRows = () =>
  qa('draft').map((row) => `${row.querySelector('.v-list-item-title')!.textContent!.trim()} | ${row.querySelector('.v-list-item__append')!.textContent!.trim()}`)
const chips = () => qa('preview-row').map((row, i) => [i, row.querySelector('[data-test="row-chip"]')?.textContent?.trim() ?? null]).filter(([, c]) => c !== null)

async function open(file: { buffer: ArrayBuffer | Uint8Array; name: string } | null, uid: string | null = null) {
  const mounted = await mountInPage(StoryImportDialog, { props: { file } }, uid)
  await settle()
  return mounted
}

async function settle() {
  await vi.waitFor(async () => {
    await flushPromises()
    expect(q('reading')).toBeNull()
  }, WAIT)
}

async function choose(wrapper: Awaited<ReturnType<typeof open>>['wrapper'], which: number, value: string | null) {
  wrapper.findAllComponents(VSelect)[which].vm.$emit('update:modelValue', value)
  await settle()
}

describe('choosing how chapters are marked', () => {
  test('opens on Heading 1 with the file name as title and the drafts with their word counts', async () => {
    await open({ buffer: saga, name: 'Saga.DOCX' })
    expect((q('story-title')!.querySelector('input') as HTMLInputElement).value).toBe('Saga')
    expect(document.body.textContent).toContain('Import Word document')
    expect(q('draft-summary')!.textContent).toBe('3 chapters: ')
    expect(draftRows()).toEqual(['Chapter 1 | 2 words', 'One | 5 words', 'Two | 9 words'])
    expect(q('import')!.hasAttribute('disabled')).toBe(false)
  })

  test('the six choices; a style of the document adds its paragraphs to the level-1 headings', async () => {
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' })
    expect((wrapper.findAllComponents(VSelect)[0].props('items') as { title: string }[]).map((c) => c.title)).toEqual([
      'Heading 1 (recommended)', 'Heading 2', 'A style from this document…', 'Short bold paragraphs', 'Pick split points by hand', "Don't split — one chapter",
    ])
    await choose(wrapper, 0, 'style')
    expect(q('import')!.hasAttribute('disabled')).toBe(true)
    expect(draftRows()).toEqual(['Chapter 1 | 2 words', 'One | 5 words', 'Two | 9 words'])
    expect(wrapper.findAllComponents(VSelect)[1].props('items')).toEqual(expect.arrayContaining(['Scene', 'heading 1', 'heading 2']))
    await choose(wrapper, 1, 'Scene')
    expect(draftRows()).toEqual(['Chapter 1 | 2 words', 'One | 5 words', 'Two | 6 words', 'Scene X | 1 words'])
    expect(q('import')!.hasAttribute('disabled')).toBe(false)
    await choose(wrapper, 0, 'h2')
    expect(draftRows()).toEqual(['Chapter 1 | 5 words', 'One A | 3 words', 'Two A | 6 words'])
    await choose(wrapper, 0, 'none')
    expect(draftRows()).toEqual(['Chapter 1 | 18 words'])
    expect(q('draft-summary')!.textContent).toBe('1 chapter: ')
  })

  test('by hand: the previous choice preselects its split points; row 0 always starts chapter 1', async () => {
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' })
    await choose(wrapper, 0, 'h2')
    await choose(wrapper, 0, 'manual')
    expect(qa('preview-row')).toHaveLength(11)
    expect(chips()).toEqual([[0, 'Ch 1'], [3, 'Ch 2'], [7, 'Ch 3']])
    expect(q('manual-summary')!.textContent!.trim()).toBe('3 chapters — click a line to start (or unstart) a chapter there.')
    qa('preview-row')[0].click()
    qa('preview-row')[3].click()
    await settle()
    expect(chips()).toEqual([[0, 'Ch 1'], [7, 'Ch 2']])
    qa('preview-row')[9].click()
    await settle()
    expect(chips()).toEqual([[0, 'Ch 1'], [7, 'Ch 2'], [9, 'Ch 3']])
    expect(q('manual-summary')!.textContent!.trim()).toMatch(/^3 chapters — /)
    expect(qa('preview-row')[0].querySelector('.mdi-text')).not.toBeNull()
    expect(qa('preview-row')[1].querySelector('.mdi-format-header-1')).not.toBeNull()
    expect(qa('preview-row')[3].querySelector('.mdi-format-header-2')).not.toBeNull()
  })
})

describe('importing', () => {
  test('the drafts become a new device story with one chapter each; the dialog answers its id', async () => {
    const before = await deviceLibrary()
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' })
    await choose(wrapper, 0, 'manual')
    qa('preview-row')[9].click()
    await settle()
    q('import')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('imported')).toBeTruthy(), WAIT)
    const [id] = wrapper.emitted('imported')![0] as [string]
    expect(importSpy).toHaveBeenLastCalledWith('local', expect.objectContaining({ format: 'quorvel-story' }))
    expect((await deviceLibrary()).filter(([i]) => !before.some(([b]) => b === i))).toEqual([[id, 'saga']])
    const story = await storage.fetchStory('local', id)
    expect(story.status).toBe('drafting')
    expect(story.encryption).toBeNull()
    expect(story.segments!.map((s) => [s.kind, s.title, s.word_count])).toEqual([
      ['chapter', 'Chapter 1', 2], ['chapter', 'One', 5], ['chapter', 'Two', 6], ['chapter', 'Chapter 4', 3],
    ])
    // Each chapter is one revision 0 holding the whole chapter document.
    const chapter = (await storage.fetchChapterDoc('local', id, story.segments![1].id))!
    expect(chapter.blocks.map((b) => b.revNo)).toEqual([0])
    const whole = (await storage.openContent(chapter.blocks[0].content as never, null)).doc as { type: string; content: unknown[] }
    expect(whole.type).toBe('doc')
    expect(JSON.stringify(whole.content)).toMatch(/"alpha beta".*"One A".*"gamma"/)
  })

  test('a cleared title imports as "Untitled Story" into the signed-in writer\'s workspace', async () => {
    importSpy.mockImplementation(async () => ({ id: 'acct-story-1' }) as never)
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' }, 'writer-3')
    const title = q('story-title')!.querySelector('input') as HTMLInputElement
    title.value = '   '
    title.dispatchEvent(new Event('input'))
    await flushPromises()
    q('import')!.click()
    await vi.waitFor(() => expect(wrapper.emitted('imported')).toEqual([['acct-story-1']]), WAIT)
    const [uid, bundle] = importSpy.mock.lastCall!
    expect(uid).toBe('writer-3')
    expect((bundle as { story: unknown }).story).toEqual({ title: 'Untitled Story', status: 'drafting' })
  })

  test('while importing, Cancel is disabled and Import busy; a refusal shows its status message and answers nothing', async () => {
    let refuse!: () => void
    importSpy.mockImplementation(
      () => new Promise((_, reject) => (refuse = () => reject(Object.assign(new Error('Request failed'), { statusMessage: 'Quota exceeded' })))),
    )
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' }, 'writer-3')
    q('import')!.click()
    await vi.waitFor(() => expect(importSpy).toHaveBeenCalled(), WAIT)
    expect(q('cancel')!.hasAttribute('disabled')).toBe(true)
    expect(q('import')!.classList).toContain('v-btn--loading')
    refuse()
    await vi.waitFor(() => expect(q('import-error')?.textContent?.trim()).toBe('Quota exceeded'), WAIT)
    expect(wrapper.emitted('imported')).toBeUndefined()
    expect(q('cancel')!.hasAttribute('disabled')).toBe(false)
    q('cancel')!.click()
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  test("a file that is not a Word document shows the converter's message, offers no style and creates nothing", async () => {
    const before = await deviceLibrary()
    const { wrapper } = await open({ buffer: new TextEncoder().encode('Chapter One\n\nIt was a dark night.'), name: 'notes.docx' })
    expect(q('import-error')!.textContent!.trim()).toMatch(/zip/i)
    expect(qa('draft')).toEqual([])
    expect(q('import')!.hasAttribute('disabled')).toBe(true)
    expect((wrapper.findAllComponents(VSelect)[0].props('items') as { value: string }[]).map((c) => c.value)).not.toContain('style')
    q('import')!.click()
    await flushPromises()
    expect(importSpy).not.toHaveBeenCalled()
    expect(await deviceLibrary()).toEqual(before)
  })

  test('a new file starts over on Heading 1; no file closes the dialog', async () => {
    const { wrapper } = await open({ buffer: saga, name: 'saga.docx' })
    await choose(wrapper, 0, 'none')
    await wrapper.setProps({ file: { buffer: short, name: 'Second.docx' } })
    await settle()
    expect((q('story-title')!.querySelector('input') as HTMLInputElement).value).toBe('Second')
    expect(wrapper.findAllComponents(VSelect)[0].props('modelValue')).toBe('h1')
    expect(draftRows()).toEqual(['Only | 2 words'])
    await wrapper.setProps({ file: null })
    await vi.waitFor(() => expect(document.body.querySelector('.v-overlay--active')).toBeNull(), WAIT)
  })
})
