// Bad input in Chromium: story files in the browser store that fail their checks are listed
// as error rows beside the good stories (and can be deleted); a chapter whose save cannot be
// stored says "Save failed" and keeps the text in the editor.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { createStory, editorText, indicatorTexts, openRoute, recordIndicator, saveIndicator } from '../support/app'
import { alteredFile, storyFile } from '../support/seed'
import { allowStoryWrites, refuseStoryWrites } from '../support/browser-store'
import { bytesToBase64 } from '../../web/storage/index'

const NOT_SQLITE = 'a1111111-1111-4111-8111-111111111111'
const FOREIGN = 'b2222222-2222-4222-8222-222222222222'
const NEWER = 'c3333333-3333-4333-8333-333333333333'

describe('bad input', () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  afterAll(() => session.close())

  it('story files that fail their checks are error rows; the good story stays listed and opens', async () => {
    const good = await storyFile('Good Story', ['It opens.'])
    const images: Record<string, string> = {
      [good.id]: bytesToBase64(good.bytes),
      [NOT_SQLITE]: Buffer.from('this is no story file at all, just text').toString('base64'),
      [FOREIGN]: bytesToBase64(await alteredFile(null, 'CREATE TABLE notes (x TEXT)')),
      [NEWER]: bytesToBase64(await alteredFile(good.bytes, "UPDATE meta SET value = '2' WHERE key = 'format_version'")),
    }
    await openRoute(page, '/stories')
    await page.evaluate((all) => {
      for (const [id, image] of Object.entries(all)) localStorage.setItem(`qv-vorls:${id}`, image)
      localStorage.setItem('qv-vorls:index', JSON.stringify(Object.keys(all)))
    }, images)
    await openRoute(page, '/stories') // the first page after seeding moves them into IndexedDB
    const errors = page.getByTestId('story-error-row')
    await expect.poll(() => errors.count(), { timeout: 20_000 }).toBe(3)
    const texts = (await errors.allInnerTexts()).join('\n')
    expect(texts).toContain('Not a .vorl file (no meta table)')
    expect(texts).toContain('This .vorl file is version 2, newer than this app supports (1)')
    await page.locator('main').getByRole('link', { name: /Good Story/ }).click()
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe('It opens.')
  })

  it('an error row can be deleted', async () => {
    await openRoute(page, '/stories')
    const errors = page.getByTestId('story-error-row')
    await expect.poll(() => errors.count()).toBe(3)
    await errors.first().getByRole('button').click()
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click()
    await expect.poll(() => errors.count()).toBe(2)
    await openRoute(page, '/stories')
    await expect.poll(() => errors.count()).toBe(2)
  })

  it('a save that cannot be stored says "Save failed" and keeps the text in the editor', async () => {
    await createStory(page)
    await editorText(page).click()
    await page.keyboard.type('Kept in view.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
    // The browser's storage refuses the story file from now on, as a full quota does.
    await refuseStoryWrites(page)
    await recordIndicator(page)
    await page.keyboard.type(' Not stored.', { delay: 10 })
    await saveIndicator(page).getByText('Save failed').waitFor({ timeout: 15_000 })
    const texts = await indicatorTexts(page)
    expect(texts.slice(texts.indexOf('Saving…'))).toEqual(['Saving…', 'Save failed'])
    expect((await editorText(page).innerText()).trim()).toBe('Kept in view. Not stored.')
    expect(await editorText(page).getAttribute('contenteditable')).toBe('true')
  })

  it('once storage takes writes again, the next save stores the whole text', async () => {
    await allowStoryWrites(page)
    await recordIndicator(page)
    await page.keyboard.type(' Stored now.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
    await page.reload()
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim()), { timeout: 20_000 }).toBe('Kept in view. Not stored. Stored now.')
  })
})
