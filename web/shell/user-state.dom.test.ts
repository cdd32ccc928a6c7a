import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { setProfileRequests, useUserState, type Profile } from './user-state'
import { useWorkspace } from './workspace'

type Where = 'desktop' | 'browser' | 'browser with device stories'

function place(where: Where): void {
  const win = window as unknown as { __QV_HOST__?: unknown }
  if (where === 'desktop') win.__QV_HOST__ = { invoke: () => Promise.resolve('{"ok":true,"value":null}') }
  else delete win.__QV_HOST__
  if (where === 'browser with device stories') localStorage.setItem('qv-local-stories', '1')
}

function deferred<T>() {
  let resolve: (value: T) => void = () => undefined
  let reject: (reason: unknown) => void = () => undefined
  const promise = new Promise<T>((yes, no) => ((resolve = yes), (reject = no)))
  return { promise, resolve, reject }
}

beforeEach(() => {
  localStorage.clear()
  setActivePinia(createPinia())
})
afterEach(() => place('browser'))

describe('user-state: workspace rules', () => {
  // [where, signed-in uid, hasUser, isGuest, workspaceUid]
  const TABLE: [Where, string | null, boolean, boolean, string | null][] = [
    ['desktop', null, false, true, 'local'],
    ['browser', null, false, false, null],
    ['browser with device stories', null, false, true, 'local'],
    ['desktop', 'w1', true, false, 'w1'],
    ['browser', 'w1', true, false, 'w1'],
    ['browser with device stories', 'w1', true, false, 'w1'],
  ]

  it.each(TABLE)('%s, uid %s', async (where, uid, hasUser, isGuest, workspaceUid) => {
    place(where)
    setProfileRequests({ fetchProfile: async () => ({}), fetchAccount: async () => null })
    const store = useUserState()
    if (uid) await store.load({ uid })
    const workspace = useWorkspace()
    expect([store.hasUser, store.isGuest, store.workspaceUid]).toEqual([hasUser, isGuest, workspaceUid])
    expect([workspace.isGuest.value, workspace.uid.value]).toEqual([isGuest, workspaceUid])
  })
})

describe('user-state: load', () => {
  it('sets the identity at once, then the profile, then the account', async () => {
    const profile = deferred<Profile>()
    const account = deferred<Record<string, unknown> | null>()
    const asked: string[] = []
    setProfileRequests({
      fetchProfile: (uid) => (asked.push('profile ' + uid), profile.promise),
      fetchAccount: (uid) => (asked.push('account ' + uid), account.promise),
    })
    const store = useUserState()
    const loading = store.load({ uid: 'w1', email: 'w@example.com', displayName: 'W' })
    expect([store.uid, store.email, store.displayName, store.profile]).toEqual(['w1', 'w@example.com', 'W', null])
    store.applyProfilePatch({ display_name: 'too early' })
    profile.resolve({ display_name: 'Wren' })
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(store.profile).toEqual({ display_name: 'Wren' })
    account.resolve({})
    await loading
    expect(store.account).toEqual({})
    expect(asked).toEqual(['profile w1', 'account w1'])
  })

  it('does not write a profile or account that arrives after sign-out', async () => {
    const profile = deferred<Profile>()
    setProfileRequests({ fetchProfile: () => profile.promise, fetchAccount: async () => ({ plan: 'free' }) })
    const store = useUserState()
    const loading = store.load({ uid: 'w1' })
    store.clear()
    profile.resolve({ display_name: 'late' })
    await loading
    expect([store.uid, store.profile, store.account]).toEqual([null, null, null])
  })

  it("keeps a second writer's state when the first writer's profile arrives late", async () => {
    const first = deferred<Profile>()
    setProfileRequests({
      fetchProfile: (uid) => (uid === 'w1' ? first.promise : Promise.resolve({ display_name: 'second' })),
      fetchAccount: async () => null,
    })
    const store = useUserState()
    const firstLoad = store.load({ uid: 'w1' })
    store.clear()
    await store.load({ uid: 'w2' })
    first.resolve({ display_name: 'first' })
    await firstLoad
    expect([store.uid, store.profile]).toEqual(['w2', { display_name: 'second' }])
  })

  it('keeps the newest profile when the same writer signs out and in again and the first answer comes last', async () => {
    const answers = [deferred<Profile>(), deferred<Profile>()]
    let asked = 0
    setProfileRequests({ fetchProfile: () => answers[asked++].promise, fetchAccount: async () => ({ n: asked }) })
    const store = useUserState()
    const firstLoad = store.load({ uid: 'w1' })
    store.clear()
    const secondLoad = store.load({ uid: 'w1' })
    answers[1].resolve({ display_name: 'renamed' })
    await secondLoad
    answers[0].resolve({ display_name: 'old name' })
    await firstLoad
    expect([store.uid, store.profile]).toEqual(['w1', { display_name: 'renamed' }])
  })

  it('fails with the profile failure, asks for no account, and clears to empty', async () => {
    let accountAsked = false
    setProfileRequests({
      fetchProfile: async () => Promise.reject(new Error('profile down')),
      fetchAccount: async () => ((accountAsked = true), null),
    })
    const store = useUserState()
    await expect(store.load({ uid: 'w1', email: 'w@example.com' })).rejects.toThrow('profile down')
    expect([store.uid, store.email, store.profile, accountAsked]).toEqual(['w1', 'w@example.com', null, false])
    store.clear()
    expect([store.uid, store.email, store.displayName, store.profile, store.account]).toEqual([null, null, null, null, null])
  })
})
