// The menu bar signed out and signed in, in a browser and in the desktop shell, and the
// writer's menu with its log-out.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, nextTick } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { VApp } from 'vuetify/components/VApp'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'
import { useUserState } from '../user-state'

const accounts = vi.hoisted(() => ({ logOut: vi.fn(), failureSummary: (e: unknown) => String((e as Error)?.message ?? e) }))
vi.mock('../../accounts/index', () => accounts)

import MenuBar from './MenuBar.vue'

beforeAll(loadLazyWidgets)

let wrapper: VueWrapper | null = null

beforeEach(() => {
  setActivePinia(createPinia())
  accounts.logOut.mockReset()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  delete (window as { __QV_HOST__?: unknown }).__QV_HOST__
})

/** `settled` false: right after the first render, before any later work of the bar. */
async function show(where: 'browser' | 'desktop', uid: string | null, settled = true): Promise<Router> {
  if (where === 'desktop') (window as { __QV_HOST__?: unknown }).__QV_HOST__ = { invoke: () => Promise.resolve('{"ok":true,"value":null}') }
  if (uid) useUserState().uid = uid
  const stub = defineComponent({ render: () => h('div') })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: stub }] })
  await router.push('/stories')
  const options = widgetMount()
  const ProfileImage = defineComponent({ props: { src: String }, render() { return h('img', { 'data-src': this.src ?? '' }) } })
  const NotificationsMenu = defineComponent({ render: () => h('button', { 'aria-label': 'Notifications' }) })
  wrapper = mount(defineComponent({ render: () => h(VApp, () => h(MenuBar)) }), {
    ...options,
    global: { ...options.global, plugins: [...options.global.plugins, router], components: { ProfileImage, NotificationsMenu } },
  })
  await (settled ? settle(50) : nextTick())
  return router
}

const labels = () =>
  [...document.querySelectorAll('header button, header [role="button"]')].map((b) => b.getAttribute('aria-label') || b.textContent?.trim() || '')

describe('MenuBar', () => {
  // [where, signed-in uid, the bar's controls from left to right]
  const TABLE: ['browser' | 'desktop', string | null, string[]][] = [
    ['browser', null, ['Home', 'Download', 'Theme', 'Log In', 'Sign Up']],
    ['desktop', null, ['Home', 'Theme', 'Log In', 'Sign Up']],
    ['browser', 'w1', ['Home', 'Download', 'Theme', 'Notifications', 'Writer menu']],
    ['desktop', 'w1', ['Home', 'Theme', 'Notifications', 'Writer menu']],
  ]

  it.each(TABLE)('%s, signed in as %s', async (where, uid, controls) => {
    await show(where, uid)
    expect(labels().map((l) => (/theme/i.test(l) ? 'Theme' : l))).toEqual(controls)
    const avatar = document.getElementById('user-avatar')
    expect(Boolean(avatar)).toBe(uid !== null)
    if (avatar) expect(avatar.classList.contains('qv-menu-btn')).toBe(true)
  })

  it('has no "Download" in the desktop shell from its first render on', async () => {
    await show('desktop', null, false)
    expect(document.querySelector('header')).not.toBeNull()
    expect(document.querySelector('header')?.textContent).not.toContain('Download')
  })

  it("opens the writer's menu in order and logs out before going home", async () => {
    let signedOut: () => void = () => undefined
    accounts.logOut.mockReturnValue(new Promise<void>((resolve) => (signedOut = resolve)))
    const router = await show('browser', 'w1')
    document.getElementById('user-avatar')!.click()
    await settle(50)
    const items = [...document.querySelectorAll('.v-overlay .v-list-item')]
    expect(items.map((i) => i.textContent?.trim())).toEqual(['Profile', 'My Stories', 'Shared with Me', 'Friends', 'Find Friends', 'Feedback', 'Log Out'])
    ;(items[0] as HTMLElement).click()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/w1/profile')

    document.getElementById('user-avatar')!.click()
    await settle(50)
    ;([...document.querySelectorAll('.v-overlay .v-list-item')].at(-1) as HTMLElement).click()
    await settle()
    expect(accounts.logOut).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.fullPath).toBe('/w1/profile')
    signedOut()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/')
  })

  it('goes home even when signing out fails, with the failure on the console', async () => {
    accounts.logOut.mockRejectedValue(new Error('network'))
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const router = await show('browser', 'w1')
    document.getElementById('user-avatar')!.click()
    await settle(50)
    ;([...document.querySelectorAll('.v-overlay .v-list-item')].at(-1) as HTMLElement).click()
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/')
    expect(errors).toHaveBeenCalledWith('Log out failed', 'network')
    errors.mockRestore()
  })
})
