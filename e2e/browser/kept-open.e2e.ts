// A chapter whose save the web API refuses, in Chromium against the local web API: picking
// another chapter or going back to My Stories keeps it open with its text and says why; once
// the uploads go through, the same click saves the text and opens the other chapter.
// Uploads are refused with playwright's request routing; what the web API holds is read from Node.
// Screenshots: account-kept-open.png, account-kept-open-leave.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Route } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, editorText, saveIndicator } from '../support/app'
import { serveAccountWeb, signInPage, signUpWriter, type AccountWeb, type NodeWriter } from '../support/account-web'
import { packTexts } from '../../web/storage/integration/account-editor'

const EMAIL = `kept-open-${Date.now()}@example.org`
const PASSWORD = 'a long enough secret'
const KEPT_SWITCH = 'This chapter could not be saved, so it stays open. Your text is kept.'
const KEPT_LEAVE = 'This chapter could not be saved, so the story stays open. Your text is kept.'
/** Chapter pack uploads of every story. */
const UPLOADS = '**/api/*/stories/*/segments/*/pack'

describe('a chapter that cannot be saved stays open', () => {
  let web: AccountWeb
  let a: BrowserSession
  let writer: NodeWriter

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, PASSWORD, 'Kept')
    a = await openSession(web.url)
    await signInPage(a.page, EMAIL, PASSWORD)
  })
  afterAll(async () => {
    await a?.close()
    await writer?.close()
    await web?.close()
  })

  it('a refused upload, then another chapter and My Stories: it stays with its text and says why; once uploads go through the switch saves it', async () => {
    const { page } = a
    const story = await writer.stories.createStory(writer.uid, 'Refused')
    await writer.stories.addSegment(writer.uid, story.id)
    const segments = (await writer.stories.fetchStory(writer.uid, story.id)).segment_order
    await page.goto(`/?at=${Date.now()}#/stories/${story.id}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
    const rows = page.getByRole('navigation', { name: 'Chapters' }).locator('.v-list-item')
    const kept = page.getByTestId('kept-open')

    let refusing = true
    await page.route(UPLOADS, (route: Route) => {
      if (route.request().method() !== 'POST' || !refusing) return route.continue()
      return route.fulfill({
        status: 503,
        contentType: 'application/json',
        headers: { 'Access-Control-Allow-Origin': new URL(web.url).origin },
        body: JSON.stringify({ statusMessage: 'Service Unavailable' }),
      })
    })
    await editorText(page).click()
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.type('Words the server would not take.', { delay: 5 })
    await saveIndicator(page).getByText('Save failed').waitFor({ timeout: 20_000 })

    await rows.nth(1).click()
    await kept.getByText(KEPT_SWITCH).waitFor({ timeout: 20_000 })
    await a.screenshot('account-kept-open.png')
    expect(await rows.nth(0).getAttribute('class')).toContain('v-list-item--active')
    expect(await editorText(page).innerText()).toBe('Words the server would not take.')
    expect(await editorText(page).getAttribute('contenteditable')).toBe('true')
    await saveIndicator(page).getByText('Save failed').waitFor()

    await page.evaluate(() => (location.hash = '#/stories'))
    await kept.getByText(KEPT_LEAVE).waitFor({ timeout: 20_000 })
    await a.screenshot('account-kept-open-leave.png')
    expect(new URL(page.url()).hash).toBe(`#/stories/${story.id}`)
    expect(await editorText(page).innerText()).toBe('Words the server would not take.')

    refusing = false
    await rows.nth(1).click()
    await expect.poll(() => rows.nth(1).getAttribute('class'), { timeout: 20_000 }).toContain('v-list-item--active')
    expect(await kept.count()).toBe(0)
    expect((await packTexts((await writer.stories.fetchChapterPack(writer.uid, story.id, segments[0])).pack)).join('\n')).toBe('Words the server would not take.')
    await rows.nth(0).click()
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toBe('Words the server would not take.')
    await page.unroute(UPLOADS)
  }, 120_000)
})
