// The feedback screen over stand-in requests: signed out, the report sent from a browser and
// from the desktop, the daily limit keeping the text, replies, and a closed conversation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { VApp } from 'vuetify/components/VApp'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { useUserState } from '../../shell/index'

const api = vi.hoisted(() => ({ sendFeedback: vi.fn(), listFeedback: vi.fn(), fetchFeedback: vi.fn(), commentOnFeedback: vi.fn() }))
vi.mock('./feedback-requests', async (original) => ({ ...(await original<typeof import('./feedback-requests')>()), ...api }))

import FeedbackScreen from './FeedbackScreen.vue'

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  api.listFeedback.mockResolvedValue({ reports: [] })
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
  ;(window as { __QV_CONFIG__?: unknown }).__QV_CONFIG__ = { appVersion: '0.1.3' }
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  delete (window as { __QV_HOST__?: unknown }).__QV_HOST__
  delete (window as { __QV_CONFIG__?: unknown }).__QV_CONFIG__
  vi.restoreAllMocks()
})

async function show(uid: string | null): Promise<void> {
  if (uid) useUserState().uid = uid
  const stub = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: stub }] })
  await router.push('/feedback')
  const options = widgetMount()
  wrapper = mount(defineComponent({ render: () => h(VApp, () => h(FeedbackScreen)) }), {
    ...options,
    global: { ...options.global, plugins: [...options.global.plugins, router] },
  })
  await settle(50)
}

const text = () => document.body.textContent ?? ''
const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement
function field(label: string): HTMLInputElement | HTMLTextAreaElement {
  const el = [...document.querySelectorAll('label[for]')].find((l) => l.textContent?.trim() === label)
  return document.getElementById(el?.getAttribute('for') ?? '') as HTMLInputElement
}
async function type(label: string, value: string): Promise<void> {
  const input = field(label)
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle(0)
}

describe('FeedbackScreen', () => {
  it('asks a signed-out visitor to log in and shows nothing else', async () => {
    await show(null)
    expect(text()).toContain('Sign in to send feedback and see your reports.')
    expect(button('Log In')).toBeTruthy()
    expect(button('Send Feedback')).toBeUndefined()
    expect(api.listFeedback).not.toHaveBeenCalled()
  })

  // [where, host answer, appVersion sent]
  it.each([
    ['a browser', null, 'web 0.1.3'],
    ['the desktop', '2.0.1', 'desktop 2.0.1'],
  ])('from %s sends the trimmed report, thanks with the key and empties the form', async (_where, hostVersion, appVersion) => {
    if (hostVersion) (window as { __QV_HOST__?: unknown }).__QV_HOST__ = { invoke: async (cmd: string) => (cmd === 'plugin:app|version' ? hostVersion : null) }
    api.sendFeedback.mockResolvedValue({ key: 'QV-3' })
    await show('w1')
    expect(text()).toContain('Nothing yet — your reports and their replies will appear here.')
    expect(button('Send Feedback').disabled).toBe(true)
    await type('Title', '  Export  ')
    await type('Details', '   ')
    expect(button('Send Feedback').disabled).toBe(true)
    await type('Details', ' Keep colours \n')
    button('Send Feedback').click()
    await settle(50)
    expect(api.sendFeedback).toHaveBeenCalledWith({ type: 'bug', title: 'Export', body: 'Keep colours', appVersion, platform: expect.any(String) })
    expect(text()).toContain('Thanks — your report is in as QV-3.')
    expect(field('Title').value).toBe('')
    expect(api.listFeedback).toHaveBeenCalledTimes(2)
  })

  it('at the daily limit says so and keeps the typed title and details', async () => {
    api.sendFeedback.mockRejectedValue({ statusCode: 429 })
    await show('w1')
    await type('Title', 'Second')
    await type('Details', 'More')
    button('Send Feedback').click()
    await settle(50)
    expect(text()).toContain("You've reached today's feedback limit — please try again tomorrow.")
    expect([field('Title').value, field('Details').value]).toEqual(['Second', 'More'])
  })

  it('opens a report with its replies; a reply to a closed report says it is closed', async () => {
    api.listFeedback.mockResolvedValue({ reports: [{ key: 'QV-1', title: 'Colours', status: 'in_progress' }] })
    api.fetchFeedback.mockResolvedValue({
      key: 'QV-1',
      title: 'Colours',
      body: 'Line one\nLine two',
      status: 'in_progress',
      duplicate_of: { key: 'QV-0', title: 'Older' },
      comments: [
        { id: 'c1', author: 'quorvel', body: 'On it' },
        { id: 'c2', author: 'you', body: 'Thanks' },
      ],
    })
    api.commentOnFeedback.mockRejectedValue({ statusCode: 409 })
    await show('w1')
    expect(text()).toContain('In progress')
    ;(document.querySelector('.v-expansion-panel-title') as HTMLElement).click()
    await settle(80)
    expect(api.fetchFeedback).toHaveBeenCalledWith('QV-1')
    expect(text()).toContain('Duplicate of QV-0: Older')
    expect([...document.querySelectorAll('.qv-report-comment-author')].map((e) => e.textContent)).toEqual(['Quorvel', 'You'])
    await type('Reply', '  late  ')
    button('Reply').click()
    await settle(50)
    expect(api.commentOnFeedback).toHaveBeenCalledWith('QV-1', 'late')
    expect(text()).toContain('This conversation is closed.')
    expect(field('Reply').value).toBe('  late  ')
  })
})
