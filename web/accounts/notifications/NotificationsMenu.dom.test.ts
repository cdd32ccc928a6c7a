// The notifications menu over stand-in requests: badge, texts newest first, where a row
// leads and what it dismisses, the dismiss button and its failure, and the signal.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { VApp } from 'vuetify/components/VApp'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { resetSharedState } from '../../shell/shared-state'
import { useUserState } from '../../shell/index'
import { resetDisplayNames } from '../profiles/display-names'
import type { Notification } from './notification-requests'

const api = vi.hoisted(() => ({ fetchNotifications: vi.fn(), dismissNotification: vi.fn(), fetchProfile: vi.fn() }))
vi.mock('./notification-requests', async (original) => ({
  ...(await original<typeof import('./notification-requests')>()),
  fetchNotifications: api.fetchNotifications,
  dismissNotification: api.dismissNotification,
}))
vi.mock('../requests', async (original) => ({ ...(await original<typeof import('../requests')>()), fetchProfile: api.fetchProfile }))

import NotificationsMenu from './NotificationsMenu.vue'
import { useNotificationsSignal } from './notification-requests'

const LIST: Notification[] = [
  { id: 'n1', type: 'friend-request', request_id: 'u1', created_at: 10 },
  { id: 'n2', type: 'new-comment', author_uid: 'u2', story_id: 's7', count: 3, created_at: 30 },
  { id: 'n3', type: 'request-feedback', owner_id: 'u2', story_id: 's8', created_at: 20 },
]

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  resetSharedState()
  resetDisplayNames()
  for (const fn of Object.values(api)) fn.mockReset()
  api.fetchNotifications.mockImplementation(async () => LIST.map((n) => ({ ...n })))
  api.dismissNotification.mockResolvedValue(undefined)
  api.fetchProfile.mockImplementation(async (uid: string) => ({ display_name: { u1: 'Wren', u2: 'Ash' }[uid] ?? '' }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function show(): Promise<Router> {
  useUserState().uid = 'me'
  const stub = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: stub }] })
  await router.push('/stories')
  const options = widgetMount()
  wrapper = mount(defineComponent({ render: () => h(VApp, () => h(NotificationsMenu)) }), {
    ...options,
    global: { ...options.global, plugins: [...options.global.plugins, router] },
  })
  await settle(50)
  return router
}

const bell = () => document.querySelector('button[aria-label="Notifications"]') as HTMLElement
const rows = () => [...document.querySelectorAll('.qv-notification')] as HTMLElement[]
async function openMenu(): Promise<void> {
  bell().click()
  await settle(80)
}

describe('NotificationsMenu', () => {
  it('shows the count and the texts newest first; an empty list is all caught up', async () => {
    await show()
    expect(bell().querySelector('.v-badge__badge')?.textContent?.trim()).toBe('3')
    expect(bell().querySelector('.mdi-bell')).not.toBeNull()
    await openMenu()
    expect(rows().map((r) => r.querySelector('.qv-notification-text')?.textContent?.trim())).toEqual([
      'Ash left 3 comments on your story',
      'Ash shared \u201ca story\u201d with you',
      'Wren sent you a friend request',
    ])
    expect(api.fetchProfile.mock.calls.map((c) => c[0]).sort()).toEqual(['u1', 'u2'])

    api.fetchNotifications.mockResolvedValue([])
    useNotificationsSignal().value++
    await settle(50)
    expect(document.body.textContent).toContain("You're all caught up.")
    expect(bell().querySelector('.v-badge__badge')).toBeNull()
    expect(bell().querySelector('.mdi-bell-outline')).not.toBeNull()
  })

  it('a friend request opens the friends screen and stays; another row is dismissed on the way', async () => {
    const router = await show()
    await openMenu()
    rows().find((r) => r.textContent?.includes('friend request'))!.click()
    await settle(50)
    expect(router.currentRoute.value.fullPath).toBe('/me/friends')
    expect(api.dismissNotification).not.toHaveBeenCalled()

    await openMenu()
    rows().find((r) => r.textContent?.includes('comments'))!.click()
    await settle(50)
    expect(router.currentRoute.value.fullPath).toBe('/stories/s7')
    expect(api.dismissNotification).toHaveBeenCalledWith('me', 'n2')
  })

  it('the dismiss button removes the row at once, and a failed dismissal brings it back', async () => {
    const router = await show()
    await openMenu()
    let fail: (e: Error) => void = () => undefined
    api.dismissNotification.mockReturnValue(new Promise((_ok, no) => (fail = no)))
    const first = rows()[0]
    ;(first.querySelector('button[aria-label="Dismiss notification"]') as HTMLElement).click()
    await settle(20)
    expect(rows()).toHaveLength(2)
    expect(router.currentRoute.value.fullPath).toBe('/stories')
    const loads = api.fetchNotifications.mock.calls.length
    fail(new Error('500'))
    await settle(50)
    expect(api.fetchNotifications.mock.calls.length).toBe(loads + 1)
    expect(rows()).toHaveLength(3)
  })
})
