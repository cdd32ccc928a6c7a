// Each of the six themes, chosen from the menu bar's theme menu, is applied through the one
// theme style element, stored under "qv-theme" and still in effect after a fresh load; Chalk
// also colours the welcome overlay at the next start. Screenshots of the editor in each
// theme: theme-<id>.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { createStory, editorText, openRoute, saveIndicator } from '../support/app'

const THEMES: Array<[id: string, label: string, background: string, onBackground: string]> = [
  ['ink-gold', 'Ink & Gold', '26, 20, 10', '255, 238, 213'],
  ['midnight', 'Midnight', '18, 29, 41', '255, 255, 255'],
  ['parchment', 'Parchment', '253, 249, 241', '59, 45, 20'],
  ['skylight', 'Skylight', '234, 241, 246', '24, 38, 50'],
  ['onyx', 'Onyx', '0, 0, 0', '255, 255, 255'],
  ['chalk', 'Chalk', '244, 244, 244', '0, 0, 0'],
]

/** "rgb(r, g, b)" of a computed colour, also when the engine writes it as color(srgb …). */
function rgb(colour: string): string {
  const srgb = /^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/.exec(colour)
  return srgb ? `rgb(${srgb.slice(1).map((v) => Math.round(Number(v) * 255)).join(', ')})` : colour
}

/** What is in effect: the stored id, the theme style elements, the page's colours. */
async function applied(page: Page) {
  const seen = await page.evaluate(() => {
    const app = document.querySelector('.v-application') as HTMLElement
    const style = getComputedStyle(app)
    return {
      stored: localStorage.getItem('qv-theme'),
      styleElements: document.querySelectorAll('#qv-theme-style').length,
      lastInHead: document.head.lastElementChild?.id ?? '',
      background: style.backgroundColor,
      color: style.color,
    }
  })
  return { ...seen, background: rgb(seen.background), color: rgb(seen.color) }
}

async function chooseTheme(page: Page, label: string) {
  await page.getByRole('button', { name: 'Theme' }).first().click()
  const menu = page.getByRole('list', { name: 'Themes' })
  await menu.getByText(label, { exact: true }).click()
  await menu.waitFor({ state: 'hidden' })
}

describe('themes', () => {
  let session: BrowserSession
  let storyRoute = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    storyRoute = await createStory(session.page)
    await editorText(session.page).click()
    await session.page.keyboard.type('The harbour lights came on one by one.', { delay: 5 })
    await saveIndicator(session.page).getByText('Saved').waitFor()
  })
  afterAll(() => session.close())

  it('with nothing stored, Ink & Gold is in effect and marked in the menu', async () => {
    await openRoute(session.page, '/stories')
    expect(await applied(session.page)).toMatchObject({ stored: null, styleElements: 1, background: 'rgb(26, 20, 10)' })
    await session.page.getByRole('button', { name: 'Theme' }).first().click()
    const marked = session.page.getByRole('list', { name: 'Themes' }).locator('.v-list-item', { has: session.page.locator('.mdi-radiobox-marked') })
    await expect.poll(() => marked.innerText()).toContain('Ink & Gold')
    await session.page.keyboard.press('Escape')
  })

  it.each(THEMES)('%s: chosen, kept by a fresh load (the editor)', async (id, label, background, onBackground) => {
    const { page } = session
    await openRoute(page, '/stories')
    await chooseTheme(page, label)
    const expected = { stored: id, styleElements: 1, lastInHead: 'qv-theme-style', background: `rgb(${background})`, color: `rgb(${onBackground})` }
    expect(await applied(page)).toEqual(expected)
    await openRoute(page, storyRoute)
    await editorText(page).getByText('The harbour lights came on one by one.').waitFor()
    // Screens loaded later may add their style sheets after it; the colours stay.
    await expect.poll(() => applied(page)).toEqual({ ...expected, lastInHead: expect.any(String) })
    await session.screenshot(`theme-${id}.png`)
  })

  it('Chalk colours the welcome overlay at the next start', async () => {
    const { page } = session
    await openRoute(page, '/stories')
    await chooseTheme(page, 'Chalk')
    await page.goto('about:blank')
    await page.goto('/')
    // Read while the overlay is there (it goes after about two seconds).
    const background = await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="welcome-splash"]')
      return el ? getComputedStyle(el).backgroundColor || false : false
    })
    expect(await background.jsonValue()).toBe('rgb(244, 244, 244)')
  })
})
