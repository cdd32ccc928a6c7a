// The accounts road in Chromium against the local web API and the Auth emulator: sign up,
// log out, an e-mail already in use, a wrong password with the reset hint, a reset request,
// sign in; an account story created, typed, saved and back after a reload. Every console
// line of the run is checked for the password, tokens and request bodies.
// Screenshots: accounts-signup-in-use.png, accounts-wrong-password.png, accounts-editor.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, currentRoute, editorText, openRoute, saveIndicator } from '../support/app'
import { packTexts } from '../../web/storage/integration/account-editor'
import { fill, leakingLines, nodeWriter, serveAccountWeb, type AccountWeb } from '../support/account-web'

const EMAIL = `wren-${Date.now()}@example.org`
const PASSWORD = 'a long enough secret'
const TYPED = 'The letter had come on a Tuesday.'

describe('the accounts road', () => {
  let web: AccountWeb
  let session: BrowserSession
  let uid = ''

  beforeAll(async () => {
    web = await serveAccountWeb()
    session = await openSession(web.url)
  })
  afterAll(async () => {
    await session?.close()
    await web?.close()
  })

  // A new document each time, so no field of the screen before is still on show.
  const open = (route: string) => openRoute(session.page, route)

  it('signs up, lands on the new profile signed in, and logs out from the writer menu', async () => {
    const { page } = session
    await open('/signup')
    await page.getByText('Sign Up For Free').waitFor()
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await fill(page, 'Confirm Password', PASSWORD)
    await fill(page, 'Display Name', 'Wren')
    await page.locator('form').getByRole('button', { name: 'Sign Up' }).click()
    await page.waitForURL(/#\/[^/]+\/profile$/, { timeout: 20_000 })
    uid = (await currentRoute(page)).split('/')[1]
    await page.locator('#user-avatar').waitFor()
    await page.locator('#user-avatar').click()
    await page.getByRole('menuitem', { name: 'Log Out' }).or(page.getByText('Log Out', { exact: true })).first().click()
    await page.waitForURL(/#\/$/)
    await page.getByRole('button', { name: 'Log In' }).waitFor()
    expect(await page.locator('#user-avatar').count()).toBe(0)
  })

  it('a second sign-up with the same e-mail says it is in use, with the reset hint', async () => {
    const { page } = session
    await open('/signup')
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await fill(page, 'Confirm Password', PASSWORD)
    await fill(page, 'Display Name', 'Wren again')
    await page.locator('form').getByRole('button', { name: 'Sign Up' }).click()
    await page.getByText(`${EMAIL} is already in use.`).waitFor()
    await page.getByRole('link', { name: 'Reset Password' }).waitFor()
    await session.screenshot('accounts-signup-in-use.png')
  })

  it('a wrong password shows "Incorrect password." and the way to a reset, which is sent', async () => {
    const { page } = session
    await open('/login')
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', 'not the secret')
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.getByText('Incorrect password.').waitFor()
    await page.getByText('Forgot your password?').waitFor()
    await session.screenshot('accounts-wrong-password.png')
    await page.getByRole('link', { name: 'Reset Password' }).click()
    await page.waitForURL(/#\/reset$/)
    await fill(page, 'Email', EMAIL)
    await page.getByRole('button', { name: 'Send Reset Email' }).click()
    await page.getByText('If an account exists for that email, a password reset link has been sent.').waitFor()
    expect(await page.getByRole('button', { name: 'Send Reset Email' }).count()).toBe(0)
  })

  it('signs in and goes to My Stories, empty for the new writer', async () => {
    const { page } = session
    await open('/login')
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories$/, { timeout: 20_000 })
    await page.getByText("You haven't written anything yet. Start your first story!").waitFor()
    expect(await page.getByText('Guest mode').count()).toBe(0)
  })

  it('an account story is created, typed, saved on the web API and back after a reload', async () => {
    const { page } = session
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 20_000 })
    const storyId = (await currentRoute(page)).split('/')[2]
    await editorText(page).waitFor({ timeout: 20_000 })
    await editorText(page).click()
    await page.keyboard.type(TYPED, { delay: 15 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await session.screenshot('accounts-editor.png')

    const writer = await nodeWriter(web.services, EMAIL, PASSWORD)
    expect(writer.uid).toBe(uid)
    const story = await writer.stories.fetchStory(uid, storyId)
    const pack = await writer.stories.fetchChapterPack(uid, storyId, story.segment_order[0])
    expect(await packTexts(pack.pack)).toEqual([TYPED])
    expect(pack.counter).toBeGreaterThan(0)
    await writer.close()

    await page.reload()
    await booted(page)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toBe(TYPED)
  })

  it('no console line carries the password, a token or a request body', () => {
    expect(leakingLines([...session.console, ...session.errors], [PASSWORD])).toEqual([])
  })
})
