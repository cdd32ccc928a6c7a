// Leaving the page in Chromium while a long paste is still being saved: the browser asks
// first, and a writer who stays keeps the text, which is then saved and back after a reload.
import { afterAll, beforeAll, describe, expect, inject, it, onTestFinished } from 'vitest'
import type { Dialog } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, createStory, editorText, indicatorTexts, pasteHtml, recordIndicator, saveIndicator } from '../support/app'

const PARAGRAPHS = Array.from({ length: 400 }, (_, i) => `Paragraph ${i + 1}: the tide came in over the harbour wall.`)

describe('leaving the page during a save', () => {
  let session: BrowserSession
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
  })
  afterAll(() => session.close())

  it('a reload right after a long paste asks first; staying keeps the text and saves it', async () => {
    const { page } = session
    await createStory(page)
    await recordIndicator(page)
    await editorText(page).click()
    await pasteHtml(page, PARAGRAPHS.map((p) => `<p>${p}</p>`).join(''), PARAGRAPHS.join('\n'))
    await expect.poll(() => editorText(page).innerText().then((t) => t.includes('Paragraph 400:'))).toBe(true)

    const asked: string[] = []
    const stay = (dialog: Dialog) => {
      asked.push(dialog.type())
      void dialog.dismiss()
    }
    page.on('dialog', stay)
    onTestFinished(() => void page.off('dialog', stay))
    await page.evaluate(() => location.reload())
    await expect.poll(() => asked, { timeout: 20_000 }).toEqual(['beforeunload'])
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 60_000 })
    expect(await editorText(page).innerText()).toContain('Paragraph 400:')

    expect((await indicatorTexts(page)).filter((t) => t !== '')).toEqual(['Saving…', 'Saved'])
    await page.reload()
    await booted(page)
    // textContent: blocks far below the view are not rendered, so innerText leaves them out
    await expect.poll(() => editorText(page).textContent().then((t) => t?.includes('Paragraph 400:')), { timeout: 30_000 }).toBe(true)
    expect(asked).toEqual(['beforeunload'])
  })
})
