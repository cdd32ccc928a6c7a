// A first click on a menu button opens its menu, on a page just loaded and a main thread
// slowed down four times: the theme menu (made on first use) and the story status menu of
// the editor, each from a fresh page many times, clicked once (no second try), by mouse or
// by key. The menu opens at its button. Screenshot: first-click-theme-menu.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, createStory, editorText } from '../support/app'

const ROUNDS = 6

describe('the first click on a menu button', () => {
  let session: BrowserSession
  let page: Page
  let route = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    route = await createStory(page)
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 })
  })
  afterAll(() => session.close())

  const MENUS = [
    { button: 'Theme', list: 'Themes' },
    { button: 'Status', list: 'Story status' },
  ]

  it('opens the menu every time, by a click or by a key, hovered first or not', async () => {
    const missed: string[] = []
    for (let round = 0; round < ROUNDS; round++) {
      for (const menu of MENUS) {
        await page.goto(`/?round=${round}-${menu.button}#${route}`)
        await booted(page)
        await editorText(page).waitFor()
        const button = page.getByRole('button', { name: menu.button, exact: true })
        const how = ['click', 'hover and click', 'key'][round % 3]
        if (how === 'key') {
          await button.focus()
          await page.keyboard.press('Enter')
        } else {
          if (how === 'hover and click') await button.hover()
          await button.click()
        }
        const list = page.getByRole('list', { name: menu.list })
        if (!(await list.waitFor({ timeout: 5000 }).then(() => true, () => false))) missed.push(`${menu.button}, round ${round}, ${how}`)
      }
    }
    expect(missed).toEqual([])
  })

  it('opens the theme menu beside its button', async () => {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
    await editorText(page).waitFor()
    const button = page.getByRole('button', { name: 'Theme', exact: true })
    await button.click()
    const list = page.getByRole('list', { name: 'Themes' })
    await list.waitFor()
    await page.waitForFunction(() => [...document.querySelectorAll('.v-menu .v-overlay__content')].every((b) => b.getAnimations().length === 0))
    const [b, l] = [(await button.boundingBox())!, (await list.boundingBox())!]
    // Below the button, its right edges near the button's ("bottom end").
    expect(l.y).toBeGreaterThanOrEqual(b.y + b.height - 2)
    expect(Math.abs(l.x + l.width - (b.x + b.width))).toBeLessThan(24)
    await session.screenshot('first-click-theme-menu.png')
  })
})
