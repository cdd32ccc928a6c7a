// Protection of an account story, turned on or removed, with the page closed part-way through its rewrite
// (after the N-th change request reached the local web API), in Chromium with the Auth
// emulator and the draft cache on. The web API's stored story is then readable with no
// key record, sealed with one, or marked unfinished, never a key record without the mark
// over readable text; the next page that opens it says so, and the password finishes
// it: every stored pack sealed, the draft cache holding no readable word.
// Screenshots: protection-interrupted-unlock.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import type { EncryptionMeta } from '../../web/story-db/index'
import { unfinishedRewrite } from '../../web/storage/index'
import { leakedMarkers } from '../../web/storage/testing/leak-scan'
import { booted, editorText } from '../support/app'
import { serveAccountWeb, signInPage, signUpWriter, type AccountWeb, type NodeWriter } from '../support/account-web'
import { openSession, type BrowserSession } from '../support/browser'
import { storyWithHistory } from '../support/history-story'

const PASSWORD = 'tidewater-1'
const MARKERS = ['begins here', 'First draft', 'rewritten', 'floorboards', 'Tuesday'] as const

describe('account story protection interrupted by closing the page', () => {
  const EMAIL = `interrupted-${Date.now()}@example.org`
  const ACCOUNT_PASSWORD = 'account secret long'
  let web: AccountWeb
  let writer: NodeWriter
  const sessions: BrowserSession[] = []

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, ACCOUNT_PASSWORD, 'Interrupted')
  })
  afterAll(async () => {
    for (const s of sessions) await s.close()
    await writer?.close()
    await web?.close()
  })

  async function device(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    sessions.push(session)
    await session.context.addInitScript(() => {
      localStorage.setItem('qv-draft-cache', '1')
      localStorage.setItem('qv-proof-legend-seen', '1')
    })
    await signInPage(session.page, EMAIL, ACCOUNT_PASSWORD)
    return session
  }

  async function open(page: Page, route: string): Promise<void> {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
  }

  /** Everything the web API stores of the story's text, as one string, and its key record. */
  async function stored(storyId: string): Promise<{ text: string; meta: EncryptionMeta | null }> {
    const story = await writer.stories.fetchStory(writer.uid, storyId)
    const packs = []
    for (const s of [...(story.segments ?? []), ...(story.deleted ?? [])]) packs.push(await writer.stories.fetchChapterPack(writer.uid, storyId, s.id))
    const storyPack = await writer.stories.fetchStoryPack(writer.uid, storyId)
    return { text: JSON.stringify({ story, packs, storyPack }), meta: (story.encryption as EncryptionMeta | null) ?? null }
  }

  /** The page's draft cache, every key of it, as one string. */
  const draftCache = (page: Page) =>
    page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('qv-drafts:')).map((k) => localStorage.getItem(k)).join('\n'))

  const ROUNDS: ['protect' | 'remove', number][] = [['protect', 1], ['protect', 2], ['protect', 4], ['remove', 1], ['remove', 3]]

  it.each(ROUNDS)('%s, closed after change request %i: then finished with the password', async (op, n) => {
    const seeded = await storyWithHistory(`Interrupted ${op} ${n}`)
    const story = await writer.stories.importPortableStory(writer.uid, seeded.bundle)
    const route = `/stories/${story.id}`
    const session = await device()
    const page = session.page
    await open(page, route)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])
    // Every chapter in the draft cache: what a page offline would show.
    await expect.poll(async () => leakedMarkers(await draftCache(page), MARKERS), { timeout: 20_000 }).toEqual([...MARKERS])

    const dialog = () => page.getByRole('dialog')
    const protect = async () => {
      await page.getByRole('button', { name: 'Protection' }).click()
      await dialog().getByLabel('Story password', { exact: true }).fill(PASSWORD)
      await dialog().getByLabel('Confirm password', { exact: true }).fill(PASSWORD)
      await dialog().getByText('Allow unlocking with my account password (recovery)').click()
      await dialog().getByRole('button', { name: 'Encrypt story' }).click()
    }
    if (op === 'remove') {
      await protect()
      await dialog().waitFor({ state: 'detached', timeout: 30_000 })
    }

    let changes = 0
    let closing: Promise<void> | null = null
    await page.route('**/api/**', async (route) => {
      const request = route.request()
      if (request.method() !== 'POST' || !request.url().includes(`/stories/${story.id}`)) return route.continue()
      changes++
      if (changes > n) return route.abort().catch(() => undefined)
      await route.continue()
      if (changes === n) {
        // Closed once the web API answered, as a closed tab would leave it.
        await request.response().catch(() => null)
        closing = page.close()
      }
    })
    if (op === 'protect') await protect()
    else {
      await page.getByRole('button', { name: 'Protection' }).click()
      await dialog().getByText('Remove encryption (decrypt this story)').click()
      await dialog().getByRole('button', { name: 'Apply' }).click()
    }
    await expect.poll(() => closing !== null || page.isClosed(), { timeout: 30_000 }).toBe(true)
    await closing

    const cut = await stored(story.id)
    const leaked = leakedMarkers(cut.text, MARKERS)
    if (cut.meta && !unfinishedRewrite(cut.meta)) expect(leaked, 'a key record without the mark over readable text').toEqual([])
    if (!cut.meta) expect(leaked).toEqual([...MARKERS])
    expect(unfinishedRewrite(cut.meta), 'the first change request marks the story').toBe(op === 'protect' ? 'seal' : 'open')

    // The next page says so and finishes it with the password.
    const next = await session.context.newPage()
    await open(next, route)
    const unlock = next.locator('[data-testid="unlock-dialog"]')
    await unlock.waitFor({ timeout: 20_000 })
    const notice = op === 'protect' ? 'Encrypting this story was interrupted' : "Removing this story's encryption was interrupted"
    await expect.poll(() => next.locator('[data-testid="unlock-unfinished"]').innerText()).toContain(notice)
    if (op === 'protect' && n === 1) {
      // Once the dialog has faded in.
      await expect.poll(() => unlock.evaluate((el) => getComputedStyle(el.closest('.v-overlay__content') ?? el).opacity)).toBe('1')
      await next.screenshot({ path: `${process.env.QV_ARTIFACTS ?? 'test-artifacts'}/protection-interrupted-unlock.png` })
    }
    await unlock.getByLabel('Story password', { exact: true }).fill(PASSWORD)
    await next.getByRole('dialog').getByRole('button', { name: 'Unlock' }).click()
    await unlock.waitFor({ state: 'detached', timeout: 30_000 })
    await expect.poll(() => editorText(next).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])
    const done = await stored(story.id)
    expect(unfinishedRewrite(done.meta)).toBeNull()
    if (op === 'protect') {
      expect(done.meta).not.toBeNull()
      expect(leakedMarkers(done.text, MARKERS)).toEqual([])
      await expect.poll(async () => leakedMarkers(await draftCache(next), MARKERS), { timeout: 20_000 }).toEqual([])
    } else {
      expect(done.meta).toBeNull()
      expect(leakedMarkers(done.text, MARKERS)).toEqual([...MARKERS])
      expect(await next.locator('[data-testid="unlock-dialog"]').count()).toBe(0)
    }
  }, 180_000)
})
