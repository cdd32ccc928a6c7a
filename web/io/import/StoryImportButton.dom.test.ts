import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'
import { composeVorl, type StoryBundle } from '../../story-db/index'
import * as storage from '../../storage/index'
import { useSharedState } from '../../shell/index'
import { deviceLibrary, mountInPage } from '../testing/import/mount'
import { IMPORT_ACCEPT } from './import-kinds'
import StoryImportButton from './StoryImportButton.vue'
import { buildWordBundle } from './word-bundle'
import * as lazy from './word-import-lazy'

// The real story interface, with a way to hold an import open or see its arguments.
// Generous: the first import loads the SQL engine, and test machines are often busy.
const WAIT = { timeout: 15_000 }

vi.mock('../../storage/index', async (original) => {
  const actual = await original<typeof import('../../storage/index')>()
  return { ...actual, importPortableStory: vi.fn(actual.importPortableStory) }
})
const importSpy = vi.mocked(storage.importPortableStory)

// The Word dialog loads when a Word file is picked; its load can be made to fail.
vi.mock('./word-import-lazy', async (original) => {
  const actual = await original<typeof import('./word-import-lazy')>()
  return { ...actual, loadStoryImportDialog: vi.fn(actual.loadStoryImportDialog) }
})
const dialogLoad = vi.mocked(lazy.loadStoryImportDialog)
const realImport = importSpy.getMockImplementation()!

const doc = (...texts: string[]) => ({ type: 'doc', content: texts.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) })
const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value))

let bundle: StoryBundle
let vorl: Uint8Array

beforeAll(async () => {
  bundle = await buildWordBundle('Harbour Lights', [
    { title: 'Arrival', doc: doc('The ferry was late.') },
    { title: 'Departure', doc: doc('Nobody waved.') },
  ], 5_000)
  vorl = await composeVorl({ ...bundle, story: { ...bundle.story, title: 'From a file' } }, 6_000)
})

afterEach(() => {
  document.body.innerHTML = ''
  importSpy.mockImplementation(realImport)
})

async function pick(wrapper: { find: (s: string) => { element: Element } }, name: string, bytes: Uint8Array) {
  const input = wrapper.find('[data-test="import-input"]').element as HTMLInputElement
  Object.defineProperty(input, 'files', { value: [new File([bytes as BlobPart], name)], configurable: true })
  input.dispatchEvent(new Event('change'))
  await vi.waitFor(async () => {
    await flushPromises()
    expect(wrapper.find('[data-test="import-button"]').element.classList.contains('v-btn--loading')).toBe(false)
  }, WAIT)
  return input
}

const snackbarText = () => document.body.querySelector('.v-snackbar')?.textContent?.trim() ?? ''

describe('the button', () => {
  test('text form: "Import" with the upload icon; a hidden picker that takes every import kind', async () => {
    const { wrapper } = await mountInPage(StoryImportButton)
    const button = wrapper.find('[data-test="import-button"]')
    expect(button.element.tagName).toBe('LABEL')
    expect(button.text()).toBe('Import')
    expect(button.find('.mdi-upload').exists()).toBe(true)
    expect(button.attributes('tabindex')).toBe('0')
    const input = wrapper.find('[data-test="import-input"]')
    expect(input.attributes()).toMatchObject({ type: 'file', accept: IMPORT_ACCEPT, tabindex: '-1', 'aria-hidden': 'true' })
  })

  test('icon form: no text, labelled "Import"', async () => {
    const { wrapper } = await mountInPage(StoryImportButton, { props: { icon: true } })
    const button = wrapper.find('[data-test="import-button"]')
    expect(button.text()).toBe('')
    expect(button.attributes('aria-label')).toBe('Import')
    expect(button.find('.mdi-upload').exists()).toBe(true)
  })

  test('Enter and Space open the picker; clicks on the picker do not bubble', async () => {
    const { wrapper } = await mountInPage(StoryImportButton)
    const input = wrapper.find('[data-test="import-input"]').element as HTMLInputElement
    const opened = vi.spyOn(input, 'click').mockImplementation(() => {})
    await wrapper.find('[data-test="import-button"]').trigger('keydown', { key: 'Enter' })
    await wrapper.find('[data-test="import-button"]').trigger('keydown', { key: ' ' })
    expect(opened).toHaveBeenCalledTimes(2)
    opened.mockRestore()
    const bubbled = vi.fn()
    wrapper.find('[data-test="import-button"]').element.addEventListener('click', bubbled)
    input.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    expect(bubbled).not.toHaveBeenCalled()
  })
})

describe('importing a story file or bundle as a guest', () => {
  test('a bundle becomes a device story and the editor opens it; the same file picked again imports again', async () => {
    const before = await deviceLibrary()
    const { wrapper, router } = await mountInPage(StoryImportButton)
    const input = await pick(wrapper, 'harbour.json', json(bundle))
    expect(input.value).toBe('')
    const after = await deviceLibrary()
    expect(after).toHaveLength(before.length + 1)
    const [id, title] = after.find(([i]) => !before.some(([b]) => b === i))!
    expect(title).toBe('Harbour Lights')
    expect(router.currentRoute.value.path).toBe('/stories/' + id)
    expect(importSpy).toHaveBeenLastCalledWith('local', bundle)
    const story = await storage.fetchStory('local', id)
    expect(story.segments!.map((s) => s.title)).toEqual(['Arrival', 'Departure'])

    await pick(wrapper, 'harbour.json', json(bundle))
    expect(await deviceLibrary()).toHaveLength(before.length + 2)
  })

  test('a story file (any letter case of .vorl) imports with its chapters', async () => {
    const before = await deviceLibrary()
    const { wrapper, router } = await mountInPage(StoryImportButton)
    await pick(wrapper, 'From A File.VORL', vorl)
    const added = (await deviceLibrary()).filter(([i]) => !before.some(([b]) => b === i))
    expect(added.map(([, t]) => t)).toEqual(['From a file'])
    expect(router.currentRoute.value.path).toBe('/stories/' + added[0][0])
    const story = await storage.fetchStory('local', added[0][0])
    expect(story.segments!.map((s) => [s.title, s.word_count])).toEqual([['Arrival', 4], ['Departure', 2]])
    // the shared list of My Stories and the portfolio lists it without a reload
    await vi.waitFor(() => expect(useSharedState<{ id: string }[]>('my-stories', () => []).value.map((s) => s.id)).toContain(added[0][0]), WAIT)
  })

  const refused: [string, string, () => Uint8Array, string][] = [
    ['an unsupported extension, before reading', 'story.txt', () => json(bundle), 'Unsupported file type: story.txt'],
    ['a story file that fails its checks', 'story.vorl', () => new TextEncoder().encode('not a database'), 'Not a .vorl file (no meta table)'],
    ['a truncated story file', 'story.vorl', () => vorl.subarray(0, 4096), ''],
    ['a bundle with a bad chapter', 'story.json', () => json({ ...bundle, chapters: [bundle.chapters[0], { kind: 'chapter', title: 'Bad', pack: {} }] }), 'Invalid story bundle: a chapter has a malformed pack'],
    ['a bundle of version 2', 'story.json', () => json({ ...bundle, version: 2 }), 'Story bundle version 2 is not supported — this app reads version 3 only'],
    ['a file that is not JSON', 'story.json', () => new TextEncoder().encode('{"format":'), "That file isn't valid JSON — expected a story export (.json)"],
  ]

  test.each(refused)('%s shows its message and leaves the library as it was', async (_, name, bytes, message) => {
    const before = await deviceLibrary()
    const { wrapper, router } = await mountInPage(StoryImportButton)
    importSpy.mockClear()
    await pick(wrapper, name, bytes())
    await vi.waitFor(() => expect(snackbarText()).not.toBe(''), WAIT)
    if (message) expect(snackbarText()).toBe(message)
    expect(await deviceLibrary()).toEqual(before)
    expect(router.currentRoute.value.path).toBe('/stories')
    if (name === 'story.txt') expect(importSpy).not.toHaveBeenCalled()
  })

  test('picking while an import runs does nothing', async () => {
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    importSpy.mockImplementation(async (uid, value) => {
      await gate
      return realImport(uid, value)
    })
    importSpy.mockClear()
    const { wrapper } = await mountInPage(StoryImportButton)
    const input = wrapper.find('[data-test="import-input"]').element as HTMLInputElement
    Object.defineProperty(input, 'files', { value: [new File([json(bundle) as BlobPart], 'a.json')], configurable: true })
    input.dispatchEvent(new Event('change'))
    await vi.waitFor(() => expect(importSpy).toHaveBeenCalledTimes(1), WAIT)
    expect(wrapper.find('[data-test="import-button"]').classes()).toContain('v-btn--loading')
    input.dispatchEvent(new Event('change'))
    await flushPromises()
    release()
    await vi.waitFor(() => expect(wrapper.find('[data-test="import-button"]').classes()).not.toContain('v-btn--loading'), WAIT)
    expect(importSpy).toHaveBeenCalledTimes(1)
  })
})

describe('a signed-in writer', () => {
  test("imports into the account's workspace and sees the server's status message on refusal", async () => {
    importSpy.mockRejectedValueOnce(Object.assign(new Error('Request failed with status 413'), { statusMessage: 'Story too large' }))
    const { wrapper, router } = await mountInPage(StoryImportButton, {}, 'writer-7')
    await pick(wrapper, 'harbour.json', json(bundle))
    expect(importSpy).toHaveBeenLastCalledWith('writer-7', bundle)
    await vi.waitFor(() => expect(snackbarText()).toBe('Story too large'), WAIT)
    expect(router.currentRoute.value.path).toBe('/stories')
  })
})

test('a Word file opens the Word dialog, named after the file', async () => {
  const { wrapper } = await mountInPage(StoryImportButton)
  await pick(wrapper, 'Draft.DOCX', new TextEncoder().encode('not really Word'))
  await vi.waitFor(() => expect(document.body.textContent).toContain('Import Word document'), WAIT)
  const title = document.body.querySelector('[data-test="story-title"] input') as HTMLInputElement
  expect(title.value).toBe('Draft')
})

test('a Word dialog that fails to load says "Import failed"; the next pick loads it again', async () => {
  const { wrapper } = await mountInPage(StoryImportButton)
  dialogLoad.mockClear()
  dialogLoad.mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module: StoryImportDialog.js'))
  const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
  await pick(wrapper, 'Draft.docx', new TextEncoder().encode('not really Word'))
  await vi.waitFor(() => expect(snackbarText()).toBe('Import failed'), WAIT)
  expect(document.body.textContent).not.toContain('Import Word document')
  quiet.mockRestore()

  await pick(wrapper, 'Draft.docx', new TextEncoder().encode('not really Word'))
  await vi.waitFor(() => expect(document.body.textContent).toContain('Import Word document'), WAIT)
  expect(dialogLoad).toHaveBeenCalledTimes(2)
})
