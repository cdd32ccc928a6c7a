// My Stories for a signed-in writer with device stories beside the account's. The account
// is a second real story service (over its own memory store) behind the story interface,
// so uploads and moves carry real bundles both ways.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { wrapContent } from '../../story-db/index'

const account = {
  sync: {} as Record<string, string>,
  failImport: null as unknown,
  dropChapter: false,
}

// Spies over the real module (a factory mock would be bypassed by concurrent dynamic imports).
vi.mock('../../storage/index', { spy: true })
vi.mock('../../io/index', async () => ({ assertStoryBundle: (await import('../../io/import/story-file')).assertStoryBundle }))

import * as storage from '../../storage/index'
import MyStoriesPage from './MyStoriesPage.vue'
import { resetSharedState } from '../shared-state'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'
import { useUserState } from '../user-state'
import { INCOMPLETE_COPY_MESSAGE, sameStoryContent } from './story-moves'

beforeAll(loadLazyWidgets)

const memory = new Map<string, string>()
const accountService = storage.createStoryService(
  storage.createBrowserFileStore({ get: (k) => memory.get(k) ?? null, set: (k, v) => void memory.set(k, v), remove: (k) => void memory.delete(k), keys: () => [...memory.keys()] }),
)
const device = () => storage.localStoryService()
const isLocal = (uid: string) => uid === storage.LOCAL_UID
const asAccount = (story: Parameters<typeof storage.toLocalStory>[0]) => ({ ...storage.toLocalStory(story), owner_uid: 'w1' })

function fakeAccount(): void {
  vi.mocked(storage.listStories).mockImplementation(async (uid) => (await (isLocal(uid) ? device() : accountService).listStories()).map(isLocal(uid) ? storage.toLocalStory : asAccount))
  vi.mocked(storage.deleteStory).mockImplementation(async (uid, id) => (isLocal(uid) ? device() : accountService).deleteStory(id))
  vi.mocked(storage.exportPortableStory).mockImplementation(async (uid, id) => (isLocal(uid) ? device() : accountService).exportPortableStory(id))
  vi.mocked(storage.importPortableStory).mockImplementation(async (uid, bundle) => {
    if (isLocal(uid)) return storage.toLocalStory(await device().importPortableStory(bundle))
    if (account.failImport) throw account.failImport
    const given = bundle as { chapters: unknown[] }
    return asAccount(await accountService.importPortableStory(account.dropChapter ? { ...given, chapters: given.chapters.slice(1) } : given))
  })
  vi.mocked(storage.storySyncState).mockImplementation(async (uid, story) => (uid === 'w1' ? ((account.sync[story.id] as never) ?? null) : null))
}
let wrapper: VueWrapper | null = null

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('qv-local-stories', '1')
  resetSharedState()
  setActivePinia(createPinia())
  useUserState().uid = 'w1'
  account.sync = {}
  account.failImport = null
  account.dropChapter = false
  fakeAccount()
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  for (const story of await storage.listStories('local')) await storage.deleteStory('local', story.id)
  for (const story of await accountService.listStories()) await accountService.deleteStory(story.id)
})

async function show() {
  const Screen = defineComponent({ render: () => h('div', 'editor') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/stories', component: MyStoriesPage }, { path: '/stories/:storyid', component: Screen }] })
  await router.push('/stories')
  const options = widgetMount()
  const global = { ...options.global, plugins: [...options.global.plugins, router], stubs: { ...options.global.stubs, StoryImportButton: true } }
  wrapper = mount(defineComponent({ render: () => h(MyStoriesPage) }), { ...options, global })
  await settle(80)
  return router
}

const text = () => document.body.textContent ?? ''
const labelled = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLElement | null
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label) as HTMLButtonElement

const sealed = (id: string, text: string) => storage.sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

/** A device story of two chapters with text, a plan note on the first, a proof mark and a cut paragraph. */
async function deviceStory(title: string) {
  const story = await storage.createStory('local', title)
  const first = story.segment_order[0]
  const second = (await storage.addSegment('local', story.id, { title: 'Two' })).id
  await storage.saveSegmentMeta('local', story.id, first, { synopsis: 'She finds the letter.' })
  const doc = await storage.fetchChapterDoc('local', story.id, first)
  const one = await storage.saveChapterEdit('local', story.id, first, {
    order: ['a', 'b'],
    changed: [
      { blockId: 'a', content: await sealed('a', 'The rain had stopped.'), wordCount: 4 },
      { blockId: 'b', content: await sealed('b', 'A passage she would cut.'), wordCount: 5 },
    ],
    baseManifestId: doc!.manifestId,
    baseCounter: doc!.counter,
  })
  expect(one?.ok).toBe(true)
  // A proofread paragraph has history: removing it keeps it as a cut.
  await storage.recordPass('local', story.id, first, 'b')
  const marked = await storage.fetchChapterDoc('local', story.id, first)
  await storage.saveChapterEdit('local', story.id, first, { order: ['a'], changed: [], baseManifestId: marked!.manifestId, baseCounter: marked!.counter })
  const later = await storage.fetchChapterDoc('local', story.id, second)
  await storage.saveChapterEdit('local', story.id, second, {
    order: ['c'],
    changed: [{ blockId: 'c', content: await sealed('c', 'Morning came.'), wordCount: 2 }],
    baseManifestId: later!.manifestId,
    baseCounter: later!.counter,
  })
  return story
}

describe('My Stories (signed-in writer with device stories)', () => {
  it('lists the account in groups with sync badges and move buttons, the device under "On this device" with upload', async () => {
    const rain = await accountService.createStory({ title: 'Rain' })
    const sun = await accountService.createStory({ title: 'Sun' })
    await accountService.createStory({ title: 'Fog' })
    account.sync = { [rain.id]: 'pending', [sun.id]: 'complete' }
    await deviceStory('Attic')
    await show()
    expect(text()).not.toContain('Guest mode')
    expect(labelled('Rain has unsynced changes')?.classList.contains('text-warning')).toBe(true)
    expect(labelled('Sun available offline')).not.toBeNull()
    expect(labelled('Fog has unsynced changes') ?? labelled('Fog available offline')).toBeNull()
    for (const title of ['Rain', 'Sun', 'Fog']) expect(button(`Move ${title} to this device`)).toBeDefined()
    expect(text()).toContain('On this device')
    expect(button('Upload Attic to my account')).toBeDefined()
    expect(button('Move Attic to this device')).toBeUndefined()
  })

  it('uploads a device story with every chapter, its history, plan note and cut, then removes it from the device', async () => {
    const story = await deviceStory('Attic')
    const before = await storage.exportPortableStory('local', story.id)
    await show()
    button('Upload Attic to my account').click()
    await vi.waitFor(async () => expect(await storage.listStories('local')).toEqual([]), { timeout: 10000 })
    const [copy] = await accountService.listStories()
    expect(copy.title).toBe('Attic')
    expect(copy.id).not.toBe(story.id)
    const after = await accountService.exportPortableStory(copy.id)
    expect(sameStoryContent(before, after)).toBe(true)
    expect(after.chapters.map((c) => c.synopsis ?? null)).toEqual(['She finds the letter.', null])
    expect(after.story_pack?.cuts).toHaveLength(1)
    await settle(50)
    expect(text()).not.toContain('On this device')
    expect(button('Move Attic to this device')).toBeDefined()
  })

  it('moves an account story to the device only once confirmed, and forgets it as the last story', async () => {
    const uploaded = await accountService.importPortableStory(await storage.exportPortableStory('local', (await deviceStory('Attic')).id))
    for (const s of await storage.listStories('local')) await storage.deleteStory('local', s.id)
    localStorage.setItem('qv-last-story:w1', uploaded.id)
    await show()
    button('Move Attic to this device').click()
    await settle()
    expect(text()).toContain('Move “Attic” to this device?')
    expect(text()).toContain("The story moves into this device's local storage and comes off your account")
    button('Cancel').click()
    await settle()
    expect(await accountService.listStories()).toHaveLength(1)
    button('Move Attic to this device').click()
    await settle()
    button('Move to this device').click()
    await vi.waitFor(async () => expect(await accountService.listStories()).toEqual([]), { timeout: 10000 })
    const [device] = await storage.listStories('local')
    expect(device.title).toBe('Attic')
    expect(device.id).not.toBe(uploaded.id)
    expect(localStorage.getItem('qv-last-story:w1')).toBeNull()
    await vi.waitFor(() => expect(document.querySelector('.v-overlay--active')).toBeNull(), { timeout: 10000 })
    expect(button('Upload Attic to my account')).toBeDefined()
  })

  // [case, how the account import goes, message]
  const FAILURES: [string, () => void, string][] = [
    ['the web API refuses the bundle', () => (account.failImport = { statusCode: 400, statusMessage: 'Invalid story bundle: story is missing', message: 'x' }), 'Invalid story bundle: story is missing'],
    ['no answer and nothing to say', () => (account.failImport = { name: 'FetchError' }), 'Upload failed'],
    ['the copy lacks a chapter', () => (account.dropChapter = true), INCOMPLETE_COPY_MESSAGE],
  ]

  it.each(FAILURES)('keeps the device story when %s, with a closable message', async (_, arrange, message) => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const story = await deviceStory('Attic')
    arrange()
    await show()
    button('Upload Attic to my account').click()
    await vi.waitFor(() => expect(document.querySelector('[data-testid="move-error"]')?.textContent).toContain(message), { timeout: 10000 })
    expect((await storage.listStories('local')).map((s) => s.id)).toEqual([story.id])
    expect(await accountService.listStories()).toEqual([])
    ;(document.querySelector('[data-testid="move-error"] .v-alert__close button') as HTMLElement).click()
    await settle()
    expect(document.querySelector('[data-testid="move-error"]')).toBeNull()
    quiet.mockRestore()
  })

  it.each([
    ['IndexedDB refused', new DOMException('Internal error opening backing store for indexedDB.open.', 'UnknownError'), 'Internal error opening backing store for indexedDB.open.'],
    ['a failure without a message', new Error(''), ''],
  ])('a device listing that fails (%s) shows an error beside the account stories, not an empty library', async (_, failure, reason) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const listing = vi.mocked(storage.listStories).getMockImplementation()!
    vi.mocked(storage.listStories).mockImplementation(async (uid) => {
      if (isLocal(uid)) throw failure
      return listing(uid)
    })
    try {
      await show()
      const alert = document.querySelector('[data-testid="local-list-error"]')
      expect(alert?.textContent?.replace(/\s+/g, ' ').trim()).toBe(`The stories on this device could not be listed. ${reason}`.trim())
      expect(text()).not.toContain("You haven't written anything yet")
    } finally {
      vi.mocked(storage.listStories).mockImplementation(listing) // the clean-up lists the device
    }
  })

  it("does not show one writer's list to the next while the next one's listing runs", async () => {
    await accountService.createStory({ title: 'Rain' })
    await show()
    expect(text()).toContain('Rain')
    wrapper?.unmount()
    useUserState().uid = 'w2'
    const listing = vi.mocked(storage.listStories).getMockImplementation()!
    vi.mocked(storage.listStories).mockImplementation((uid) => (uid === 'w2' ? new Promise(() => undefined) : listing(uid)))
    await show()
    expect(text()).not.toContain('Rain')
    expect(text()).toContain('Loading…')
  })

  it('a guest gets neither moves nor uploads', async () => {
    useUserState().uid = null
    await deviceStory('Attic')
    await show()
    expect(text()).toContain('Guest mode')
    expect(button('Move Attic to this device')).toBeUndefined()
    expect(button('Upload Attic to my account')).toBeUndefined()
    expect(document.querySelector('[aria-label$="available offline"], [aria-label$="unsynced changes"]')).toBeNull()
  })
})
