// The profile screen's friendship button and sections, and the profile editor's saves, over
// stand-in requests.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { VApp } from 'vuetify/components/VApp'
import { settle, widgetMount } from '../../shell/testing/widgets'
import { useUserState, type Profile } from '../../shell/index'

const api = vi.hoisted(() => ({ fetchProfile: vi.fn(), sendFriendRequest: vi.fn(), saveProfile: vi.fn(), uploadProfileImage: vi.fn() }))
vi.mock('../requests', async (original) => ({ ...(await original<typeof import('../requests')>()), fetchProfile: api.fetchProfile }))
vi.mock('./profile-requests', async (original) => ({
  ...(await original<typeof import('./profile-requests')>()),
  sendFriendRequest: api.sendFriendRequest,
  saveProfile: api.saveProfile,
  uploadProfileImage: api.uploadProfileImage,
}))

import ProfileScreen from './ProfileScreen.vue'
import ProfileEditor from './ProfileEditor.vue'

let wrapper: VueWrapper | null = null
beforeEach(() => {
  setActivePinia(createPinia())
  for (const fn of Object.values(api)) fn.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function show(component: Component, at: string, own: Profile): Promise<Router> {
  const user = useUserState()
  user.uid = 'me'
  user.profile = own
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:userid/profile', component }, { path: '/:p(.*)*', component }] })
  await router.push(at)
  const options = widgetMount()
  wrapper = mount(defineComponent({ render: () => h(VApp, () => h(component)) }), {
    ...options,
    global: { ...options.global, plugins: [...options.global.plugins, router], stubs: { ...options.global.stubs, RouterView: true } },
  })
  await settle(50)
  return router
}

const text = () => document.body.textContent ?? ''
const cardButtons = () => [...document.querySelectorAll('.qv-profile-card button')] as HTMLButtonElement[]

describe('ProfileScreen', () => {
  // [whose profile, the writer's friends, the button shown, disabled]
  it.each([
    ['me', [], 'Edit profile', false],
    ['u2', ['u2'], 'Friends', true],
    ['u3', ['u2'], 'Add Friend', false],
  ])('on the profile of %s with friends %o shows %s', async (uid, friends, label, disabled) => {
    api.fetchProfile.mockResolvedValue({ display_name: 'Ash', description: 'Bio text', genres: [], friends: ['a', 'b'] })
    await show(ProfileScreen, `/${uid}/profile`, { display_name: 'Me', friends })
    expect(api.fetchProfile).toHaveBeenCalledWith(uid)
    const [button] = cardButtons()
    expect(button.getAttribute('aria-label') ?? button.textContent?.trim()).toBe(label)
    expect(button.disabled).toBe(disabled)
    expect(text()).toContain('No genres listed yet.')
    expect(text()).toContain('2 Friends')
    expect(text()).toContain('Bio text')
  })

  it('"Add Friend" is disabled while it runs, stays after a failure and becomes "Request Sent"', async () => {
    api.fetchProfile.mockResolvedValue({ display_name: 'Ash', genres: ['Gothic'] })
    let fail: (e: unknown) => void = () => undefined
    api.sendFriendRequest.mockReturnValueOnce(new Promise((_ok, no) => (fail = no))).mockResolvedValueOnce(undefined)
    await show(ProfileScreen, '/u3/profile', { display_name: 'Me' })
    expect(text()).toContain('Gothic')
    cardButtons()[0].click()
    await settle(0)
    expect(cardButtons()[0].disabled).toBe(true)
    fail({ statusCode: 500 })
    await settle(20)
    expect(cardButtons()[0].textContent?.trim()).toBe('Add Friend')
    expect(cardButtons()[0].disabled).toBe(false)
    cardButtons()[0].click()
    await settle(20)
    expect(api.sendFriendRequest).toHaveBeenLastCalledWith('me', 'u3')
    expect(cardButtons()[0].textContent?.trim()).toBe('Request Sent')
    expect(cardButtons()[0].disabled).toBe(true)
  })
})

describe('ProfileEditor', () => {
  const field = (label: string) => {
    const el = [...document.querySelectorAll('label[for]')].find((l) => l.textContent?.trim() === label)
    return document.getElementById(el?.getAttribute('for') ?? '') as HTMLInputElement
  }
  async function change(label: string, value: string): Promise<void> {
    const input = field(label)
    input.value = value
    input.dispatchEvent(new Event('input'))
    input.dispatchEvent(new Event('change', { bubbles: true }))
    await settle(10)
  }

  it('saves a valid name and empties the field; a name over 50 characters is not saved', async () => {
    api.saveProfile.mockImplementation(async (_uid: string, patch: Profile) => patch)
    await show(ProfileEditor, '/update-profile', { display_name: 'Me' })
    await change('Display Name', 'x'.repeat(51))
    expect(api.saveProfile).not.toHaveBeenCalled()
    await change('Display Name', 'Wren')
    expect(api.saveProfile).toHaveBeenCalledWith('me', { display_name: 'Wren' })
    expect(field('Display Name').value).toBe('')
    expect(useUserState().profile?.display_name).toBe('Wren')
    expect(document.querySelector('.qv-profile-editor-name')?.textContent).toBe('Wren')
  })

  it('clearing every contact field saves an empty contact record; removing a genre chip saves the rest', async () => {
    api.saveProfile.mockImplementation(async (_uid: string, patch: Profile) => patch)
    await show(ProfileEditor, '/update-profile', { display_name: 'Me', genres: ['Gothic', 'Noir'], contact: { author: 'W. H.', phone: '123' } })
    expect(field('Author name (as printed)').value).toBe('W. H.')
    await change('Author name (as printed)', '  ')
    expect(api.saveProfile).toHaveBeenLastCalledWith('me', { contact: { phone: '123' } })
    await change('Phone', '')
    expect(api.saveProfile).toHaveBeenLastCalledWith('me', { contact: {} })

    ;(document.querySelector('.v-combobox .v-chip .v-chip__close') as HTMLElement).click()
    await settle(20)
    expect(api.saveProfile).toHaveBeenLastCalledWith('me', { genres: ['Noir'] })
  })

  it('shows the default page size for an unknown one', async () => {
    await show(ProfileEditor, '/update-profile', { display_name: 'Me', default_page_size: 'quarto' })
    expect(document.querySelector('.v-select')?.textContent).toContain('Letter')
  })
})
