// Account saves that keep every word, in Chromium against the local web API, with the
// draft cache off (the browser's default): one chapter upload answered 503, a network cut
// over two saves, a chapter switch while the upload is slow, an upload the server never
// answers, and the same chapter saved from a second window (409). Uploads are held or
// refused with playwright's request routing; what the web API holds is read from Node.
// Screenshots: account-save-failed.png, account-slow-switch.png, account-conflict-kept.png.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Page, Route } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, editorText, indicatorTexts, recordIndicator } from '../support/app'
import { serveAccountWeb, signInPage, signUpWriter, type AccountWeb, type NodeWriter } from '../support/account-web'
import { packTexts } from '../../web/storage/integration/account-editor'

const EMAIL = `saves-${Date.now()}@example.org`
const PASSWORD = 'a long enough secret'
const FAILED = 'Save failed'
const SAVING = 'Saving…'
const KEPT =
  "This chapter was changed in another window or on another device. Your version was kept as a conflict copy in the chapter's history — nothing was lost."
/** Chapter pack uploads of every story. */
const UPLOADS = '**/api/*/stories/*/segments/*/pack'

describe('account saves keep every word', () => {
  let web: AccountWeb
  let a: BrowserSession
  let writer: NodeWriter

  async function window(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    await signInPage(session.page, EMAIL, PASSWORD)
    return session
  }

  /** A new story of the writer with `chapters` chapters, open in `page`. */
  async function openNewStory(page: Page, title: string, chapters = 1) {
    const story = await writer.stories.createStory(writer.uid, title)
    for (let i = 1; i < chapters; i++) await writer.stories.addSegment(writer.uid, story.id)
    const segments = (await writer.stories.fetchStory(writer.uid, story.id)).segment_order
    await openStory(page, story.id)
    return { storyId: story.id, segments }
  }

  async function openStory(page: Page, storyId: string) {
    await page.goto(`/?at=${Date.now()}#/stories/${storyId}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
  }

  const serverText = async (storyId: string, segmentId: string, manifest?: string) =>
    (await packTexts((await writer.stories.fetchChapterPack(writer.uid, storyId, segmentId)).pack, manifest)).join('\n')

  /** Types at the end of the first paragraph and waits until the save it starts shows `outcome`. */
  async function typeAndWait(page: Page, text: string, outcome: string, timeout = 20_000) {
    await recordIndicator(page)
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.type(text, { delay: 5 })
    // "Saving…", then the outcome: an earlier save's "Save failed" does not count.
    const settled = async () => {
      const seen = await indicatorTexts(page)
      const at = seen.lastIndexOf(SAVING)
      return at >= 0 && (outcome === SAVING || seen.slice(at + 1).includes(outcome))
    }
    await expect.poll(settled, { timeout, interval: 100 }).toBe(true)
  }

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, PASSWORD, 'Saves')
    a = await window()
  })
  // A scenario that failed half-way leaves no held or refused uploads to the next one.
  let releaseHeld: () => void = () => undefined
  afterEach(async () => {
    releaseHeld()
    await a?.context.setOffline(false)
    await a?.page.unrouteAll({ behavior: 'ignoreErrors' })
  })
  afterAll(async () => {
    await a?.close()
    await writer?.close()
    await web?.close()
  })

  it('a 503 on one upload: "Save failed", the editor keeps its text, and the next change saves all of it', async () => {
    const { page } = a
    const { storyId, segments } = await openNewStory(page, 'Refused once')
    await editorText(page).click()
    await typeAndWait(page, 'First.', 'Saved')

    let refused = 0
    await page.route(UPLOADS, (route: Route) => {
      if (route.request().method() !== 'POST' || refused > 0) return route.continue()
      refused++
      return route.fulfill({
        status: 503,
        contentType: 'application/json',
        headers: { 'Access-Control-Allow-Origin': new URL(web.url).origin },
        body: JSON.stringify({ statusMessage: 'Service Unavailable' }),
      })
    })
    await typeAndWait(page, ' Second.', FAILED)
    await a.screenshot('account-save-failed.png')
    expect(refused).toBe(1)
    expect(await serverText(storyId, segments[0])).toBe('First.')

    await typeAndWait(page, ' Third.', 'Saved')
    expect(await editorText(page).innerText()).toBe('First. Second. Third.')
    expect(await serverText(storyId, segments[0])).toBe('First. Second. Third.')
    await page.unroute(UPLOADS)
  })

  it('offline without the draft cache: two failed saves keep the text, and back online it is saved', async () => {
    const { page, context } = a
    const { storyId, segments } = await openNewStory(page, 'Train ride')
    await editorText(page).click()
    await typeAndWait(page, 'Platform.', 'Saved')

    await context.setOffline(true)
    await typeAndWait(page, ' Tunnel one.', FAILED)
    await typeAndWait(page, ' Tunnel two.', FAILED)
    await page.waitForTimeout(500)
    expect(await page.getByText('Could not load this chapter.').count()).toBe(0)
    expect(await editorText(page).innerText()).toBe('Platform. Tunnel one. Tunnel two.')

    await context.setOffline(false)
    await typeAndWait(page, ' Station.', 'Saved')
    expect(await serverText(storyId, segments[0])).toBe('Platform. Tunnel one. Tunnel two. Station.')
  })

  it('a chapter switch during a slow upload: the editor is read-only while it waits, and every word it showed is saved', async () => {
    const { page } = a
    const { storyId, segments } = await openNewStory(page, 'Slow line', 2)
    await editorText(page).click()
    await typeAndWait(page, 'Opening.', 'Saved')

    let release: () => void = () => undefined
    const held = new Promise<void>((resolve) => (release = resolve))
    releaseHeld = release
    await page.route(UPLOADS, async (route: Route) => {
      if (route.request().method() === 'POST') await held
      await route.continue()
    })
    await typeAndWait(page, ' Slow words.', SAVING)
    await page.keyboard.type(' Just before the click.', { delay: 5 })
    await page.getByRole('navigation', { name: 'Chapters' }).locator('.v-list-item').nth(1).click()
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('false')
    // Keys pressed during the wait.
    await page.keyboard.type(' During the wait.', { delay: 5 })
    const shown = await editorText(page).innerText()
    await a.screenshot('account-slow-switch.png')
    release()

    const second = page.getByRole('navigation', { name: 'Chapters' }).locator('.v-list-item').nth(1)
    await expect.poll(() => second.getAttribute('class'), { timeout: 20_000 }).toContain('v-list-item--active')
    await expect.poll(() => editorText(page).getAttribute('contenteditable'), { timeout: 20_000 }).toBe('true')
    await page.unroute(UPLOADS)
    expect(shown.startsWith('Opening. Slow words. Just before the click.')).toBe(true)
    expect(await serverText(storyId, segments[0])).toBe(shown)
  })

  it('an upload the server never answers: "Save failed" after the time limit, then the next change saves everything', async () => {
    const { page } = a
    const { storyId, segments } = await openNewStory(page, 'Silent server')
    await editorText(page).click()
    await typeAndWait(page, 'Heard.', 'Saved')

    let silent = true
    await page.route(UPLOADS, (route: Route) => {
      // Held open and never answered while `silent`; the page gives up on it.
      if (route.request().method() === 'POST' && silent) return
      return route.continue()
    })
    await typeAndWait(page, ' Unheard.', FAILED, 45_000)
    silent = false
    await typeAndWait(page, ' Heard again.', 'Saved')
    expect(await serverText(storyId, segments[0])).toBe('Heard. Unheard. Heard again.')
    await page.unroute(UPLOADS)
  }, 120_000)

  it('a 409 from a second window: the losing text is kept in the chapter history, and the server version is shown', async () => {
    const { page } = a
    const { storyId, segments } = await openNewStory(page, 'Two windows')
    await editorText(page).click()
    await typeAndWait(page, 'Shared start.', 'Saved')

    const b = await window()
    try {
      await openStory(b.page, storyId)
      await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toBe('Shared start.')
      await typeAndWait(page, ' From the first window.', 'Saved')
      await typeAndWait(b.page, ' From the second window.', FAILED)
      await b.page.getByText(KEPT).waitFor({ timeout: 20_000 })
      await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toBe('Shared start. From the first window.')
      await b.screenshot('account-conflict-kept.png')
      expect(await serverText(storyId, segments[0])).toBe('Shared start. From the first window.')
      expect(await serverText(storyId, segments[0], 'conflict ')).toBe('Shared start. From the second window.')
      const names = (await writer.stories.fetchChapterPack(writer.uid, storyId, segments[0])).pack.manifests.map((m) => m.name)
      expect(names.filter((n) => /^conflict \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(n))).toHaveLength(1)
    } finally {
      await b.close()
    }
  })
})
