// The road of a guest with device stories in Chromium: "/" shows the welcome overlay (at
// least 800 ms, then a 1 s fade) over the landing page, "Start writing" leads to My Stories,
// "New Story" opens the editor, typed text is autocorrected and saved ("Saving…", "Saved"),
// and a reload shows the same text. Leaving right after typing keeps the text.
// Screenshots: browser-landing.png, browser-my-stories.png, browser-editor.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, currentRoute, editorText, indicatorTexts, recordIndicator, saveIndicator } from '../support/app'

const TYPED = 'it was late. the rain had stopped.'
const CORRECTED = 'It was late. The rain had stopped.'

describe('the road of a guest', () => {
  let session: BrowserSession
  let storyRoute = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    // The overlay's life, on the page clock: added, fading, removed.
    await session.context.addInitScript(() => {
      const times: Record<string, number> = {}
      ;(window as unknown as { __qvWelcome: Record<string, number> }).__qvWelcome = times
      new MutationObserver(() => {
        const el = document.querySelector('[data-testid="welcome-splash"]')
        if (el && times.shown === undefined) times.shown = performance.now()
        if (el?.classList.contains('qv-welcome--fading') && times.fading === undefined) times.fading = performance.now()
        if (!el && times.shown !== undefined && times.removed === undefined) times.removed = performance.now()
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] })
    })
  })
  afterAll(() => session.close())

  it('"/" shows the welcome overlay for at least 800 ms, fades it over 1 s and leaves the landing page', async () => {
    const { page } = session
    await page.goto('/')
    await page.waitForFunction(() => (window as unknown as { __qvWelcome: { removed?: number } }).__qvWelcome.removed !== undefined, undefined, { timeout: 20_000 })
    const times = await page.evaluate(() => (window as unknown as { __qvWelcome: Record<string, number> }).__qvWelcome)
    // Timers never fire early; the page clock and the overlay's own clock may differ by a tick.
    expect.soft(times.fading - times.shown, 'shown before fading (ms)').toBeGreaterThanOrEqual(795)
    expect.soft(times.removed - times.fading, 'fading (ms)').toBeGreaterThanOrEqual(995)
    expect(await currentRoute(page)).toBe('/')
    await expect.poll(() => page.title()).toBe('Quorvel: A Creative Writing App')
    await page.getByText('You can write right here on this device — no account needed.').waitFor()
    await page.getByRole('img', { name: 'Hands at the typewriter' }).first().waitFor()
    // The picture takes a quarter of its card's height, whatever the window's size.
    const share = () =>
      page.locator('.qv-landing-picture').evaluate((el) => el.getBoundingClientRect().height / el.closest('.v-card')!.getBoundingClientRect().height)
    for (const size of [{ width: 1280, height: 900 }, { width: 900, height: 1200 }, { width: 1280, height: 800 }]) {
      await page.setViewportSize(size)
      await expect.poll(share).toBeCloseTo(0.25, 2)
    }
    await session.screenshot('browser-landing.png')
  })

  it('"Start writing" leads to My Stories, empty for a new guest', async () => {
    const { page } = session
    await page.getByRole('button', { name: 'Start writing' }).click()
    await page.waitForURL(/#\/stories$/)
    await page.getByText('Guest mode — your stories are stored only on this device. Log in to keep them in an account.').waitFor()
    await page.getByText("You haven't written anything yet. Start your first story!").waitFor()
    expect(await page.title()).toBe('My Stories')
  })

  it('"New Story" opens the editor of "Untitled Story"', async () => {
    const { page } = session
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[0-9a-f-]{36}$/)
    storyRoute = await currentRoute(page)
    await editorText(page).waitFor()
    expect(await editorText(page).getAttribute('contenteditable')).toBe('true')
    expect(await editorText(page).getAttribute('spellcheck')).toBe('true')
  })

  it('typed text is autocorrected, saved, and back after a reload', async () => {
    const { page } = session
    await recordIndicator(page)
    await editorText(page).click()
    await page.keyboard.type(TYPED, { delay: 20 })
    await expect.poll(() => editorText(page).innerText()).toBe(CORRECTED)
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    // "Saving…" then "Saved" (once, or again if typing paused for two seconds).
    const shown = (await indicatorTexts(page)).filter((t) => t !== '')
    expect(shown.join(' ')).toMatch(/^(Saving… Saved ?)+$/)
    await page.getByTestId('word-count').getByText('7 words').waitFor()
    await session.screenshot('browser-editor.png')
    await page.reload()
    await booted(page)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toBe(CORRECTED)
  })

  it('leaving right after typing keeps the text', async () => {
    const { page } = session
    await editorText(page).click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' A dog barked.', { delay: 10 })
    // Away before the two-second pause is over: the screen flushes as it goes.
    await page.getByRole('link', { name: 'Back to My Stories' }).click()
    await page.waitForURL(/#\/stories$/)
    await page.getByRole('link', { name: /Untitled Story/ }).first().waitFor()
    await session.screenshot('browser-my-stories.png')
    await page.goto('about:blank')
    await page.goto(`/#${storyRoute}`)
    await booted(page)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toBe(`${CORRECTED} A dog barked.`)
  })
})
