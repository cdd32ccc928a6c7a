// The tooltips of My Stories and the menu bar are made on first use: the very first hover
// (or keyboard focus) of each control shows its text, and it goes when the pointer leaves.
// Screenshot: tooltip-import.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Locator } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { openRoute } from '../support/app'

describe('tooltips made on first use', () => {
  let session: BrowserSession
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
  })
  afterAll(() => session.close())

  const tooltip = (text: string | RegExp): Locator => session.page.locator('.v-tooltip .v-overlay__content').filter({ hasText: text })

  it.each([
    ['the import button', 'main [data-test="import-button"]', 'Import a story file'],
    ['the theme button', 'header button[aria-label="Theme"]', 'Theme'],
    ['the drawer toggle', 'button[aria-label="Collapse Your Work"], button[aria-label="Expand Your Work"]', /^(Collapse|Your Work)$/],
  ] as const)('%s shows its tooltip on the first hover', async (_name, selector, text) => {
    const { page } = session
    await openRoute(page, '/stories')
    await page.locator(selector).first().hover()
    await tooltip(text).waitFor({ state: 'visible' })
    if (text === 'Import a story file') await session.screenshot('tooltip-import.png')
    await page.mouse.move(600, 700)
    await tooltip(text).waitFor({ state: 'hidden' })
  })

  it('keyboard focus shows the tooltip the first time too', async () => {
    const { page } = session
    await openRoute(page, '/stories')
    await page.getByRole('button', { name: 'Log In' }).focus()
    await page.keyboard.press('Shift+Tab')
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Theme')
    await tooltip('Theme').waitFor({ state: 'visible' })
  })
})
