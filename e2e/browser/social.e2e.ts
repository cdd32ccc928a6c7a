// The social road in Chromium against the local web API and the Auth emulator: two writers
// in two browser contexts sign up, one edits the profile (name, bio, genre, a picture scaled
// in the page), the other finds and befriends them, the request is seen in the menu and
// accepted on the friends screen, the acceptance is seen and dismissed; feedback is sent,
// answered and closed. Every console line is checked for passwords, tokens and bodies.
// Screenshots: social-profile.png, social-profile-editor.png, social-find-friends.png,
// social-friends.png, social-notifications.png, social-feedback.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { currentRoute, openRoute } from '../support/app'
import { fill, leakingLines, serveAccountWeb, type AccountWeb } from '../support/account-web'

const PASSWORD = 'a long enough secret'

describe('the social road', () => {
  let web: AccountWeb
  const sessions: BrowserSession[] = []

  beforeAll(async () => {
    web = await serveAccountWeb()
  })
  afterAll(async () => {
    for (const s of sessions) await s.close().catch(() => undefined)
    await web?.close()
  })

  async function session(): Promise<BrowserSession> {
    const s = await openSession(web.url)
    sessions.push(s)
    return s
  }

  /** Signs a new writer up in `page`; answers their uid once their profile shows. */
  async function signUp(page: Page, email: string, name: string): Promise<string> {
    await openRoute(page, '/signup')
    await fill(page, 'Email', email)
    await fill(page, 'Password', PASSWORD)
    await fill(page, 'Confirm Password', PASSWORD)
    await fill(page, 'Display Name', name)
    await page.locator('form').getByRole('button', { name: 'Sign Up' }).click()
    await page.waitForURL(/#\/[^/]+\/profile$/, { timeout: 20_000 })
    await page.locator('#user-avatar').waitFor()
    await page.locator('.qv-profile-card').getByText(name, { exact: true }).waitFor()
    return (await currentRoute(page)).split('/')[1]
  }

  const bell = (page: Page) => page.getByRole('button', { name: 'Notifications' })
  const row = (page: Page, text: string) => page.locator('.qv-notification', { hasText: text })

  /** Opens the bell's menu and waits until it has finished opening. */
  async function openNotifications(page: Page): Promise<void> {
    await bell(page).click()
    const menu = page.locator('.qv-notifications')
    await menu.waitFor()
    await expect.poll(() => menu.evaluate((el) => getComputedStyle(el.closest('.v-overlay__content') ?? el).opacity)).toBe('1')
  }

  /** A PNG of `width` by `height` made in the page. */
  async function pngOf(page: Page, width: number, height: number): Promise<Buffer> {
    const base64 = await page.evaluate(
      async ([w, h]) => {
        const canvas = new OffscreenCanvas(w, h)
        const context = canvas.getContext('2d')!
        context.fillStyle = '#7a4b2a'
        context.fillRect(0, 0, w, h)
        context.fillStyle = '#e8d9b0'
        context.fillRect(w / 4, h / 4, w / 2, h / 2)
        const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer())
        let text = ''
        for (const b of bytes) text += String.fromCharCode(b)
        return btoa(text)
      },
      [width, height],
    )
    return Buffer.from(base64, 'base64')
  }

  it('two writers sign up, one edits the profile, the other befriends them, and the notifications are seen and dismissed', async () => {
    const stamp = `${Date.now()}-${Math.floor(Math.random() * 1e6)}`
    const [wren, ash] = await Promise.all([session(), session()])
    const [wrenUid, ashUid] = await Promise.all([
      signUp(wren.page, `wren-${stamp}@example.org`, 'Wren'),
      signUp(ash.page, `ash-${stamp}@example.org`, `Ash ${stamp}`),
    ])
    const wrenName = `Wren Hollis ${stamp}`

    // Wren edits the profile: name, bio, a genre and a picture.
    const page = wren.page
    await page.locator('.qv-profile-card').getByRole('button', { name: 'Edit profile' }).click()
    await page.waitForURL(/#\/update-profile$/)
    await fill(page, 'Display Name', wrenName)
    await page.getByLabel('Display Name', { exact: true }).press('Tab')
    await page.locator('.qv-profile-editor-name').getByText(wrenName, { exact: true }).waitFor()
    await expect.poll(() => page.getByLabel('Display Name', { exact: true }).inputValue()).toBe('')
    await fill(page, 'Bio', 'Writes about moors and letters.')
    await page.getByLabel('Bio', { exact: true }).press('Enter')
    await expect.poll(() => page.getByLabel('Bio', { exact: true }).inputValue()).toBe('')
    await page.getByLabel('Genres', { exact: true }).fill('Gothic')
    await page.getByLabel('Genres', { exact: true }).press('Enter')
    await page.locator('.v-combobox .v-chip', { hasText: 'Gothic' }).waitFor()
    await fill(page, 'Author name (as printed)', 'W. Hollis')
    await page.getByLabel('Author name (as printed)', { exact: true }).press('Tab')

    await page.getByLabel('Upload Profile Picture', { exact: true }).setInputFiles({ name: 'moor.png', mimeType: 'image/png', buffer: await pngOf(page, 1600, 1200) })
    const picture = page.locator('.qv-profile-editor .v-img img')
    await expect.poll(() => picture.getAttribute('src'), { timeout: 20_000 }).toContain(`${web.services.apiBase}/api/profiles/`)
    await expect
      .poll(() => picture.evaluate((img: HTMLImageElement) => `${img.naturalWidth}x${img.naturalHeight}`), { timeout: 20_000 })
      .toBe('512x384')
    await page.evaluate(() => window.scrollTo(0, 0))
    await wren.screenshot('social-profile-editor.png')

    // Back on the profile after a fresh load: everything was saved on the web API.
    await openRoute(page, `/${wrenUid}/profile`)
    const card = page.locator('.qv-profile-card')
    await card.getByText(wrenName, { exact: true }).waitFor()
    await card.getByText('Writes about moors and letters.').waitFor()
    await page.locator('.v-chip', { hasText: 'Gothic' }).waitFor()
    await page.getByText('0 Friends').waitFor()
    await expect.poll(() => card.locator('.v-img img').getAttribute('src'), { timeout: 20_000 }).toContain('/api/profiles/')
    await openRoute(page, '/update-profile')
    await expect.poll(() => page.getByLabel('Author name (as printed)', { exact: true }).inputValue(), { timeout: 20_000 }).toBe('W. Hollis')
    await openRoute(page, `/${wrenUid}/profile`)
    await card.getByText(wrenName, { exact: true }).waitFor()
    // The picture and the menu bar's avatar are both drawn before the screenshot.
    for (const img of [card.locator('.v-img img'), page.locator('#user-avatar img')]) {
      await expect.poll(() => img.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth > 0), { timeout: 20_000 }).toBe(true)
    }
    await wren.screenshot('social-profile.png')

    // Ash finds Wren and asks.
    await openRoute(ash.page, '/find-friends')
    await fill(ash.page, 'Search by display name', `Hollis ${stamp}`)
    await ash.page.getByRole('button', { name: 'Search' }).click()
    const result = ash.page.locator('.qv-search-results .v-list-item', { hasText: wrenName })
    await result.waitFor()
    await result.getByRole('button', { name: 'Add Friend' }).click()
    await result.getByRole('button', { name: 'Request Sent' }).waitFor()
    expect(await result.getByRole('button', { name: 'Request Sent' }).isDisabled()).toBe(true)
    await ash.screenshot('social-find-friends.png')

    // Wren sees the request in the menu; following it keeps it until it is answered.
    await openRoute(page, '/stories')
    await expect.poll(() => page.locator('.v-badge__badge').innerText(), { timeout: 20_000 }).toBe('1')
    await openNotifications(page)
    await row(page, `Ash ${stamp} sent you a friend request`).click()
    await page.waitForURL(new RegExp(`#/${wrenUid}/friends$`))
    await page.locator('.qv-friends .v-card-title', { hasText: 'My Friends' }).waitFor()
    const request = page.locator('.qv-friend-requests .v-list-item', { hasText: `Ash ${stamp}` })
    await request.waitFor()
    await page.getByText('No friends yet.').waitFor()
    await openNotifications(page)
    await row(page, 'sent you a friend request').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('.qv-notifications').waitFor({ state: 'hidden' })
    await request.getByRole('button', { name: 'Accept' }).click()
    await request.waitFor({ state: 'detached' })
    const friend = page.locator('.qv-friend-list .v-list-item', { hasText: `Ash ${stamp}` })
    await friend.getByRole('link', { name: `Ash ${stamp}` }).waitFor()
    await expect.poll(() => page.locator('.v-badge__badge').count()).toBe(0)
    await wren.screenshot('social-friends.png')

    // Ash sees the acceptance, dismisses it, and it stays gone.
    await openRoute(ash.page, '/stories')
    await openNotifications(ash.page)
    const accepted = row(ash.page, `${wrenName} accepted your friend request`)
    await accepted.waitFor({ timeout: 20_000 })
    await ash.screenshot('social-notifications.png')
    await accepted.getByRole('button', { name: 'Dismiss notification' }).click()
    await ash.page.getByText("You're all caught up.").waitFor()
    await openRoute(ash.page, '/stories')
    await openNotifications(ash.page)
    await ash.page.getByText("You're all caught up.").waitFor()
    await ash.page.keyboard.press('Escape')

    // Each is now on the other's friends list, and Wren's profile says "Friends" to Ash.
    await openRoute(ash.page, `/${ashUid}/friends`)
    await ash.page.locator('.qv-friend-list').getByRole('link', { name: wrenName }).waitFor()
    await openRoute(ash.page, `/${wrenUid}/profile`)
    await ash.page.locator('.qv-profile-card').getByRole('button', { name: 'Friends' }).waitFor()
    await ash.page.getByText('1 Friends').waitFor()

    expect(leakingLines([...wren.console, ...wren.errors, ...ash.console, ...ash.errors], [PASSWORD])).toEqual([])
  }, 300_000)

  it('feedback is sent, answered, replied to, refused at the daily limit and closed', async () => {
    const stamp = `${Date.now()}-${Math.floor(Math.random() * 1e6)}`
    const writer = await session()
    const { page } = writer
    await signUp(page, `kit-${stamp}@example.org`, 'Kit')
    await openRoute(page, '/feedback')
    await page.getByText('Nothing yet — your reports and their replies will appear here.').waitFor()
    const send = page.getByRole('button', { name: 'Send Feedback' })
    expect(await send.isDisabled()).toBe(true)
    await page.getByRole('button', { name: 'Feature request' }).click()
    await fill(page, 'Title', '  Chapter colours in the export  ')
    await fill(page, 'Details', 'Could the Word export\nkeep the colours?')
    await send.click()
    const thanks = page.getByText(/^Thanks — your report is in as (QV-\d+)\.$/)
    await thanks.waitFor({ timeout: 20_000 })
    const key = /(QV-\d+)/.exec(await thanks.innerText())![1]
    await expect.poll(() => page.getByLabel('Title', { exact: true }).inputValue()).toBe('')

    const requests = (await (await fetch(`${web.services.apiBase}/__test/requests`)).json()) as { method: string; path: string; body?: unknown }[]
    const sent = requests.filter((r) => r.method === 'POST' && r.path === '/api/feedback').at(-1)
    const body = (typeof sent?.body === 'string' ? JSON.parse(sent.body) : sent?.body) as Record<string, unknown>
    expect(body).toEqual({ type: 'feature', title: 'Chapter colours in the export', body: 'Could the Word export\nkeep the colours?', appVersion: 'web 0.1.3', platform: 'linux' })

    // The makers answer; the writer replies.
    const makers = (change: Record<string, unknown>) =>
      fetch(`${web.services.apiBase}/__test/feedback/${key}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(change) })
    expect((await makers({ status: 'in_progress', comment: 'Noted — working on it.' })).ok).toBe(true)
    await openRoute(page, '/feedback')
    const panel = page.locator('.v-expansion-panel', { hasText: key })
    await panel.getByText('In progress').waitFor()
    await panel.locator('.v-expansion-panel-title').click()
    await panel.getByText('Noted — working on it.').waitFor()
    await panel.locator('.qv-report-comment-author', { hasText: 'Quorvel' }).waitFor()
    await panel.getByLabel('Reply', { exact: true }).fill('Thank you!')
    await panel.getByRole('button', { name: 'Reply' }).click()
    await panel.locator('.qv-report-comment', { hasText: 'Thank you!' }).locator('.qv-report-comment-author', { hasText: 'You' }).waitFor()
    await writer.screenshot('social-feedback.png')

    // A second report on a day at its limit keeps what was typed.
    await fetch(`${web.services.apiBase}/__test/fail`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ method: 'POST', path_regex: '^/api/feedback$', status: 429, count: 1 }),
    })
    await fill(page, 'Title', 'A second wish')
    await fill(page, 'Details', 'More themes.')
    await send.click()
    await page.getByText("You've reached today's feedback limit — please try again tomorrow.").waitFor()
    expect(await page.getByLabel('Title', { exact: true }).inputValue()).toBe('A second wish')

    // Closed meanwhile: the reply is refused with the closed text.
    expect((await makers({ status: 'closed' })).ok).toBe(true)
    await panel.getByLabel('Reply', { exact: true }).fill('One more thing')
    await panel.getByRole('button', { name: 'Reply' }).click()
    await panel.locator('.v-alert', { hasText: 'This conversation is closed.' }).waitFor()

    expect(leakingLines([...writer.console, ...writer.errors], [PASSWORD])).toEqual([])
  }, 180_000)
})
