// The editor screen for a guest, over the page's story interface and the browser store in
// the test page's local storage, inside a router and Pinia of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { RouterView, createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createVuetify } from 'vuetify'
import type { Command } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import { undo } from 'prosemirror-history'
import { StaleImageError, addSegment, createStory, deleteStory, fetchChapterDoc, fetchStory, listStories, saveStoryMeta } from '../../storage/index'
import { resetSharedState, useSharedState } from '../../shell/index'
import ProseMirror from '../component/ProseMirror.vue'
import EditorScreen from './EditorScreen.vue'
import { EDITOR_STORIES, type EditorStories } from './editor-stories'
import { CHANGED_IN_ANOTHER_TAB } from './tab-conflict'
import { KEPT_OPEN_LEAVE, KEPT_OPEN_SWITCH } from './use-editor-screen'
import * as pageStories from '../../storage/index'

let wrapper: VueWrapper | null = null
let router: Router

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('qv-local-stories', '1')
  resetSharedState()
  setActivePinia(createPinia())
})
afterEach(async () => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  for (const story of await listStories('local')) await deleteStory('local', story.id)
})

async function settle(ms = 40): Promise<void> {
  await flushPromises()
  await new Promise((r) => setTimeout(r, ms))
  await flushPromises()
}

async function open(storyId: string, stories?: EditorStories): Promise<void> {
  const Library = defineComponent({ render: () => h('div', 'library') })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/stories', component: Library },
      { path: '/stories/:storyid', component: EditorScreen },
    ],
  })
  await router.push(`/stories/${storyId}`)
  const Host = defineComponent({ render: () => h(RouterView) })
  wrapper = mount(Host, {
    attachTo: document.body,
    global: {
      plugins: [createVuetify({ theme: { defaultTheme: 'dark' } }), router],
      stubs: { transition: false },
      provide: stories ? { [EDITOR_STORIES as symbol]: stories } : {},
    },
  })
  await settle()
}

const text = () => document.body.textContent ?? ''
const editorVm = () => wrapper!.findComponent(ProseMirror).vm as unknown as { runCommand(c: Command): void; flush(): void }
const proseMirror = () => document.querySelector('.ProseMirror') as HTMLElement

function type(value: string): void {
  editorVm().runCommand((state, dispatch) => {
    dispatch!(state.tr.insertText(value))
    return true
  })
}

async function storedBlocks(storyId: string): Promise<number> {
  const story = await fetchStory('local', storyId)
  const chapter = await fetchChapterDoc('local', storyId, story.segments![0].id)
  return chapter?.blocks.length ?? -1
}

describe('editor screen', () => {
  it('opens the first chapter, saves typing when the page is hidden, and shows it again after reopening', async () => {
    const story = await createStory('local', 'Rain')
    await open(story.id)
    expect(useSharedState('immersive-editor', () => false).value).toBe(true)
    expect(proseMirror()).not.toBeNull()
    expect(text()).toContain('Start writing…')
    type('The rain had stopped.')
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true })
    await settle(200)
    expect(text()).toContain('Saved')
    expect(text()).toContain('4 words')
    wrapper!.unmount()
    wrapper = null
    expect(useSharedState('immersive-editor', () => false).value).toBe(false)
    await open(story.id)
    expect(proseMirror().textContent).toBe('The rain had stopped.')
  })

  it('saves a pending change before it unmounts', async () => {
    const story = await createStory('local', 'Leaving')
    await open(story.id)
    expect(await storedBlocks(story.id)).toBe(0)
    type('Typed right before leaving.')
    wrapper!.unmount()
    wrapper = null
    await settle(200)
    expect(await storedBlocks(story.id)).toBe(1)
    expect((await fetchStory('local', story.id)).segments![0].word_count).toBe(4)
  })

  it('shows "Story not found." with the way back for an unknown story', async () => {
    await open('00000000-0000-4000-8000-00000000dead')
    expect(text()).toContain('Story not found.')
    expect(text()).toContain('Back to My Stories')
  })

  it.each([
    ['the browser refuses its storage', new DOMException('Internal error opening backing store for indexedDB.open.', 'UnknownError'), 'Internal error opening backing store for indexedDB.open.'],
    ['its file is damaged', new Error('The stored file of story s is damaged: 1 of its 3 chunks are missing.'), 'The stored file of story s is damaged: 1 of its 3 chunks are missing.'],
    ['its file is not a story file', new Error('Not a .vorl file (no meta table)'), 'Not a .vorl file (no meta table)'],
    ['the service answers 503', Object.assign(new Error('[GET] /stories/s: 503'), { statusCode: 503, statusMessage: 'The identity service is unavailable.' }), 'The identity service is unavailable.'],
  ])('a story that cannot be opened because %s says so with the reason, not "Story not found."', async (_, failure, reason) => {
    const story = await createStory('local', 'Kept')
    let asked = 0
    const failing: EditorStories = {
      ...pageStories,
      fetchStory: async (uid, id) => {
        if (++asked === 1) throw failure
        return pageStories.fetchStory(uid, id)
      },
    }
    await open(story.id, failing)
    expect(text()).toContain('This story could not be opened.')
    expect(document.querySelector('[data-testid="open-error"]')?.textContent).toContain(reason)
    expect(text()).not.toContain('Story not found.')
    const retry = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Try again'))!
    retry.click()
    await settle(100)
    expect(proseMirror()).not.toBeNull()
    expect(document.querySelector('[data-testid="open-error"]')).toBeNull()
  })

  it('a save refused over another tab\'s newer file keeps the text, says why, tries nothing more and reloads when asked', async () => {
    const story = await createStory('local', 'Two tabs')
    const saves: number[] = []
    let loads = 0
    const stories: EditorStories = {
      ...pageStories,
      fetchChapterDoc: async (...args) => (loads++, pageStories.fetchChapterDoc(...args)),
      saveChapterEdit: async (uid, id, segmentId, edit) => {
        saves.push(saves.length)
        if (saves.length === 1) throw new StaleImageError(id, false)
        return pageStories.saveChapterEdit(uid, id, segmentId, edit)
      },
    }
    await open(story.id, stories)
    type('Written in the second tab.')
    editorVm().flush()
    await settle(100)
    expect(document.querySelector('[data-testid="tab-conflict"]')?.textContent).toContain(CHANGED_IN_ANOTHER_TAB)
    expect(text()).toContain('Save failed')
    expect(proseMirror().textContent).toBe('Written in the second tab.')
    expect(proseMirror().getAttribute('contenteditable')).toBe('false')
    type(' And more.') // commands still reach a read-only view; their change must not be saved
    editorVm().flush()
    await settle(100)
    expect(saves).toHaveLength(1)
    expect(proseMirror().textContent).toContain('Written in the second tab.')

    const loadsBefore = loads
    const reload = [...document.querySelectorAll('[data-testid="tab-conflict"] button')].find((b) => b.textContent?.includes('Reload')) as HTMLButtonElement
    reload.click()
    await settle(200)
    expect(loads).toBe(loadsBefore + 1)
    expect(document.querySelector('[data-testid="tab-conflict"]')).toBeNull()
    expect(proseMirror().getAttribute('contenteditable')).toBe('true')
    expect(proseMirror().textContent).toBe('')
    type('Saved this time.')
    editorVm().flush()
    await settle(200)
    expect(saves).toHaveLength(2)
    expect(await storedBlocks(story.id)).toBe(1)
  })

  it('a finished story is read-only: no toolbar, not editable, marked in the status bar', async () => {
    const story = await createStory('local', 'Done')
    await saveStoryMeta('local', story.id, { status: 'finished' })
    await open(story.id)
    expect(proseMirror().getAttribute('contenteditable')).toBe('false')
    expect(document.querySelector('[role="toolbar"]')).toBeNull()
    expect(text()).toContain('Finished — read-only')
    expect(text()).not.toContain('Start writing…')
  })

  it('a chapter that cannot be loaded says so', async () => {
    const story = await createStory('local', 'Broken')
    const failing: EditorStories = {
      ...pageStories,
      fetchChapterDoc: async () => {
        throw new Error('unreadable')
      },
    }
    await open(story.id, failing)
    expect(text()).toContain('Could not load this chapter.')
  })

  it('lists chapters with word counts and adds one, which opens', async () => {
    const story = await createStory('local', 'Two')
    await open(story.id)
    const add = document.querySelector('button[aria-label="Add chapter"]') as HTMLButtonElement
    add.click()
    await settle(200)
    const rows = [...document.querySelectorAll('.qv-chapter-rail .v-list-item')]
    expect(rows).toHaveLength(2)
    expect(rows[1].textContent).toContain('New Chapter')
    expect(rows[1].textContent).toContain('0 words')
    expect(rows[1].classList.contains('v-list-item--active')).toBe(true)
  })

  it('a chapter switch waits for a slow save with the editor read-only, and saves what the editor emits meanwhile', async () => {
    const story = await createStory('local', 'Slow')
    await addSegment('local', story.id)
    let release: () => void = () => undefined
    const held = new Promise<void>((resolve) => (release = resolve))
    let calls = 0
    const slow: EditorStories = {
      ...pageStories,
      saveChapterEdit: async (...args: Parameters<typeof pageStories.saveChapterEdit>) => {
        if (++calls === 1) await held
        return pageStories.saveChapterEdit(...args)
      },
    }
    await open(story.id, slow)
    type('First words. ')
    editorVm().flush()
    await settle()
    const rows = [...document.querySelectorAll('.qv-chapter-rail .v-list-item')] as HTMLElement[]
    rows[1].click()
    await settle()
    expect(proseMirror().getAttribute('contenteditable')).toBe('false')
    // A change still waiting in the editor's debounce when the upload answers.
    type('Then more.')
    await settle()
    release()
    await settle(200)
    expect(rows[1].classList.contains('v-list-item--active')).toBe(true)
    rows[0].click()
    await settle(200)
    expect(proseMirror().textContent).toBe('First words. Then more.')
  })

  it.each([
    ['a change still waiting in the editor', 'pending'],
    ['its save still running', 'running'],
    ['its save failed', 'failed'],
  ] as const)('a switch away from a chapter with %s: the same editor, no undo into it, and its words saved into it alone', async (_name, when) => {
    const story = await createStory('local', 'Two chapters')
    await addSegment('local', story.id)
    const ids = (await fetchStory('local', story.id)).segments!.map((s) => s.id)
    let release: () => void = () => undefined
    const held = new Promise<void>((resolve) => (release = resolve))
    const saves: Array<{ segment: string; edit: string }> = []
    const stories: EditorStories = {
      ...pageStories,
      saveChapterEdit: async (...args: Parameters<typeof pageStories.saveChapterEdit>) => {
        const blocks = await Promise.all(args[3].changed.map((b) => pageStories.openStoredContent(b.content, null)))
        saves.push({ segment: args[2], edit: JSON.stringify(blocks) })
        if (saves.length === 1 && when === 'running') await held
        if (saves.length === 1 && when === 'failed') throw new Error('disk full')
        return pageStories.saveChapterEdit(...args)
      },
    }
    await open(story.id, stories)
    let view: EditorView | null = null
    editorVm().runCommand((_s, _d, v) => ((view = v!), true))
    type('Alpha words here.')
    if (when !== 'pending') editorVm().flush()
    await settle()
    if (when === 'failed') expect(text()).toContain('Save failed')
    const rows = [...document.querySelectorAll('.qv-chapter-rail .v-list-item')] as HTMLElement[]
    rows[1].click()
    await settle()
    release()
    await settle(200)
    expect(rows[1].classList.contains('v-list-item--active')).toBe(true)
    expect(proseMirror().textContent).toBe('')
    let sameView = false
    let undone = true
    editorVm().runCommand((state, dispatch, v) => ((sameView = v === view), (undone = undo(state, dispatch)), true))
    expect(sameView).toBe(true)
    expect(undone).toBe(false)
    type('Beta words there.')
    editorVm().flush()
    await settle(200)
    expect(saves.filter((s) => s.segment === ids[1]).some((s) => s.edit.includes('Beta words'))).toBe(true)
    for (const save of saves) {
      expect(save.edit.includes('Alpha words')).toBe(save.segment === ids[0])
      expect(save.edit.includes('Beta words')).toBe(save.segment === ids[1])
    }
    rows[0].click()
    await settle(200)
    if (when !== 'failed') expect(proseMirror().textContent).toBe('Alpha words here.')
  })

  it.each([
    ['another chapter is chosen in the rail', KEPT_OPEN_SWITCH, async (): Promise<void> => ([...document.querySelectorAll('.qv-chapter-rail .v-list-item')][1] as HTMLElement).click()],
    ['the writer goes back to My Stories', KEPT_OPEN_LEAVE, async (): Promise<void> => void (await router.push('/stories'))],
  ] as const)('while the open chapter cannot be saved and %s, it stays open with its text and says why; once saving works it goes', async (_name, message, go) => {
    const story = await createStory('local', 'Full disk')
    await addSegment('local', story.id)
    const first = (await fetchStory('local', story.id)).segments![0].id
    let failing = true
    const stories: EditorStories = {
      ...pageStories,
      saveChapterEdit: async (...args: Parameters<typeof pageStories.saveChapterEdit>) => {
        if (failing) throw new Error('QuotaExceededError: the storage is full')
        return pageStories.saveChapterEdit(...args)
      },
    }
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await open(story.id, stories)
    type('Words the disk would not take.')
    editorVm().flush()
    await settle()
    expect(text()).toContain('Save failed')
    await go()
    await settle(100)
    expect(document.querySelector('[data-testid="kept-open"]')?.textContent).toContain(message)
    expect(router.currentRoute.value.path).toBe(`/stories/${story.id}`)
    expect(proseMirror().textContent).toBe('Words the disk would not take.')
    expect(proseMirror().getAttribute('contenteditable')).toBe('true')
    expect(text()).toContain('Save failed')
    failing = false
    await go()
    await settle(200)
    expect(document.querySelector('[data-testid="kept-open"]')).toBeNull()
    const stored = await fetchChapterDoc('local', story.id, first)
    const texts = await Promise.all(stored!.blocks.map((b) => pageStories.openStoredContent(b.content, null)))
    expect(JSON.stringify(texts)).toContain('Words the disk would not take.')
    errors.mockRestore()
  })
})
