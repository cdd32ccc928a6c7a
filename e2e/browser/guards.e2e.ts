// The navigation guards, read from the address after a fresh load of each route: a
// signed-out visitor without device stories reaches only the open routes and the sign-in
// routes; a guest with device stories also reaches My Stories and the editor.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { openSession, type BrowserSession } from '../support/browser'
import { currentRoute, openRoute } from '../support/app'

const STORY = '3f1c2a4e-9b7d-4c21-8e6f-0a1b2c3d4e5f'

// [route, where a signed-out visitor lands, where a guest with device stories lands].
const ROUTED: Array<[string, string, string]> = [
  ['/', '/', '/'],
  ['/download', '/download', '/download'],
  ['/feedback', '/feedback', '/feedback'],
  ['/login', '/login', '/login'],
  ['/signup', '/signup', '/signup'],
  ['/reset', '/reset', '/reset'],
  ['/stories', '/login', '/stories'],
  [`/stories/${STORY}`, '/login', `/stories/${STORY}`],
  [`/stories/${STORY}?local=1`, '/login', `/stories/${STORY}?local=1`],
  ['/shared', '/login', '/login'],
  [`/shared/${STORY}?t=abc`, '/login', '/login'],
  ['/find-friends', '/login', '/login'],
  ['/update-profile', '/login', '/login'],
  ['/w1/friends', '/login', '/login'],
  ['/w1/profile', '/login', '/login'],
]

describe.each([
  ['signed out, no device stories', false, 1],
  ['guest with device stories', true, 2],
] as const)('guards: %s', (_name, guest, column) => {
  let session: BrowserSession
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest })
  })
  afterAll(() => session.close())

  it.each(ROUTED.map((row) => [row[0], row[column]]))('%s → %s', async (route, expected) => {
    await openRoute(session.page, route)
    expect(await currentRoute(session.page)).toBe(expected)
  })

  it('an address no screen has shows "Page not found" there', async () => {
    await openRoute(session.page, '/no/such/screen')
    await session.page.getByText('Page not found').waitFor()
    expect(await currentRoute(session.page)).toBe('/no/such/screen')
  })
})
