// Comment threads on an account story in Chromium, two browser contexts signed in as one
// writer: a thread made from a selection ("New comment" with the selection as its quote,
// the passage marked and saved), a reply, resolve; after a reload the count and the panel
// are back; the second context sees the threads, a click in marked text opens its card,
// and a delete there removes the thread and its mark. What the web API holds is read from
// Node with the writer's token. Screenshots: comments-panel.png, comments-second-context.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, currentRoute, editorText, saveIndicator } from '../support/app'
import { openStoredContent } from '../../web/storage/index'
import { fill, leakingLines, signUpWriter, serveAccountWeb, type AccountWeb, type NodeWriter } from '../support/account-web'

const EMAIL = `margins-${Date.now()}@example.org`
const PASSWORD = 'notes in the margin'

describe('comments on an account story', () => {
  let web: AccountWeb
  let a: BrowserSession
  let b: BrowserSession
  let writer: NodeWriter

  async function signedIn(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    const { page } = session
    await page.goto('/#/login')
    await booted(page)
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories/, { timeout: 20_000 })
    return session
  }

  const open = async (page: Page, route: string) => {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
  }

  /** Selects `words` inside the editor's `index`-th paragraph, as a drag would. */
  async function select(page: Page, index: number, words: string) {
    await editorText(page).evaluate(
      (el, { index, words }) => {
        const block = el.children[index] as HTMLElement
        const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT)
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent!.indexOf(words)
          if (at < 0) continue
          ;(el as HTMLElement).focus()
          const range = document.createRange()
          range.setStart(node, at)
          range.setEnd(node, at + words.length)
          const selection = window.getSelection()!
          selection.removeAllRanges()
          selection.addRange(range)
          return
        }
        throw new Error(`"${words}" is not in paragraph ${index}`)
      },
      { index, words },
    )
    await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe(words)
  }

  const panel = (page: Page) => page.getByTestId('comments-panel')
  const card = (page: Page, body: string) => panel(page).locator('[data-comment-thread]').filter({ hasText: body })
  const commentsButton = (page: Page, count: number) => page.getByRole('button', { name: `Comments (${count})` })
  const threadsOnServer = async (storyId: string, segmentId: string) => writer.stories.listComments(writer.uid, storyId, segmentId)
  /** Whether the saved chapter's current text carries the thread's mark. */
  async function packHolds(storyId: string, segmentId: string, commentId: string): Promise<boolean> {
    const { pack } = await writer.stories.fetchChapterPack(writer.uid, storyId, segmentId)
    const manifest = pack.manifests.find((m) => m.is_active)
    for (const e of manifest?.entries ?? []) {
      const revision = pack.revisions.find((r) => r.block_id === e.block_id && r.rev_no === e.rev_no)
      if (JSON.stringify(await openStoredContent(revision?.content, null)).includes(`"${commentId}"`)) return true
    }
    return false
  }

  const seedNotification = async (fields: Record<string, unknown>) => {
    const answer = await fetch(`${web.services.apiBase}/__test/notifications`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ uid: writer.uid, ...fields }),
    })
    expect(answer.status).toBe(200)
  }
  const notificationStories = async () => {
    const token = await writer.auth.currentUser!.getIdToken()
    const answer = await fetch(`${web.services.apiBase}/api/${writer.uid}/notifications`, { headers: { Authorization: `Bearer ${token}` } })
    return ((await answer.json()) as { type: string; story_id?: string }[]).map((n) => `${n.type} ${n.story_id}`)
  }

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, PASSWORD, 'Margin Notes')
    a = await signedIn()
    b = await signedIn()
  })
  afterAll(async () => {
    await a?.close()
    await b?.close()
    await writer?.close()
    await web?.close()
  })

  it('threads added, replied, resolved and deleted; back after a reload and seen in a second context', async () => {
    const { page } = a
    await page.goto(`/?at=${Date.now()}#/stories`)
    await booted(page)
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 20_000 })
    const route = await currentRoute(page)
    const storyId = route.split('/')[2]
    await editorText(page).waitFor({ timeout: 20_000 })
    await editorText(page).click()
    await page.keyboard.type('The grey sea rolled in.', { delay: 10 })
    await page.keyboard.press('Enter')
    await page.keyboard.type('Gulls wheeled over the harbour.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    const segmentId = (await writer.stories.fetchStory(writer.uid, storyId)).segment_order[0]

    // An empty selection makes nothing.
    await page.getByRole('button', { name: 'Comment', exact: true }).click()
    await commentsButton(page, 0).waitFor()
    expect(await threadsOnServer(storyId, segmentId)).toEqual([])

    await select(page, 0, 'grey sea')
    await page.getByRole('button', { name: 'Comment', exact: true }).click()
    await card(page, 'New comment').waitFor({ timeout: 20_000 })
    await expect.poll(() => card(page, 'New comment').locator('.qv-comments__quote').innerText()).toBe('“grey sea”')
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await commentsButton(page, 1).waitFor()
    const [first] = await threadsOnServer(storyId, segmentId)
    expect([first.body, first.quote, first.resolved]).toEqual(['New comment', 'grey sea', false])
    await expect.poll(() => packHolds(storyId, segmentId, first.id), { timeout: 20_000 }).toBe(true)
    expect(await editorText(page).locator(`[data-comment-id="${first.id}"]`).innerText()).toBe('grey sea')

    const reply = card(page, 'New comment').getByPlaceholder('Reply…')
    await reply.fill('Say which grey.')
    await reply.press('Enter')
    await card(page, 'New comment').getByText('You: Say which grey.').waitFor()
    await expect.poll(async () => (await threadsOnServer(storyId, segmentId))[0].replies.map((r) => r.body)).toEqual(['Say which grey.'])
    await card(page, 'New comment').getByRole('button', { name: 'Resolve' }).click()
    await card(page, 'New comment').getByRole('button', { name: 'Resolved' }).waitFor()
    await expect.poll(async () => (await threadsOnServer(storyId, segmentId))[0].resolved).toBe(true)

    await select(page, 1, 'harbour')
    await page.getByRole('button', { name: 'Comment', exact: true }).click()
    await commentsButton(page, 2).waitFor({ timeout: 20_000 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await expect.poll(async () => (await threadsOnServer(storyId, segmentId)).length).toBe(2)
    const second = (await threadsOnServer(storyId, segmentId)).find((t) => t.id !== first.id)!
    await expect.poll(() => packHolds(storyId, segmentId, second.id), { timeout: 20_000 }).toBe(true)
    // The unresolved thread is listed above the resolved one.
    await expect.poll(() => panel(page).locator('[data-comment-thread]').evaluateAll((els) => els.map((e) => e.getAttribute('data-comment-thread')))).toEqual([
      second.id,
      first.id,
    ])
    await a.screenshot('comments-panel.png')

    // After a reload: the count, and the panel on the button's click.
    await open(page, route)
    await commentsButton(page, 2).click()
    await card(page, 'Say which grey.').getByRole('button', { name: 'Resolved' }).waitFor({ timeout: 20_000 })
    await card(page, 'You: Say which grey.').waitFor()

    // The second context: opening the story dismisses its new-comment notifications only;
    // a click in marked text opens the drawer on its thread; delete it there.
    await seedNotification({ type: 'new-comment', author_uid: 'reader-1', story_id: storyId, count: 2 })
    await seedNotification({ type: 'new-comment', author_uid: 'reader-1', story_id: 'another-story', count: 1 })
    await open(b.page, route)
    await expect.poll(async () => (await notificationStories()).includes(`new-comment ${storyId}`), { timeout: 20_000 }).toBe(false)
    expect(await notificationStories()).toContain('new-comment another-story')
    await commentsButton(b.page, 2).waitFor({ timeout: 20_000 })
    // Clicked again while a late chapter reload may have emptied the list it opened.
    const activeAfterClick = async () => {
      await editorText(b.page).locator(`[data-comment-id="${second.id}"]`).click()
      const active = panel(b.page).locator('.qv-comments__card--active')
      return (await active.count()) > 0 ? active.getAttribute('data-comment-thread') : null
    }
    await expect.poll(activeAfterClick, { timeout: 30_000, interval: 2_000 }).toBe(second.id)
    await b.screenshot('comments-second-context.png')
    await panel(b.page).locator(`[data-comment-thread="${second.id}"]`).getByRole('button', { name: 'Delete comment' }).click()
    await commentsButton(b.page, 1).waitFor({ timeout: 20_000 })
    await expect.poll(async () => (await threadsOnServer(storyId, segmentId)).map((t) => t.id), { timeout: 20_000 }).toEqual([first.id])
    expect(await packHolds(storyId, segmentId, second.id)).toBe(false)
    expect(await editorText(b.page).locator('[data-comment-id]').count()).toBe(1)

    // A card click selects its marked text in the editor.
    await card(b.page, 'Say which grey.').locator('.qv-comments__body').click()
    await expect.poll(() => b.page.evaluate(() => window.getSelection()?.toString())).toBe('grey sea')

    await open(page, route)
    await commentsButton(page, 1).waitFor({ timeout: 20_000 })
    expect(await editorText(page).locator('[data-comment-id]').count()).toBe(1)
  })

  it('no console line of either context carries the password, a token or a request body', () => {
    expect(leakingLines([...a.console, ...a.errors, ...b.console, ...b.errors], [PASSWORD])).toEqual([])
  })
})
