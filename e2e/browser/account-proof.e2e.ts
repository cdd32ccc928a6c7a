// Proofreading an account story in Chromium with the local web API and the Auth emulator:
// mark and advance, mark all, reset, a reload and a second device showing the marks; a
// mark whose upload is held while the writer types in the same chapter keeps both; the
// proofreading bar stays at a quarter of the window while a long chapter scrolls. What the
// web API holds is read from Node with the writer's token.
// Screenshots: accounts-proof-marks.png, accounts-proof-scrolled.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page, Route } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, clickInMenu, currentRoute, editorText, openMenu, pasteHtml, saveIndicator } from '../support/app'
import { serveAccountWeb, signInPage, signUpWriter, type AccountWeb, type NodeWriter } from '../support/account-web'
import { packTexts } from '../../web/storage/integration/account-editor'
import type { ChapterPack } from '../../web/story-db/index'

const EMAIL = `proofreader-${Date.now()}@example.org`
const PASSWORD = 'a long proofreading secret'
const PARAGRAPHS = ['The tide came in.', 'Gulls argued overhead.', 'She counted the lamps.', 'One went out.']
const LONG = Array.from({ length: 80 }, (_, i) => `Line ${i + 1} of the long night, and the harbour still awake.`)
const asHtml = (list: string[]) => list.map((p) => `<p>${p}</p>`).join('')

const bar = (page: Page) => page.getByRole('navigation', { name: 'Proofreading' })
const proofOf = (page: Page) =>
  editorText(page).evaluate((el) => Array.from(el.children).map((c) => c.className.match(/proof-(passed|touched|draft)/)?.[1] ?? '-'))

/** The blocks of the chapter's active manifest whose shown revision has a pass, on the web API. */
function passedOnServer(pack: ChapterPack): string[] {
  const shown = pack.manifests.find((m) => m.is_active)?.entries ?? []
  return shown.filter((e) => pack.passes.some((p) => p.block_id === e.block_id && p.rev_no === e.rev_no)).map((e) => e.block_id)
}

describe('proofreading an account story', () => {
  let web: AccountWeb
  let a: BrowserSession
  let b: BrowserSession
  let writer: NodeWriter

  async function device(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    await session.context.addInitScript(() => localStorage.setItem('qv-proof-legend-seen', '1'))
    await signInPage(session.page, EMAIL, PASSWORD)
    return session
  }

  const open = async (page: Page, route: string) => {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
  }

  /** A new account story holding `paragraphs`, in proofreading. */
  async function proofStory(page: Page, paragraphs: string[]): Promise<{ route: string; storyId: string; segmentId: string }> {
    await page.goto('/#/stories')
    await booted(page)
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 20_000 })
    const route = await currentRoute(page)
    const storyId = route.split('/')[2]
    await editorText(page).waitFor({ timeout: 20_000 })
    await editorText(page).click()
    await pasteHtml(page, asHtml(paragraphs), paragraphs.join('\n\n'))
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    const statuses = page.getByRole('list', { name: 'Story status' })
    await openMenu(page.getByRole('button', { name: 'Status' }), statuses)
    await clickInMenu(statuses.getByText('Proofreading', { exact: true }))
    await statuses.waitFor({ state: 'hidden' })
    await expect.poll(() => proofOf(page), { timeout: 20_000 }).toEqual(paragraphs.map(() => 'draft'))
    const segmentId = (await writer.stories.fetchStory(writer.uid, storyId)).segment_order[0]
    return { route, storyId, segmentId }
  }

  const serverPack = async (storyId: string, segmentId: string) => (await writer.stories.fetchChapterPack(writer.uid, storyId, segmentId)).pack

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, PASSWORD, 'Proofreader')
    a = await device()
    b = await device()
  })
  afterAll(async () => {
    await a?.close()
    await b?.close()
    await writer?.close()
    await web?.close()
  })

  it('mark and advance, mark all, reset: each reaches the web API, survives a reload and shows on a second device', async () => {
    const { page } = a
    const { route, storyId, segmentId } = await proofStory(page, PARAGRAPHS)
    const ids = (await serverPack(storyId, segmentId)).manifests.find((m) => m.is_active)!.entries.map((e) => e.block_id)

    await caretAtEndOfBlock(page, 0)
    await page.keyboard.press('Control+Shift+P')
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'draft', 'draft', 'draft'])
    await bar(page).getByRole('button', { name: 'Mark proofread' }).click() // the caret moved on to the second
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'passed', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor()
    expect(passedOnServer(await serverPack(storyId, segmentId))).toEqual(ids.slice(0, 2))
    await a.screenshot('accounts-proof-marks.png')

    await page.reload()
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
    await expect.poll(() => proofOf(page), { timeout: 20_000 }).toEqual(['passed', 'passed', 'draft', 'draft'])
    await expect.poll(() => page.locator('[data-testid="proof-progress"]').innerText()).toContain('2 / 4 proofread')

    await open(b.page, route)
    await expect.poll(() => proofOf(b.page), { timeout: 20_000 }).toEqual(['passed', 'passed', 'draft', 'draft'])
    await bar(b.page).getByRole('button', { name: 'Mark all proofread' }).click()
    await expect.poll(() => proofOf(b.page)).toEqual(['passed', 'passed', 'passed', 'passed'])
    await saveIndicator(b.page).getByText('Saved').waitFor()
    expect(passedOnServer(await serverPack(storyId, segmentId))).toEqual(ids)

    await open(page, route)
    await expect.poll(() => proofOf(page), { timeout: 20_000 }).toEqual(['passed', 'passed', 'passed', 'passed'])
    await bar(page).getByRole('button', { name: 'Reset proofreading' }).click()
    const ask = page.getByRole('dialog').filter({ hasText: 'Read this chapter again?' })
    await ask.getByRole('button', { name: 'Reset' }).click()
    await ask.waitFor({ state: 'hidden' })
    await expect.poll(() => proofOf(page)).toEqual(['draft', 'draft', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor()
    expect(passedOnServer(await serverPack(storyId, segmentId))).toEqual([])
    expect(a.errors).toEqual([])
  })

  it('a mark whose upload is held while the writer types in the same chapter: both the pass and the text are kept', async () => {
    const { page } = a
    const { route, storyId, segmentId } = await proofStory(page, PARAGRAPHS)
    let release!: () => void
    const held = new Promise<void>((resolve) => (release = resolve))
    let heldOne!: () => void
    const holding = new Promise<void>((resolve) => (heldOne = resolve))
    let first = true
    await page.route('**/pack', async (r: Route) => {
      if (r.request().method() !== 'POST' || !first) return r.continue()
      first = false
      heldOne()
      await held
      await r.continue()
    })

    await caretAtEndOfBlock(page, 0)
    await page.keyboard.press('Control+Shift+P')
    await holding
    await caretAtEndOfBlock(page, 2)
    await page.keyboard.type(' Then two more.', { delay: 10 })
    // The page hidden: the editor hands its change over now, while the mark's upload is held.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
      delete (document as { visibilityState?: string }).visibilityState
    })
    release()
    await expect.poll(() => proofOf(page), { timeout: 20_000 }).toEqual(['passed', 'draft', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await page.unroute('**/pack')

    await expect.poll(async () => packTexts(await serverPack(storyId, segmentId)), { timeout: 20_000 }).toEqual([
      PARAGRAPHS[0],
      PARAGRAPHS[1],
      `${PARAGRAPHS[2]} Then two more.`,
      PARAGRAPHS[3],
    ])
    const pack = await serverPack(storyId, segmentId)
    expect(passedOnServer(pack)).toHaveLength(1)
    expect(pack.manifests.map((m) => m.name)).toEqual(['main'])
    expect(await editorText(page).innerText()).toContain('Then two more.')

    await open(b.page, route)
    await expect.poll(() => proofOf(b.page), { timeout: 20_000 }).toEqual(['passed', 'draft', 'draft', 'draft'])
    expect(await editorText(b.page).innerText()).toContain('She counted the lamps. Then two more.')
  })

  it('the proofreading bar stays at a quarter of the window while a long chapter scrolls', async () => {
    const { page } = a
    await proofStory(page, LONG)
    const top = () => bar(page).evaluate((el) => el.getBoundingClientRect().top / window.innerHeight)
    await bar(page).waitFor()
    expect(await top()).toBeCloseTo(0.25, 2)
    // Part-way down, then to the end of the page.
    for (const y of [1200, 100_000]) {
      await page.evaluate((to) => window.scrollTo(0, to), y)
      await expect.poll(() => page.evaluate(() => document.scrollingElement!.scrollTop)).toBeGreaterThan(1000)
      expect(await top()).toBeCloseTo(0.25, 2)
    }
    await a.screenshot('accounts-proof-scrolled.png')
  })
})
