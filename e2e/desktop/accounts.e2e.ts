// A signed-in writer in the real desktop window: the e2e flavour gets the local web API and
// the Auth emulator from local/e2e-config.json in its data folder, the writer signs in on
// the login screen, writes in a new account story ("Saved", and on the web API), and after
// closing and starting the application again is still signed in, back in that story with
// the text. The host's output (the page console) carries no secret.
// Screenshots: desktop-account-stories.png, desktop-account-editor.png, desktop-account-restarted.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { startAccountServices, type AccountServices } from '../support/accounts'
import { accountConfig, leakingLines, nodeWriter } from '../support/account-web'
import { packTexts } from '../../web/storage/integration/account-editor'

const EMAIL = `desk-${Date.now()}@example.org`
const PASSWORD = 'a desk-bound secret'
const TYPED = 'The kettle sang in the next room.'

describe.skipIf(desktopUnavailable())('a signed-in writer in the desktop application', () => {
  let services: AccountServices
  const apps: DesktopApp[] = []

  beforeAll(async () => {
    services = await startAccountServices(['quorvel://localhost'])
    const answer = await fetch(`${services.apiBase}/api/signup`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: EMAIL, password: PASSWORD, display_name: 'Desk' }),
    })
    expect(answer.status).toBe(200)
  })
  afterAll(async () => {
    for (const app of apps) await app.dispose()
    await services?.stop()
  })

  // One road in one test: a retry starts again from a fresh data folder.
  it('signs in on the login screen, writes in a new account story, and after a restart is still signed in and back in it', async () => {
    const exe = e2eExecutable()
    if (!exe) throw new Error('quorvel-e2e is not built (scripts/build.sh builds it after the interface)')
    const app = await DesktopApp.create(exe, testDisplay()!)
    apps.push(app)
    mkdirSync(join(app.appData, 'local'), { recursive: true })
    writeFileSync(join(app.appData, 'local', 'e2e-config.json'), JSON.stringify(accountConfig(services)))
    // The first page load reads the configuration and loads the page again with it.
    await app.start(60_000)
    await app.waitHandedOver()

    // The page started on "/": its welcome overlay lies over every screen and takes the
    // clicks until sign-in is ready, so a real click before then never reaches the box.
    await app.welcomeGone(30_000)
    await app.step('navigate', { hash: '#/login' })
    await app.step('waitFor', { selector: '.v-card-title', text: 'Login', timeout_ms: 20_000 })
    await app.step('setValue', { selector: 'input[type="email"]', value: EMAIL })
    await app.step('setValue', { selector: 'input[type="password"]', value: PASSWORD })
    await app.click('button', 'Sign In')
    await app.step('waitFor', { selector: 'button', text: 'New Story', timeout_ms: 30_000 })
    expect((await app.step<{ hash: string }>('location')).hash).toBe('#/stories')
    await app.step('waitFor', { selector: '#user-avatar', timeout_ms: 20_000 })
    await app.screenshot('desktop-account-stories.png')

    await app.click('button', 'New Story')
    await app.step('waitFor', { selector: '.qv-prosemirror', timeout_ms: 20_000 })
    const storyId = /^#\/stories\/([^/?]+)$/.exec((await app.step<{ hash: string }>('location')).hash)?.[1] ?? ''
    expect(storyId).not.toBe('')
    await app.click('.qv-prosemirror')
    await app.type(TYPED)
    await app.step('waitFor', { selector: '.qv-prosemirror', text: TYPED, exact: true })
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 30_000 })
    await app.screenshot('desktop-account-editor.png')
    const writer = await nodeWriter(services, EMAIL, PASSWORD)
    try {
      const story = await writer.stories.fetchStory(writer.uid, storyId)
      expect(story.owner_uid).toBe(writer.uid)
      const { pack } = await writer.stories.fetchChapterPack(writer.uid, storyId, story.segment_order[0])
      expect(await packTexts(pack)).toEqual([TYPED])
    } finally {
      await writer.close()
    }

    expect(await app.close()).toBe(0)
    await app.start()
    await app.waitHandedOver()
    // The landing page sends a signed-in writer on to the last story.
    await app.step('waitFor', { selector: '.qv-prosemirror', text: TYPED, exact: true, timeout_ms: 30_000 })
    expect((await app.step<{ hash: string }>('location')).hash).toBe(`#/stories/${storyId}`)
    await app.welcomeGone(30_000)
    await app.screenshot('desktop-account-restarted.png')
    expect(await app.close()).toBe(0)
  }, 300_000)

  it("no line of the page's console carries the password, a token or a request body", () => {
    expect(apps.length).toBeGreaterThan(0)
    for (const app of apps) expect(leakingLines(app.log().split('\n'), [PASSWORD])).toEqual([])
  })
})
