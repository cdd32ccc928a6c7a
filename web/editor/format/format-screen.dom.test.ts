// The format controls, the status menu and focus mode on the editor screen of a device
// story (the page's story interface over the browser store in the test page's storage).
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { RouterView, createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createVuetify } from 'vuetify'
import { createStory, deleteStory, fetchStory, listStories, saveStoryMeta } from '../../storage/index'
import { resetSharedState, useSharedState } from '../../shell/index'
import EditorScreen from '../screen/EditorScreen.vue'
import { ZOOM_KEY } from './zoom'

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

async function settle(ms = 60): Promise<void> {
  await flushPromises()
  await new Promise((r) => setTimeout(r, ms))
  await flushPromises()
}

async function open(storyId: string): Promise<void> {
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
    global: { plugins: [createVuetify({ theme: { defaultTheme: 'dark' } }), router], stubs: { transition: false } },
  })
  await settle()
}

async function reopen(storyId: string): Promise<void> {
  wrapper!.unmount()
  wrapper = null
  await settle()
  await open(storyId)
}

const button = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement | null
const sheet = () => document.querySelector('[data-testid="manuscript-sheet"]') as HTMLElement
const sheetVar = (name: string) => sheet().style.getPropertyValue(name)
const byText = (selector: string, text: string) => [...document.querySelectorAll(selector)].find((e) => e.textContent?.trim() === text) as HTMLElement | undefined

async function click(el: Element | null | undefined): Promise<void> {
  if (!el) throw new Error('nothing to click')
  ;(el as HTMLElement).click()
  await settle()
}

function key(init: KeyboardEventInit): void {
  window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
}

async function typeInto(input: HTMLInputElement, value: string): Promise<void> {
  input.value = value
  input.dispatchEvent(new Event('input', { bubbles: true }))
  input.dispatchEvent(new Event('change', { bubbles: true }))
  await settle()
}

describe('format controls on the editor screen', () => {
  it('paragraph style and page size change the sheet and come back after reopening; the zoom by keys, wheel and menu stays on the device', async () => {
    const story = await createStory('local', 'Sheet')
    await open(story.id)
    await click(button('Paragraph style'))
    await click(byText('.v-chip', 'Manuscript'))
    expect(byText('.v-chip', 'Manuscript')!.className).toContain('v-chip--variant-flat')
    await click(byText('button', 'Save'))
    expect([sheetVar('--qv-para-line'), sheetVar('--qv-para-space'), sheetVar('--qv-para-align')]).toEqual(['2.4', '0', 'left'])

    await click(button('Page size'))
    await click(document.querySelector('[data-testid="page-size-a5"]'))
    expect(sheetVar('--qv-page-width')).toBe('148mm')
    expect(await fetchStory('local', story.id)).toMatchObject({ page_size: 'a5', paragraph_style: { line_spacing: 'double', align: 'left' } })

    const zoom = () => document.querySelector('[data-testid="zoom"]')!.textContent!.trim()
    key({ key: '=', ctrlKey: true })
    key({ key: '+', ctrlKey: true })
    await settle()
    expect([zoom(), localStorage.getItem(ZOOM_KEY), sheet().style.zoom]).toEqual(['120%', '1.2', '1.2'])
    const wheel = new WheelEvent('wheel', { deltaY: 40, bubbles: true, cancelable: true })
    Object.defineProperty(wheel, 'ctrlKey', { value: true }) // happy-dom leaves modifiers off wheel events
    sheet().dispatchEvent(wheel)
    await settle()
    expect([zoom(), wheel.defaultPrevented]).toEqual(['110%', true])
    await click(document.querySelector('[data-testid="zoom"]'))
    await click(byText('.v-list-item', '75%'))
    expect(zoom()).toBe('75%')

    await reopen(story.id)
    expect([sheetVar('--qv-page-width'), sheetVar('--qv-para-line'), zoom()]).toEqual(['148mm', '2.4', '75%'])
    key({ key: '0', ctrlKey: true })
    await settle()
    expect(zoom()).toBe('100%')
    localStorage.setItem(ZOOM_KEY, 'wide')
    await reopen(story.id)
    expect(zoom()).toBe('100%')
  })

  it('a word goal of 1234.7 is stored as 1234; clearing it stores 0 and the goal leaves the button', async () => {
    const story = await createStory('local', 'Goal')
    await open(story.id)
    const count = () => document.querySelector('[data-testid="word-count"]')!.textContent!.trim()
    expect(count()).toBe('0 words')
    await click(document.querySelector('[data-testid="word-count"]'))
    const field = () => document.querySelector('.v-overlay-container input[type="number"]') as HTMLInputElement
    await typeInto(field(), '1234.7')
    expect((await fetchStory('local', story.id)).target_wordcount).toBe(1234)
    expect(count()).toBe('0 / 1,234 words')
    await typeInto(field(), '')
    expect((await fetchStory('local', story.id)).target_wordcount).toBe(0)
    expect(count()).toBe('0 words')
  })

  it('a finished story: paragraph style and the goal field disabled; status and page size still change', async () => {
    const story = await createStory('local', 'Done')
    await saveStoryMeta('local', story.id, { status: 'finished' })
    await open(story.id)
    expect(button('Paragraph style')!.disabled).toBe(true)
    await click(document.querySelector('[data-testid="word-count"]'))
    expect((document.querySelector('.v-overlay-container input[type="number"]') as HTMLInputElement).disabled).toBe(true)
    await click(button('Page size'))
    await click(document.querySelector('[data-testid="page-size-legal"]'))
    expect((await fetchStory('local', story.id)).page_size).toBe('legal')
    await click(button('Status'))
    await click(document.querySelector('[data-testid="status-drafting"]'))
    expect(document.body.textContent).not.toContain('Return to drafting?')
    expect((await fetchStory('local', story.id)).status).toBe('drafting')
    expect(button('Paragraph style')!.disabled).toBe(false)
  })

  it('going back to drafting from editing asks first; "Cancel" keeps the status, "Confirm" changes it', async () => {
    const story = await createStory('local', 'Asks')
    await saveStoryMeta('local', story.id, { status: 'editing' })
    await open(story.id)
    for (const [answer, status] of [['Cancel', 'editing'], ['Confirm', 'drafting']]) {
      await click(button('Status'))
      await click(document.querySelector('[data-testid="status-drafting"]'))
      expect(document.body.textContent).toContain("New edits won't keep history while drafting. Existing history is kept.")
      await click(byText('button', answer))
      expect((await fetchStory('local', story.id)).status).toBe(status)
    }
    await click(button('Status'))
    expect((document.querySelector('[data-testid="status-reviewing"]') as HTMLElement).className).toContain('v-list-item--disabled')
  })
})

describe('focus mode on the editor screen', () => {
  it('hides the bars and the rail where fullscreen is missing, shows the overlay; Esc ends it', async () => {
    const story = await createStory('local', 'Focus')
    await open(story.id)
    const focusMode = useSharedState('focus-mode', () => false)
    await click(button('Focus'))
    expect(focusMode.value).toBe(true)
    expect([button('Back to My Stories'), document.querySelector('.qv-editor-status-bar'), document.querySelector('.qv-chapter-rail')]).toEqual([null, null, null])
    expect(button('Exit focus mode')!.title).toBe('Exit focus mode (Esc)')
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await settle()
    expect(focusMode.value).toBe(false)
    expect(button('Back to My Stories')).not.toBeNull()
    expect(document.querySelector('.qv-editor-status-bar')).not.toBeNull()
  })

  it('leaving fullscreen by any means, the exit button or the screen ends focus mode', async () => {
    const story = await createStory('local', 'Leave')
    await open(story.id)
    const focusMode = useSharedState('focus-mode', () => false)
    await click(button('Focus'))
    document.dispatchEvent(new Event('fullscreenchange'))
    await settle()
    expect(focusMode.value).toBe(false)
    await click(button('Focus'))
    await click(button('Exit focus mode'))
    expect(focusMode.value).toBe(false)
    await click(button('Focus'))
    await router.push('/stories')
    await settle()
    expect([focusMode.value, useSharedState('immersive-editor', () => false).value]).toEqual([false, false])
  })
})
