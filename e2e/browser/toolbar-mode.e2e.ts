// The formatting toolbar in Chromium: docked beside the sheet, floated by its toggle (kept
// after a reload), shown over a selection once it is still, and docked again.
// Screenshots: toolbar-floating.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, createStory, editorText, openRoute, saveIndicator } from '../support/app'

describe('toolbar mode', () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  afterAll(() => session.close())

  const floating = () => page.getByTestId('floating-toolbar')

  it('floats over a still selection, keeps the mode over a reload, and docks again', async () => {
    // Its own story and the docked mode, so a retry does not meet what a first try left.
    await openRoute(page, '/stories')
    await page.evaluate(() => localStorage.removeItem('qv-toolbar-mode'))
    await createStory(page)
    await editorText(page).click()
    await page.keyboard.type('The rain had stopped and the quay was empty.', { delay: 5 })
    await page.getByRole('button', { name: 'Float toolbar' }).click()
    expect(await page.evaluate(() => localStorage.getItem('qv-toolbar-mode'))).toBe('float')
    expect(await page.locator('.qv-editor__dock').count()).toBe(0)
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await page.reload()
    await booted(page)
    await editorText(page).getByText('The rain had stopped and the quay was empty.').waitFor()
    await editorText(page).click()
    await page.keyboard.press('End')
    await page.keyboard.press('Shift+Home')
    await floating().waitFor()
    const sheet = await editorText(page).boundingBox()
    const bar = await floating().boundingBox()
    // Over the selection, which lies well below the editor's top (past the chapter heading).
    expect(bar!.y + bar!.height).toBeLessThanOrEqual(sheet!.y + 1)
    await page.keyboard.press('Control+b')
    await session.screenshot('toolbar-floating.png')
    expect(await page.locator('.qv-prosemirror strong').innerText()).toBe('The rain had stopped and the quay was empty.')
    await floating().getByRole('button', { name: 'Dock toolbar' }).click()
    await expect.poll(() => page.evaluate(() => localStorage.getItem('qv-toolbar-mode'))).toBe('dock')
    await expect.poll(() => floating().count()).toBe(0)
    expect(await page.locator('.qv-editor__dock').count()).toBe(1)
  })
})
