import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineAsyncComponent, defineComponent, h, Suspense, inject } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { FIRST_RENDER, START_MARKS, startApp, type StartupPlugin } from './startup'
import { readRuntimeConfig } from './runtime-config'
import { handOverFromSplash } from './plugins/desktop'
import { prefetchComponents, prefetchScreen } from './plugins/layout-prefetch'
import { createAppRouter } from './router'
import { loadScreenCode, notFoundScreen, SCREENS } from './screens'
import { LOAD_FAILED, NOT_CONFIGURED, authPlugin, onIdentity, type UserStateLike } from './plugins/auth'

function page() {
  document.body.innerHTML = '<div id="app"></div><div id="qv-boot"></div>'
}

function setup(screen: () => Promise<unknown>) {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: screen as never }] })
  const Root = defineComponent({
    setup() {
      const rendered = inject(FIRST_RENDER, () => undefined)
      return () => h(Suspense, { onResolve: rendered }, { default: () => h(RouterView) })
    },
  })
  return { router, Root }
}

const config = readRuntimeConfig({})
const log: string[] = []
const step = (name: string, ms = 0): StartupPlugin => async ({ app, router, onAppMounted }) => {
  if (name === 'router') app.use(router)
  await new Promise((resolve) => setTimeout(resolve, ms))
  log.push(`setup ${name}`)
  onAppMounted(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms))
    log.push(`mounted ${name}`)
  })
}

beforeEach(() => {
  page()
  log.length = 0
})
afterEach(() => vi.restoreAllMocks())

describe('startApp', () => {
  it('awaits each set-up in order, mounts, then runs the mount handlers one after another', async () => {
    const { router, Root } = setup(async () => defineComponent({ render: () => h('p', 'landing') }))
    await startApp({ root: Root, router, config, plugins: [step('router', 5), step('slow', 20), step('fast')] })
    expect(log).toEqual(['setup router', 'setup slow', 'setup fast', 'mounted router', 'mounted slow', 'mounted fast'])
    expect(document.querySelector('#app')?.textContent).toBe('landing')
  })

  it('removes the boot element only when the lazy first screen has rendered', async () => {
    let release: () => void = () => undefined
    const held = new Promise<void>((resolve) => (release = resolve))
    const Slow = defineAsyncComponent(async () => {
      await held
      return defineComponent({ render: () => h('p', 'ready') })
    })
    const { router, Root } = setup(async () => defineComponent({ render: () => h(Slow) }))
    let rendered = false
    const watchRender: StartupPlugin = ({ firstRendered }) => void firstRendered.then(() => (rendered = true))
    await startApp({ root: Root, router, config, plugins: [step('router'), watchRender] })
    expect(document.getElementById('qv-boot')).not.toBeNull()
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(rendered).toBe(false)
    release()
    await new Promise((resolve) => setTimeout(resolve, 10))
    expect(rendered).toBe(true)
    expect(document.getElementById('qv-boot')).toBeNull()
    expect(document.querySelector('#app')?.textContent).toBe('ready')
  })

  it.each([
    { start: 'a lazy first screen', fails: false, marks: ['entry', 'plugins', 'route', 'mounted', 'rendered'] },
    { start: 'a failing set-up', fails: true, marks: ['entry'] },
  ])('marks its steps for the start-up benchmark, each once and in order: $start', async ({ fails, marks }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    performance.clearMarks()
    const Lazy = defineAsyncComponent(async () => defineComponent({ render: () => h('p', 'ready') }))
    const { router, Root } = setup(async () => defineComponent({ render: () => h(Lazy) }))
    const broken: StartupPlugin = () => Promise.reject(new Error('widgets missing'))
    await startApp({ root: Root, router, config, plugins: fails ? [step('router'), broken] : [step('router')] })
    await new Promise((resolve) => setTimeout(resolve, 10))
    const names = new Map<string, string>(Object.entries(START_MARKS).map(([step, name]) => [name, step]))
    const shown = performance.getEntriesByType('mark').filter((m) => names.has(m.name))
    expect(shown.map((m) => names.get(m.name))).toEqual(marks)
    expect(shown.map((m) => m.startTime)).toEqual([...shown.map((m) => m.startTime)].sort((a, b) => a - b))
  })

  it('shows the error page when a set-up fails before the first render', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { router, Root } = setup(async () => defineComponent({ render: () => h('p', 'never') }))
    const broken: StartupPlugin = () => Promise.reject(new Error('widgets missing'))
    expect(await startApp({ root: Root, router, config, plugins: [step('router'), broken, step('after')] })).toBeNull()
    expect(log).toEqual(['setup router'])
    expect(document.getElementById('qv-boot')).toBeNull()
    expect(document.querySelector('[role="alert"]')?.textContent).toContain('widgets missing')
  })
})

describe('desktop hand-over', () => {
  it.each([
    ['browser', false, null, []],
    ['desktop', true, null, ['close_splashscreen', 'update check']],
    ['desktop, hand-over fails', true, 'no splash', ['close_splashscreen', 'update check']],
  ])('%s', async (_name, desktop, failure, expected) => {
    const calls: string[] = []
    await handOverFromSplash({
      isDesktopShell: () => desktop as boolean,
      invoke: async (command) => {
        calls.push(command)
        if (failure) throw new Error(failure as string)
      },
      updateCheckDue: async () => undefined,
      loadUpdater: async () => ({ checkForUpdate: async () => void calls.push('update check') }),
    })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(calls).toEqual(expected)
  })

  it('hands over at once and loads the update check only when it is due', async () => {
    const calls: string[] = []
    let due: () => void = () => undefined
    await handOverFromSplash({
      isDesktopShell: () => true,
      invoke: async (command) => void calls.push(command),
      updateCheckDue: () => new Promise<void>((resolve) => (due = resolve)),
      loadUpdater: async () => {
        calls.push('update module')
        return { checkForUpdate: async () => void calls.push('update check') }
      },
    })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(calls).toEqual(['close_splashscreen'])
    due()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(calls).toEqual(['close_splashscreen', 'update module', 'update check'])
  })
})

describe('layout prefetch', () => {
  it('asks for the named components at once, and a failed load fails nothing', async () => {
    const asked: string[] = []
    const registry = {
      Good: async () => void asked.push('Good'),
      Broken: async () => {
        asked.push('Broken')
        throw new Error('chunk gone')
      },
    }
    prefetchComponents(registry, ['Broken', 'Good', 'Unknown'])
    expect(asked).toEqual(['Broken', 'Good'])
    await new Promise((resolve) => setTimeout(resolve, 0)) // no unhandled rejection
  })

  // The page's own route table, before any navigation: the screen the address names.
  it.each([
    ['/stories', ['stories']],
    ['/stories/s1?local=1', ['stories-storyid']],
    ['/', ['index']],
    ['/no/such/screen', ['not-found']],
  ])('asks for the code of the screen at %s', async (path, names) => {
    const history = createMemoryHistory()
    history.replace(path)
    const pass = async (): Promise<true> => true
    const guards = { protected: pass, login: pass }
    const router = createAppRouter({ screens: SCREENS, notFound: notFoundScreen, guards, history })
    const asked: string[] = []
    prefetchScreen(router, (name) => {
      asked.push(name)
      return Promise.reject(new Error('chunk gone'))
    })
    expect(asked).toEqual(names)
    await new Promise((resolve) => setTimeout(resolve, 0)) // no unhandled rejection
  })

  it("loads My Stories' code without listing the stories", async () => {
    const listing = await import('../shell/library/use-stories')
    const ahead = vi.spyOn(listing, 'listStoriesAhead')
    const page = await loadScreenCode('stories')
    expect((page as { default: unknown }).default).toBeTruthy()
    expect(ahead).not.toHaveBeenCalled()
    expect(loadScreenCode('no-such-screen')).toBeUndefined()
  })
})

describe('sign-in listener', () => {
  function fakeStore(load: () => Promise<void> = async () => undefined) {
    const calls: string[] = []
    const store: UserStateLike = {
      uid: null,
      profile: null,
      load: (user) => {
        calls.push('load ' + user.uid)
        store.uid = user.uid
        return load()
      },
      clear: () => {
        calls.push('clear')
        store.uid = null
        store.profile = null
      },
    }
    return { store, calls, ready: () => calls.push('ready') }
  }

  it('does nothing on a token refresh of the loaded writer', async () => {
    const { store, calls, ready } = fakeStore()
    Object.assign(store, { uid: 'w1', profile: {} })
    await onIdentity({ uid: 'w1' }, store, ready)
    expect(calls).toEqual([])
  })

  it('marks readiness before the profile has arrived', async () => {
    let arrive: () => void = () => undefined
    const { store, calls, ready } = fakeStore(() => new Promise<void>((resolve) => (arrive = resolve)))
    const handled = onIdentity({ uid: 'w1' }, store, ready)
    expect(calls).toEqual(['load w1', 'ready'])
    arrive()
    await handled
  })

  it('clears the store before marking readiness on sign-out', async () => {
    const { store, calls, ready } = fakeStore()
    await onIdentity(null, store, ready)
    expect(calls).toEqual(['clear', 'ready'])
  })

  it('reports a failed load and loads again at the next token call of that writer', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { store, calls, ready } = fakeStore(() => Promise.reject(new Error('offline')))
    await onIdentity({ uid: 'w1' }, store, ready)
    await onIdentity({ uid: 'w1' }, store, ready)
    expect(error).toHaveBeenCalledWith(LOAD_FAILED, expect.any(Error))
    expect(calls.filter((c) => c.startsWith('load'))).toEqual(['load w1', 'load w1'])
  })

  it('without an API key: one warning, readiness at once, no listener', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const storage = await import('../storage/index')
    let readyNow = false
    void storage.authReadyPromise().then(() => (readyNow = true))
    await authPlugin({ config } as never)
    await Promise.resolve()
    expect(warn.mock.calls).toEqual([[NOT_CONFIGURED]])
    expect(readyNow).toBe(true)
    expect(storage.getClientAuth()).toBeNull()
  })
})
