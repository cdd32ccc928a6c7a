// Chapters of a device story in Chromium: a chapter added and switched to while a save is
// in flight loses nothing; switching right after typing saves first; a paragraph copied
// from another chapter and pasted saves (it gets an identity of its own) and both chapters
// keep their text after a reload.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, createStory, editorText, indicatorTexts, recordIndicator, saveIndicator } from '../support/app'

const rail = (page: Page) => page.getByRole('navigation', { name: 'Chapters' })
const chapterRow = (page: Page, title: string) => rail(page).locator('.v-list-item', { hasText: title })

async function openChapter(page: Page, title: string) {
  await chapterRow(page, title).click()
  await expect.poll(() => chapterRow(page, title).getAttribute('class')).toContain('v-list-item--active')
  await editorText(page).waitFor()
}

async function blockIds(page: Page): Promise<string[]> {
  return editorText(page).evaluate((el) => Array.from(el.children).map((c) => c.getAttribute('data-block-id') ?? ''))
}

describe('chapters', () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    await createStory(page)
  })
  afterAll(() => session.close())

  it('a chapter added while a save is in flight: both chapters keep their text', async () => {
    await editorText(page).click()
    await page.keyboard.type('The first chapter opens at the harbour.', { delay: 10 })
    // Press "Add chapter" in the same moment the debounced save starts.
    await page.evaluate(() => {
      const observer = new MutationObserver(() => {
        if (document.querySelector('[data-testid="save-indicator"]')?.textContent?.includes('Saving…')) {
          observer.disconnect()
          ;(document.querySelector('button[aria-label="Add chapter"]') as HTMLButtonElement).click()
        }
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await chapterRow(page, 'New Chapter').waitFor({ timeout: 15_000 })
    await expect.poll(() => chapterRow(page, 'New Chapter').getAttribute('class')).toContain('v-list-item--active')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe('')
    await editorText(page).click()
    await page.keyboard.type('the second chapter is at sea.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
    await openChapter(page, 'Chapter 1')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe('The first chapter opens at the harbour.')
  })

  it('switching chapters right after typing saves the typed text first', async () => {
    await openChapter(page, 'New Chapter')
    await editorText(page).click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' A gull followed.', { delay: 10 })
    await recordIndicator(page)
    await openChapter(page, 'Chapter 1')
    expect(await indicatorTexts(page)).toContain('Saving…')
    await openChapter(page, 'New Chapter')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe('The second chapter is at sea. A gull followed.')
  })

  it('a paragraph copied from another chapter and pasted saves with an identity of its own', async () => {
    await openChapter(page, 'Chapter 1')
    const [sourceId] = await blockIds(page)
    await editorText(page).click()
    await page.keyboard.press('Control+a')
    await page.keyboard.press('Control+c')
    await openChapter(page, 'New Chapter')
    await editorText(page).click()
    await page.keyboard.press('Control+End')
    await page.keyboard.press('Enter')
    await recordIndicator(page)
    await page.keyboard.press('Control+v')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toContain('The first chapter opens at the harbour.')
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
    expect(await indicatorTexts(page)).not.toContain('Save failed')
    const ids = await blockIds(page)
    expect(ids).not.toContain(sourceId)
    expect(new Set(ids).size).toBe(ids.length)

    await page.reload()
    await booted(page)
    await openChapter(page, 'New Chapter')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toMatch(/^The second chapter is at sea\. A gull followed\.\s+The first chapter opens at the harbour\.$/)
    await openChapter(page, 'Chapter 1')
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe('The first chapter opens at the harbour.')
    expect(await blockIds(page)).toEqual([sourceId])
  })
})
