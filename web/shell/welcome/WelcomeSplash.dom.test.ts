import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import WelcomeSplash from './WelcomeSplash.vue'
import { resetSharedState, useSharedState } from '../shared-state'

let readiness: { at: number; uid: string | null } = { at: 0, uid: null }
vi.mock('../sign-in', () => ({
  signedInUidWhenReady: () => new Promise((resolve) => setTimeout(() => resolve(readiness.uid), readiness.at)),
}))

const Screen = defineComponent({ render: () => h('div') })

async function start(path: string): Promise<{ router: Router; overlay: () => HTMLElement | null }> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Screen },
      { path: '/stories', component: Screen },
      { path: '/stories/:id', component: Screen },
    ],
  })
  await router.push(path)
  const host = document.body.appendChild(document.createElement('div'))
  const wrapper = mount(WelcomeSplash, { global: { plugins: [router] }, attachTo: host })
  const overlay = () => {
    const found = wrapper.find('[data-testid="welcome-splash"]')
    return found.exists() ? (found.element as HTMLElement) : null
  }
  return { router, overlay }
}

const active = () => useSharedState('welcome-splash-active', () => false).value
const at = (ms: number) => vi.advanceTimersByTimeAsync(ms)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
  resetSharedState()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('WelcomeSplash', () => {
  it('shows a guest at least 800 ms, fades for 1 s and leaves the route on "/"', async () => {
    readiness = { at: 100, uid: null }
    const { router, overlay } = await start('/')
    expect(active()).toBe(true)
    await at(799)
    expect(overlay()?.classList.contains('qv-welcome--fading')).toBe(false)
    await at(1)
    expect(overlay()?.classList.contains('qv-welcome--fading')).toBe(true)
    await at(999)
    expect(overlay()).not.toBeNull()
    expect(active()).toBe(true)
    await at(1)
    expect(overlay()).toBeNull()
    expect(active()).toBe(false)
    expect(router.currentRoute.value.fullPath).toBe('/')
  })

  it('sends a signed-in writer to the last story while it still covers the window', async () => {
    readiness = { at: 300, uid: 'w1' }
    localStorage.setItem('qv-last-story:w1', 's9')
    const { router, overlay } = await start('/')
    await at(799)
    expect(router.currentRoute.value.fullPath).toBe('/')
    await at(1)
    expect(router.currentRoute.value.fullPath).toBe('/stories/s9')
    expect(overlay()?.classList.contains('qv-welcome--fading')).toBe(true)
    await at(1000)
    expect(overlay()).toBeNull()
  })

  it('starts fading as soon as readiness comes later than 800 ms', async () => {
    readiness = { at: 1500, uid: 'w1' }
    const { router, overlay } = await start('/')
    await at(1499)
    expect(overlay()?.classList.contains('qv-welcome--fading')).toBe(false)
    await at(1)
    expect(router.currentRoute.value.fullPath).toBe('/stories')
    expect(overlay()?.classList.contains('qv-welcome--fading')).toBe(true)
    await at(1000)
    expect(overlay()).toBeNull()
  })

  it('does not show when the page load starts elsewhere', async () => {
    readiness = { at: 0, uid: null }
    const { overlay } = await start('/stories')
    expect(overlay()).toBeNull()
    expect(active()).toBe(false)
  })
})
