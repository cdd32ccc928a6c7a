// My Stories for a guest, over the real story interface and the browser store in the test
// page's local storage.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import * as storage from '../../storage/index'
import { createStory, deleteStory, listStories, saveStoryMeta } from '../../storage/index'
import MyStoriesPage from './MyStoriesPage.vue'
import Portfolio from './Portfolio.vue'
import { resetSharedState } from '../shared-state'
import { endListingAhead, listStoriesAhead, useStories } from './use-stories'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'

beforeAll(loadLazyWidgets)

// The real story interface, its listings counted.
vi.mock('../../storage/index', { spy: true })

let wrapper: VueWrapper | null = null

beforeEach(async () => {
  localStorage.clear()
  localStorage.setItem('qv-local-stories', '1')
  resetSharedState()
  setActivePinia(createPinia())
})
afterEach(async () => {
  endListingAhead()
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  for (const story of await listStories('local')) await deleteStory('local', story.id)
})

async function show(component: unknown = MyStoriesPage): Promise<Router> {
  const Screen = defineComponent({ render: () => h('div', 'editor') })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/stories', component: component as never },
      { path: '/stories/:storyid', component: Screen },
    ],
  })
  await router.push('/stories')
  const options = widgetMount()
  const Host = defineComponent({ render: () => h(component as never) })
  const global = { ...options.global, plugins: [...options.global.plugins, router], stubs: { ...options.global.stubs, StoryImportButton: true } }
  wrapper = mount(Host, { ...options, global })
  await settle(60)
  return router
}

const text = () => document.body.textContent ?? ''
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label) as HTMLButtonElement

async function seed(title: string, status: string) {
  const story = await createStory('local', title)
  if (status !== 'drafting') await saveStoryMeta('local', story.id, { status })
  return story
}

describe('My Stories (guest)', () => {
  it('shows the guest notice and the empty text, then creates a story and opens it', async () => {
    const router = await show()
    expect(text()).toContain('Guest mode — your stories are stored only on this device. Log in to keep them in an account.')
    expect(text()).toContain("You haven't written anything yet. Start your first story!")
    expect(text()).not.toContain('On this device')
    button('New Story').click()
    await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toMatch(/^\/stories\/./), { timeout: 10000 })
    const [story] = await listStories('local')
    expect(story.title).toBe('Untitled Story')
    expect(router.currentRoute.value.fullPath).toBe(`/stories/${story.id}`)
  })

  it('groups stories by status in order, with a chip for every status but drafting', async () => {
    await seed('Rain', 'drafting')
    await seed('Done', 'finished')
    await seed('Edits', 'editing')
    await seed('Attic', 'shelved')
    await show()
    const groups = [...document.querySelectorAll('.v-list')].map((list) =>
      [...list.querySelectorAll('.v-list-subheader, .v-list-item')].map((el) => el.textContent?.replace(/\s+/g, ' ').trim()),
    )
    expect(groups).toEqual([
      ['Works in Progress', 'Rain', 'EditsEditing'],
      ['Finished Works', 'DoneFinished'],
      ['Shelved Works', 'AtticShelved'],
    ])
    expect(document.querySelector('a[href="/stories/' + (await listStories('local'))[0].id + '"]')).not.toBeNull()
  })

  it('deletes a story only after its confirmation, and forgets it as the last story', async () => {
    const story = await seed('Rain', 'drafting')
    const kept = await seed('Sun', 'drafting')
    localStorage.setItem('qv-last-story:local', story.id)
    await show()
    button('Delete Rain').click()
    await settle()
    expect(text()).toContain('Delete “Rain”?')
    expect(text()).toContain('This permanently deletes the story and everything written in it. There is no undo.')
    button('Cancel').click()
    await settle()
    expect((await listStories('local')).map((s) => s.title).sort()).toEqual(['Rain', 'Sun'])
    button('Delete Rain').click()
    await settle()
    button('Delete').click()
    await vi.waitFor(() => expect(document.querySelector('.v-overlay--active')).toBeNull(), { timeout: 10000 })
    expect((await listStories('local')).map((s) => s.id)).toEqual([kept.id])
    expect(localStorage.getItem('qv-last-story:local')).toBeNull()
    expect(text()).not.toContain('Rain')
  })

  it('shows a failed listing as an error, not as an empty library', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const getItem = localStorage.getItem.bind(localStorage)
    const denied = vi.spyOn(localStorage, 'getItem').mockImplementation((key: string) => {
      if (key.startsWith('qv-vorls:')) throw new DOMException('The operation is insecure.', 'SecurityError')
      return getItem(key)
    })
    await show()
    denied.mockRestore()
    expect(document.querySelector('[data-testid="list-error"]')).not.toBeNull()
    expect(text()).not.toContain("You haven't written anything yet")
  })

  it.each([
    ['My Stories', MyStoriesPage, '[data-testid="list-error"]', "You haven't written anything yet", 'Your stories could not be listed. The operation is insecure.'],
    ['the portfolio', Portfolio, '[data-testid="portfolio-list-error"]', 'Your stories will show up here once you start writing.', 'Your stories could not be listed.'],
  ])('%s shows a refused storage as the failure it is, with its cause where there is room', async (_, component, selector, emptyText, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await seed('Kept', 'drafting')
    const getItem = localStorage.getItem.bind(localStorage)
    const denied = vi.spyOn(localStorage, 'getItem').mockImplementation((key: string) => {
      if (key.startsWith('qv-vorls:')) throw new DOMException('The operation is insecure.', 'SecurityError')
      return getItem(key)
    })
    try {
      await show(component)
    } finally {
      denied.mockRestore()
    }
    expect(document.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim()).toBe(shown)
    expect(text()).not.toContain(emptyText)
  })

  it('renders no loading bar in its cards (one measures the page while it first renders)', async () => {
    const Both = defineComponent({ render: () => [h(Portfolio), h(MyStoriesPage)] })
    await show(Both)
    expect(document.querySelectorAll('.v-card')).toHaveLength(2)
    expect(document.querySelector('.v-progress-linear')).toBeNull()
  })

  it('the portfolio lists the same stories and adds one', async () => {
    await seed('Rain', 'proofreading')
    await show(Portfolio)
    expect(text()).toContain('Your Work')
    expect(text()).toContain('RainProofreading')
    button('Add story').click()
    await vi.waitFor(async () => expect((await listStories('local')).length).toBe(2), { timeout: 10000 })
  })

  it.each([
    ['My Stories and the portfolio together list once', false],
    ['a listing started ahead of the first visit is the one it shows', true],
  ])('%s; a refresh after a change lists again', async (_name, ahead) => {
    await seed('Rain', 'drafting')
    const listed = vi.mocked(storage.listStories)
    listed.mockClear()
    if (ahead) await listStoriesAhead()
    let refresh!: () => Promise<void>
    const Both = defineComponent({
      setup() {
        refresh = useStories().refresh
        return () => [h(Portfolio), h(MyStoriesPage)]
      },
    })
    await show(Both)
    expect(listed).toHaveBeenCalledTimes(1)
    expect(document.querySelectorAll('a[href^="/stories/"]')).toHaveLength(2)

    await seed('Sun', 'drafting')
    await Promise.all([refresh(), refresh()])
    await settle()
    expect(listed).toHaveBeenCalledTimes(2)
    expect(document.querySelectorAll('a[href^="/stories/"]')).toHaveLength(4)
    expect(text()).toContain('Sun')
  })

  it('a listing made ahead for a visit that never came is not shown a while later', async () => {
    const listed = vi.mocked(storage.listStories)
    await listStoriesAhead()
    listed.mockClear()
    const now = Date.now()
    const clock = vi.spyOn(Date, 'now').mockReturnValue(now + 1500)
    try {
      await seed('Sun', 'drafting')
      await show()
      expect(listed).toHaveBeenCalledTimes(1)
      expect(text()).toContain('Sun')
    } finally {
      clock.mockRestore()
    }
  })

  it('the first visit waits for its listing only a short time', async () => {
    vi.mocked(storage.listStories).mockImplementationOnce(() => new Promise(() => undefined))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      let done = false
      void listStoriesAhead(300).then(() => (done = true))
      await vi.advanceTimersByTimeAsync(299)
      expect(done).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(done).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })
})
