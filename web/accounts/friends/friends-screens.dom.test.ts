// The friend search and the friends screen over stand-in requests.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { VApp } from 'vuetify/components/VApp'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { resetSharedState } from '../../shell/shared-state'
import { useUserState, type Profile } from '../../shell/index'

const api = vi.hoisted(() => ({
  fetchProfile: vi.fn(),
  searchProfiles: vi.fn(),
  sendFriendRequest: vi.fn(),
  confirmFriend: vi.fn(),
  fetchNotifications: vi.fn(),
  dismissNotification: vi.fn(),
}))
vi.mock('../requests', async (original) => ({ ...(await original<typeof import('../requests')>()), fetchProfile: api.fetchProfile }))
vi.mock('../profiles/profile-requests', async (original) => ({
  ...(await original<typeof import('../profiles/profile-requests')>()),
  searchProfiles: api.searchProfiles,
  sendFriendRequest: api.sendFriendRequest,
  confirmFriend: api.confirmFriend,
}))
vi.mock('../notifications/notification-requests', async (original) => ({
  ...(await original<typeof import('../notifications/notification-requests')>()),
  fetchNotifications: api.fetchNotifications,
  dismissNotification: api.dismissNotification,
}))

import FindFriendsScreen from './FindFriendsScreen.vue'
import FriendsScreen from './FriendsScreen.vue'

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  resetSharedState()
  for (const fn of Object.values(api)) fn.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function show(component: Component, at: string, own: Profile): Promise<void> {
  const user = useUserState()
  user.uid = 'me'
  user.profile = own
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:userid/friends', component }, { path: '/:p(.*)*', component }] })
  await router.push(at)
  const options = widgetMount()
  wrapper = mount(defineComponent({ render: () => h(VApp, () => h(component)) }), { ...options, global: { ...options.global, plugins: [...options.global.plugins, router] } })
  await settle(50)
}

const text = () => document.body.textContent ?? ''
const buttons = (root: ParentNode = document) => [...root.querySelectorAll('button')] as HTMLButtonElement[]
const button = (label: string, root: ParentNode = document) => buttons(root).find((b) => b.textContent?.trim() === label)!

describe('FindFriendsScreen', () => {
  async function search(query: string): Promise<void> {
    const input = document.querySelector('.qv-find-friends input') as HTMLInputElement
    input.value = query
    input.dispatchEvent(new Event('input'))
    await settle(0)
    button('Search').click()
    await settle(30)
  }

  it('an empty search asks nothing and finds no one; before any search nothing is said', async () => {
    await show(FindFriendsScreen, '/find-friends', { friends: [] })
    expect(text()).not.toContain('No matching users found.')
    await search('')
    expect(api.searchProfiles).not.toHaveBeenCalled()
    expect(text()).toContain('No matching users found.')
  })

  it('lists others only, with "Friends" for a friend and "Request Sent" once asked', async () => {
    api.searchProfiles.mockResolvedValue([
      { uid: 'me', display_name: 'Wren Me' },
      { uid: 'u2', display_name: 'Wren Two' },
      { uid: 'u3', display_name: 'Wren Three' },
    ])
    api.sendFriendRequest.mockResolvedValue(undefined)
    await show(FindFriendsScreen, '/find-friends', { friends: ['u2'] })
    await search('Wren')
    expect(api.searchProfiles).toHaveBeenCalledWith('Wren')
    const rows = [...document.querySelectorAll('.qv-search-results .v-list-item')]
    expect(rows.map((r) => r.textContent?.trim())).toEqual(['Wren TwoFriends', 'Wren ThreeAdd Friend'])
    button('Add Friend', rows[1]).click()
    await settle(20)
    expect(api.sendFriendRequest).toHaveBeenCalledWith('me', 'u3')
    expect(button('Request Sent', rows[1]).disabled).toBe(true)
  })
})

describe('FriendsScreen', () => {
  const profiles: Record<string, Profile> = { me: { display_name: 'Me', friends: ['u2'] }, u2: { display_name: 'Ash' }, u4: { display_name: 'Bryn' } }

  it('on the own screen: requests with their message, acceptances, and the friends; accept and decline', async () => {
    api.fetchProfile.mockImplementation(async (uid: string) => {
      if (!profiles[uid]) throw new Error('404')
      return profiles[uid]
    })
    api.fetchNotifications.mockResolvedValue([
      { id: 'r1', type: 'friend-request', request_id: 'u4', message: 'Hello there' },
      { id: 'r2', type: 'friend-request', request_id: 'gone' },
      { id: 'a1', type: 'friend-accepted', friend_id: 'u2' },
      { id: 'c1', type: 'new-comment', author_uid: 'u2' },
    ])
    api.confirmFriend.mockImplementation(async () => void (profiles.me = { ...profiles.me, friends: ['u2', 'u4'] }))
    api.dismissNotification.mockResolvedValue(undefined)
    await show(FriendsScreen, '/me/friends', profiles.me)
    expect(text()).toContain('My Friends')
    const requests = () => [...document.querySelectorAll('.qv-friend-requests .v-list-item')]
    expect(requests().map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['BrynHello thereAcceptDecline', 'goneAcceptDecline'])
    expect(document.querySelector('.qv-friend-notices')?.textContent).toContain('Ash accepted your friend request')
    const friends = () => [...document.querySelectorAll('.qv-friend-list a')].map((a) => a.textContent)
    expect(friends()).toEqual(['Ash'])

    button('Accept', requests()[0]).click()
    await settle(30)
    expect(api.confirmFriend).toHaveBeenCalledWith('me', 'r1')
    expect(friends()).toEqual(['Ash', 'Bryn'])
    button('Decline', requests()[0]).click()
    await settle(30)
    expect(api.dismissNotification).toHaveBeenCalledWith('me', 'r2')
    expect(document.querySelector('.qv-friend-requests')).toBeNull()
  })

  it("another writer's screen: titled Friends, no requests asked for; no friends says so, a failed load says nothing", async () => {
    api.fetchProfile.mockResolvedValueOnce({ display_name: 'Ash', friends: [] })
    await show(FriendsScreen, '/u2/friends', { friends: [] })
    expect(document.querySelector('.v-card-title')?.textContent).toBe('Friends')
    expect(api.fetchNotifications).not.toHaveBeenCalled()
    expect(text()).toContain('No friends yet.')
    wrapper?.unmount()
    document.body.innerHTML = ''
    api.fetchProfile.mockReset()
    api.fetchProfile.mockImplementation(async (uid: string) => (uid === 'u2' ? { friends: ['gone'] } : Promise.reject(new Error('404'))))
    await show(FriendsScreen, '/u2/friends', { friends: [] })
    expect(text()).not.toContain('No friends yet.')
  })
})
