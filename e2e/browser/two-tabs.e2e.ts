// One device story in two tabs of one Chromium profile: a tab whose copy is older than the
// stored file gets "Save failed" and a message, keeps its unsaved text on screen, and goes on
// from the newer file when the writer reloads; nothing the other tab saved is written over.
// Then the same profile with IndexedDB refusing to open: My Stories and the editor say so
// instead of showing an empty library or "Story not found.".
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { artifactPath } from '../support/artifacts'
import { createStory, editorText, openRoute, saveIndicator } from '../support/app'

const conflict = (page: Page) => page.locator('[data-testid="tab-conflict"]')

async function typeAtEnd(page: Page, text: string, newParagraph: boolean): Promise<void> {
  await editorText(page).click()
  await page.keyboard.press('Control+End')
  if (newParagraph) await page.keyboard.press('Enter')
  await page.keyboard.type(text, { delay: 5 })
}

async function reload(page: Page): Promise<void> {
  await conflict(page).getByRole('button', { name: 'Reload' }).click()
  await conflict(page).waitFor({ state: 'detached' })
}

const paragraphs = async (page: Page) => (await editorText(page).locator('p').allTextContents()).map((t) => t.trim()).filter((t) => t !== '')

describe('two tabs on one device story', () => {
  let session: BrowserSession
  let a: Page
  let b: Page
  let route = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    a = session.page
    route = await createStory(a)
    b = await session.context.newPage()
    b.on('dialog', (dialog) => void dialog.accept().catch(() => undefined))
    await openRoute(b, route)
    await editorText(b).waitFor()
  })
  afterAll(() => session.close())

  it('each tab that saves over a newer file is refused, keeps its text, says why, and goes on from the newer file', async () => {
    await typeAtEnd(a, 'Alpha from the first tab.', false)
    await saveIndicator(a).getByText('Saved').waitFor({ timeout: 20_000 })

    // The second tab still holds the story as it was before the first tab's save.
    await typeAtEnd(b, 'Beta from the second tab.', false)
    await saveIndicator(b).getByText('Save failed').waitFor({ timeout: 20_000 })
    await conflict(b).getByText('This story was changed in another tab').waitFor()
    expect(await paragraphs(b)).toEqual(['Beta from the second tab.'])
    expect(await editorText(b).getAttribute('contenteditable')).toBe('false')
    await b.screenshot({ path: artifactPath('two-tabs-refused.png') })

    await reload(b)
    expect(await paragraphs(b)).toEqual(['Alpha from the first tab.'])
    await typeAtEnd(b, 'Beta again, after the reload.', true)
    await saveIndicator(b).getByText('Saved').waitFor({ timeout: 20_000 })

    // Now the first tab is the one behind.
    await typeAtEnd(a, 'Gamma from the first tab.', true)
    await saveIndicator(a).getByText('Save failed').waitFor({ timeout: 20_000 })
    await conflict(a).waitFor()
    expect(await paragraphs(a)).toEqual(['Alpha from the first tab.', 'Gamma from the first tab.'])
    await reload(a)
    expect(await paragraphs(a)).toEqual(['Alpha from the first tab.', 'Beta again, after the reload.'])

    // Not only chapter saves: a chapter title stored over a newer file is refused the same way.
    await typeAtEnd(a, 'Delta from the first tab.', true)
    await saveIndicator(a).getByText('Saved').waitFor({ timeout: 20_000 })
    const title = b.getByRole('textbox', { name: 'Chapter title' })
    await title.fill('Renamed in the second tab')
    await title.press('Enter')
    await conflict(b).getByText('This story was changed in another tab').waitFor({ timeout: 20_000 })
    expect(await paragraphs(b)).toEqual(['Alpha from the first tab.', 'Beta again, after the reload.'])
    await reload(b)
    expect(await paragraphs(b)).toEqual(['Alpha from the first tab.', 'Beta again, after the reload.', 'Delta from the first tab.'])

    // A fresh page finds every paragraph that was reported saved.
    const c = await session.context.newPage()
    await openRoute(c, route)
    await editorText(c).locator('p', { hasText: 'Delta' }).waitFor()
    expect(await paragraphs(c)).toEqual(['Alpha from the first tab.', 'Beta again, after the reload.', 'Delta from the first tab.'])
    await c.close()
  })

  it('with IndexedDB refusing to open, My Stories and the editor show the cause, not an empty state', async () => {
    await session.context.addInitScript(() => {
      IDBFactory.prototype.open = function () {
        throw new DOMException('IndexedDB is disabled in this test.', 'InvalidStateError')
      }
    })
    const page = await session.context.newPage()
    await openRoute(page, '/stories')
    await page.locator('[data-testid="list-error"]').getByText('IndexedDB is disabled in this test.').waitFor()
    const shown = await page.locator('body').innerText()
    expect(shown).not.toContain("You haven't written anything yet")
    expect(shown).not.toContain('Your stories will show up here once you start writing.')
    await page.screenshot({ path: artifactPath('two-tabs-stories-refused.png') })

    await openRoute(page, route)
    const card = page.locator('[data-testid="open-error"]')
    await card.getByText('This story could not be opened.').waitFor()
    await card.getByText('IndexedDB is disabled in this test.').waitFor()
    expect(await page.locator('body').innerText()).not.toContain('Story not found.')
    await page.screenshot({ path: artifactPath('two-tabs-editor-refused.png') })
    await page.close()
  })
})
