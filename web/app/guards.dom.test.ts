// The route table's guards, route by route, for a signed-in writer, a guest with device
// stories and a visitor without them, through a real router with stub screens.
import { describe, expect, it } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { defineComponent, h } from 'vue'
import { createGuards, type GuardDeps } from './guards'
import { createAppRouter } from './router'
import { ROUTE_TABLE } from './routes'

const stub = (name: string) => async () => defineComponent({ name, render: () => h('div', name) })
const screens = Object.fromEntries(ROUTE_TABLE.map((entry) => [entry.name, stub(entry.name)]))

type Who = 'writer' | 'guest' | 'visitor'

function routerFor(who: Who, deps: Partial<GuardDeps> = {}) {
  const guards = createGuards({
    signedInUid: async () => (who === 'writer' ? 'w1' : null),
    localStoriesEnabled: () => who === 'guest',
    lastStoryPath: (uid) => `/stories/last-of-${uid}`,
    ...deps,
  })
  return createAppRouter({ screens, notFound: stub('not-found'), guards, history: createMemoryHistory() })
}

async function land(who: Who, path: string): Promise<string> {
  const router = routerFor(who)
  await router.push(path)
  return router.currentRoute.value.fullPath
}

// [route name, path visited, where the writer, the guest and the visitor end up]
const TABLE: [string, string, string, string, string][] = [
  ['shared-storyid', '/shared/s1?t=abc', '/shared/s1?t=abc', '/login', '/login'],
  ['stories-storyid', '/stories/s1?local=1', '/stories/s1?local=1', '/stories/s1?local=1', '/login'],
  ['download', '/download', '/download', '/download', '/download'],
  ['feedback', '/feedback', '/feedback', '/feedback', '/feedback'],
  ['find-friends', '/find-friends', '/find-friends', '/login', '/login'],
  ['login', '/login', '/stories/last-of-w1', '/login', '/login'],
  ['reset', '/reset', '/stories/last-of-w1', '/reset', '/reset'],
  ['shared', '/shared', '/shared', '/login', '/login'],
  ['signup', '/signup', '/stories/last-of-w1', '/signup', '/signup'],
  ['stories', '/stories', '/stories', '/stories', '/login'],
  ['update-profile', '/update-profile', '/update-profile', '/login', '/login'],
  ['userid-friends', '/w2/friends', '/w2/friends', '/login', '/login'],
  ['userid-profile', '/w2/profile', '/w2/profile', '/login', '/login'],
  ['index', '/', '/', '/', '/'],
]

describe('route guards', () => {
  it('covers every route of the table, in matching order', () => {
    expect(TABLE.map((row) => row[0])).toEqual(ROUTE_TABLE.map((entry) => entry.name))
  })

  it.each(TABLE)('%s (%s): writer, guest, visitor', async (name, path, writer, guest, visitor) => {
    const router = routerFor('writer')
    expect(router.resolve(path).name).toBe(name)
    expect([await land('writer', path), await land('guest', path), await land('visitor', path)]).toEqual([writer, guest, visitor])
  })

  it('sends a signed-in writer with no remembered story from the sign-in screens to My Stories', async () => {
    const router = routerFor('writer', { lastStoryPath: () => '/stories' })
    await router.push('/signup')
    expect(router.currentRoute.value.fullPath).toBe('/stories')
  })

  it('holds the navigation until sign-in readiness is known', async () => {
    let ready: (uid: string | null) => void = () => undefined
    const readiness = new Promise<string | null>((resolve) => (ready = resolve))
    const router = routerFor('visitor', { signedInUid: () => readiness })
    let done = false
    const navigation = router.push('/shared').then(() => (done = true))
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(done).toBe(false)
    ready(null)
    await navigation
    expect(router.currentRoute.value.fullPath).toBe('/login')
  })

  it('runs the guard again between two stories of the same route', async () => {
    let calls = 0
    const router = routerFor('writer', { signedInUid: async () => (calls++, 'w1') })
    await router.push('/stories/a')
    await router.push('/stories/b')
    expect(calls).toBe(2)
  })

  it('shows the not-found page for a path that matches nothing', async () => {
    const router = routerFor('writer')
    await router.push('/no/such/place')
    expect(router.currentRoute.value.name).toBe('not-found')
  })
})
