// Sharing for feedback in Chromium with the local web API and the Auth emulator: an owner
// and a friend in two contexts (befriended through the web API from Node); the owner shares
// a story with history, plan notes and a conflict copy from the editor's share dialog; the
// friend finds it in "Shared with Me", reads it and leaves a note. A share link opened by a
// third, signed-in reader, then turned off. A stranger sees nothing. The reader's pages and
// every answer they got hold no earlier revision, plan note or conflict copy, and no console
// line carries a password, token or request body.
// Screenshots: sharing-dialog.png, sharing-shared-with-me.png, sharing-reader.png,
// sharing-link-reader.png, sharing-not-shared.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page, Response } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, currentRoute, editorText } from '../support/app'
import { fill, leakingLines, nodeWriter, serveAccountWeb, type AccountWeb, type NodeWriter } from '../support/account-web'
import { storyWithHistory } from '../support/history-story'
import { createApiClient, sealContent, type ApiClient } from '../../web/storage/index'
import { wrapContent, type StoryBundle } from '../../web/story-db/index'

const RUN = Date.now()
const PASSWORD = 'a long shared secret'
const NOT_SHARED = "This story isn't shared with you — the share may have been revoked, or the link changed."
const CONFLICT_TEXT = 'A conflict copy nobody else should read.'
const OLD_DRAFT = 'First draft of the end of chapter 1.'
const PLAN_NOTES = 'Tuesday, not Monday.'
// Each scenario signs in its own contexts: room for a loaded machine.
const SCENARIO_MS = 300_000

interface Account {
  name: string
  email: string
  writer: NodeWriter
  api: ApiClient
}

/**
 * A change from Node, sent once more when it got no answer (a kept-alive connection the
 * server had just closed, on a loaded machine). `done` tells whether the first one landed.
 */
async function once<T>(send: () => Promise<T>, done?: () => Promise<T | undefined>): Promise<T> {
  try {
    return await send()
  } catch (error) {
    if ((error as { statusCode?: unknown }).statusCode !== undefined) throw error
    const landed = await done?.()
    return landed !== undefined ? landed : send()
  }
}

/** The bundle's first chapter gains an inactive conflict copy. */
async function withConflictCopy(bundle: StoryBundle): Promise<StoryBundle> {
  const copy = structuredClone(bundle)
  const pack = copy.chapters[0].pack
  const node = { type: 'paragraph', attrs: { block_id: 'conflict-block' }, content: [{ type: 'text', text: CONFLICT_TEXT }] }
  const time = Date.now()
  pack.revisions.push({
    block_id: 'conflict-block', rev_no: 1, content: await sealContent(wrapContent(node), null), created_in_phase: 'editing',
    created_at: time, last_edited_at: time, settled_at: null, word_count: 7,
  })
  pack.manifests.push({
    id: crypto.randomUUID(), name: 'conflict 2026-01-01 10:00', is_active: false, save_counter: 1, created_at: time,
    entries: [{ block_id: 'conflict-block', rev_no: 1 }],
  })
  return copy
}

describe('sharing for feedback and the shared reader', () => {
  let web: AccountWeb
  const accounts: Record<string, Account> = {}
  const sessions: BrowserSession[] = []
  const tokens: string[] = []
  let storyId = ''
  let texts: string[][] = []
  let synopsis = ''

  async function account(key: string, name: string): Promise<Account> {
    const email = `${key}-${RUN}@example.org`
    const signUp = () =>
      fetch(`${web.services.apiBase}/api/signup`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password: PASSWORD, display_name: name }),
      }).then((answer) => answer.status)
    // A sign-up sent again after a lost answer finds its own address in use.
    expect([200, 409]).toContain(await once(signUp, async () => undefined))
    const writer = await nodeWriter(web.services, email, PASSWORD)
    const api = createApiClient({ auth: () => writer.auth, url: (path) => web.services.apiBase + path })
    return (accounts[key] = { name, email, writer, api })
  }

  /** A signed-in context of `who`; every answer of the shared-reading requests is kept. */
  async function signedIn(who: Account): Promise<BrowserSession & { answers: string[] }> {
    const session = Object.assign(await openSession(web.url), { answers: [] as string[] })
    sessions.push(session)
    // The proofreading legend would cover a story past drafting on its first opening.
    await session.context.addInitScript(() => localStorage.setItem('qv-proof-legend-seen', '1'))
    session.page.on('response', (response: Response) => {
      if (!response.url().includes('/api/shared/')) return
      void response.text().then(
        (body) => session.answers.push(body),
        () => undefined,
      )
    })
    const { page } = session
    await page.goto('/#/login')
    await booted(page)
    await fill(page, 'Email', who.email)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories/, { timeout: 20_000 })
    return session
  }

  const shareState = async () => {
    const story = await accounts.owner.writer.stories.fetchStory(accounts.owner.writer.uid, storyId)
    return { shared_uids: story.shared_uids, share_token: story.share_token }
  }
  const share = (change: Record<string, unknown>) =>
    once(() => accounts.owner.api.userApiFetch(accounts.owner.writer.uid, `stories/${storyId}/share`, { body: change }))

  async function openShareDialog(page: Page): Promise<void> {
    await page.goto(`/?at=${Date.now()}#/stories/${storyId}`)
    await booted(page)
    await editorText(page).first().waitFor({ timeout: 20_000 })
    await page.getByRole('button', { name: 'Share', exact: true }).click()
    await page.getByText('Share for feedback').waitFor()
  }

  /** Nothing the reader was given holds the story's history, plan notes or conflict copy. */
  function expectNothingHidden(seen: string): void {
    for (const hidden of [OLD_DRAFT, PLAN_NOTES, synopsis, CONFLICT_TEXT]) expect(seen, hidden).not.toContain(hidden)
  }

  function expectNoLeaks(): void {
    const lines = sessions.flatMap((s) => s.console)
    expect(leakingLines(lines, [PASSWORD, ...tokens])).toEqual([])
  }

  beforeAll(async () => {
    web = await serveAccountWeb()
    const owner = await account('owner', 'Olive Owner')
    const friend = await account('friend', 'Fern Friend')
    await account('third', 'Theo Third')
    await account('stranger', 'Sam Stranger')
    // Friends through the web API: a request, then its confirmation.
    const befriended = async () => {
      const profile = await owner.api.apiFetch<{ friends?: string[] }>(`/api/profiles/${owner.writer.uid}`, { method: 'GET' })
      return profile.friends?.includes(friend.writer.uid) ? true : undefined
    }
    await once(
      () => owner.api.userApiFetch(owner.writer.uid, 'friend/request', { body: { request_id: friend.writer.uid } }),
      async () => ((await friend.api.userApiFetch<{ type: string }[]>(friend.writer.uid, 'notifications', { method: 'GET' })).some((n) => n.type === 'friend-request') ? true : undefined),
    )
    const pending = await friend.api.userApiFetch<{ id: string; type: string }[]>(friend.writer.uid, 'notifications', { method: 'GET' })
    const request = pending.find((n) => n.type === 'friend-request')
    expect(request).toBeDefined()
    await once(() => friend.api.userApiFetch(friend.writer.uid, 'friend/confirm', { body: { id: request!.id } }), befriended)
    expect(await befriended()).toBe(true)

    const title = `Lighthouse ${RUN}`
    const seeded = await storyWithHistory(title)
    texts = seeded.texts
    synopsis = seeded.synopsis
    const bundle = await withConflictCopy(seeded.bundle)
    const story = await once(
      () => owner.writer.stories.importPortableStory(owner.writer.uid, bundle),
      async () => (await owner.writer.stories.listStories(owner.writer.uid)).find((s) => s.title === title),
    )
    storyId = story.id
  })
  afterAll(async () => {
    for (const session of sessions) await session.close()
    for (const a of Object.values(accounts)) await a.writer.close()
    await web?.close()
  })

  it('the owner shares with a friend from the editor; the friend finds it in "Shared with Me", reads only the current text and leaves a note', async () => {
    await share({ remove_uid: accounts.friend.writer.uid })
    // Each try writes its own note, and the owner's count starts afresh.
    const note = `The lighthouse keeper needs a name (${Date.now()}).`
    const ownerUid = accounts.owner.writer.uid
    for (const n of await accounts.owner.api.userApiFetch<{ id: string }[]>(ownerUid, 'notifications', { method: 'GET' }))
      await once(() => accounts.owner.api.userApiFetch(ownerUid, 'notifications/dismiss', { body: { id: n.id } }))
    const owner = await signedIn(accounts.owner)
    await openShareDialog(owner.page)
    const row = owner.page.locator('.v-list-item', { hasText: 'Fern Friend' })
    await row.getByRole('button', { name: 'Share' }).click()
    await row.getByRole('button', { name: 'Remove' }).waitFor()
    expect((await shareState()).shared_uids).toEqual([accounts.friend.writer.uid])
    const invitations = async () =>
      (await accounts.friend.api.userApiFetch<{ type: string; story_id?: string }[]>(accounts.friend.writer.uid, 'notifications', { method: 'GET' }))
        .filter((n) => n.type === 'request-feedback' && n.story_id === storyId).length
    expect(await invitations()).toBe(1)
    await owner.screenshot('sharing-dialog.png')

    const friend = await signedIn(accounts.friend)
    const { page } = friend
    await page.goto('/#/shared')
    await booted(page)
    const entry = page.locator('.v-list-item', { hasText: `Lighthouse ${RUN}` })
    await entry.getByText('by Olive Owner').waitFor({ timeout: 20_000 })
    await friend.screenshot('sharing-shared-with-me.png')
    await entry.click()
    await page.waitForURL(new RegExp(`#/shared/${storyId}$`))
    await page.getByText(texts[0][1]).waitFor({ timeout: 20_000 })
    await page.getByText(' by Olive Owner — shared for feedback').waitFor()
    expect(await page.locator('.qv-prosemirror').first().getAttribute('contenteditable')).toBe('false')
    // Opening the story answers the owner's invitation.
    await expect.poll(invitations, { timeout: 20_000 }).toBe(0)

    await page.getByRole('button', { name: 'Add note' }).click()
    await page.getByText('Note on this chapter', { exact: true }).waitFor()
    await page.getByLabel('Your feedback').fill(note)
    await page.getByRole('button', { name: 'Send' }).click()
    await page.getByText('Note on this chapter', { exact: true }).waitFor({ state: 'hidden' })
    const thread = page.locator('[data-comment-thread]', { hasText: note })
    await thread.waitFor()
    const reply = thread.getByLabel('Reply')
    await reply.fill('Maybe Ezra.')
    await reply.press('Enter')
    await thread.getByText('You: Maybe Ezra.').waitFor()
    await friend.screenshot('sharing-reader.png')

    // The second chapter too, then everything the reader was shown or sent.
    await page.locator('.v-list-item', { hasText: 'Chapter Two' }).click()
    await page.getByText(texts[1][1]).waitFor({ timeout: 20_000 })
    expectNothingHidden(await page.locator('body').innerText())
    await expect.poll(() => friend.answers.length).toBeGreaterThanOrEqual(5)
    expectNothingHidden(friend.answers.join('\n'))

    const segment = (await accounts.owner.writer.stories.fetchStory(accounts.owner.writer.uid, storyId)).segment_order[0]
    const threads = await accounts.owner.api.userApiFetch<{ body: string; author_uid: string; replies: { body: string }[] }[]>(
      accounts.owner.writer.uid,
      `stories/${storyId}/comments?segment=${segment}`,
      { method: 'GET' },
    )
    expect(threads.map((t) => [t.author_uid, t.body, t.replies.map((r) => r.body)])).toContainEqual([
      accounts.friend.writer.uid,
      note,
      ['Maybe Ezra.'],
    ])
    // The owner is told: one new-comment notification counting the note and the reply.
    const told = await accounts.owner.api.userApiFetch<{ type: string; story_id?: string; author_uid?: string; count?: number }[]>(
      accounts.owner.writer.uid,
      'notifications',
      { method: 'GET' },
    )
    expect(told.filter((n) => n.type === 'new-comment' && n.story_id === storyId && n.author_uid === accounts.friend.writer.uid).map((n) => n.count)).toEqual([2])
    expectNoLeaks()
  }, SCENARIO_MS)

  it('a share link opens the reader for a signed-in reader who is no friend, until the owner turns it off', async () => {
    await share({ link: 'disable' })
    const owner = await signedIn(accounts.owner)
    await openShareDialog(owner.page)
    await owner.page.getByRole('button', { name: 'Create share link' }).click()
    const field = owner.page.getByLabel('Share link')
    await field.waitFor()
    const link = await field.inputValue()
    const token = (await shareState()).share_token
    expect(token).toBeTruthy()
    tokens.push(token!)
    expect(link).toBe(`${web.url}/shared/${storyId}?t=${encodeURIComponent(token!)}`)

    const third = await signedIn(accounts.third)
    await third.page.goto(link)
    await booted(third.page)
    await third.page.getByText(texts[0][1]).waitFor({ timeout: 20_000 })
    expect(await currentRoute(third.page)).toBe(`/shared/${storyId}?t=${encodeURIComponent(token!)}`)
    expectNothingHidden(await third.page.locator('body').innerText())
    // A comment on selected text, sent through the link.
    const quoted = `${Date.now()}`
    await third.page.getByText(texts[0][1]).click({ clickCount: 3 })
    await third.page.getByRole('button', { name: 'Comment', exact: true }).click()
    await third.page.getByText('Comment on selection', { exact: true }).waitFor()
    await third.page.getByLabel('Your feedback').fill(`Strong ending ${quoted}.`)
    await third.page.getByRole('button', { name: 'Send' }).click()
    await third.page.locator('[data-comment-thread]', { hasText: `Strong ending ${quoted}.` }).waitFor()
    await third.screenshot('sharing-link-reader.png')
    const segment = (await accounts.owner.writer.stories.fetchStory(accounts.owner.writer.uid, storyId)).segment_order[0]
    const threads = await accounts.owner.api.userApiFetch<{ body: string; quote: string; author_uid: string }[]>(
      accounts.owner.writer.uid,
      `stories/${storyId}/comments?segment=${segment}`,
      { method: 'GET' },
    )
    const mine = threads.find((t) => t.body === `Strong ending ${quoted}.`)
    expect([mine?.author_uid, mine?.quote.trim()]).toEqual([accounts.third.writer.uid, texts[0][1]])
    // A link reader is not listed in "Shared with Me".
    await third.page.goto('/#/shared')
    await third.page.getByText('No one has shared a story with you yet.', { exact: false }).waitFor({ timeout: 20_000 })

    await owner.page.getByRole('button', { name: 'Turn off' }).click()
    await owner.page.getByRole('button', { name: 'Create share link' }).waitFor()
    expect((await shareState()).share_token).toBeNull()
    await third.page.goto(`${link}&at=${Date.now()}`)
    await booted(third.page)
    await third.page.getByText(NOT_SHARED).waitFor({ timeout: 20_000 })
    expect(await third.page.getByText(texts[0][1]).count()).toBe(0)
    expectNothingHidden(third.answers.slice(-1).join('\n'))
    expectNoLeaks()
  }, SCENARIO_MS)

  it('a stranger sees nothing: an empty "Shared with Me", the not-shared text for the story, also with a made-up token', async () => {
    await share({ link: 'enable' })
    const stranger = await signedIn(accounts.stranger)
    const { page } = stranger
    await page.goto('/#/shared')
    await booted(page)
    await page.getByText('No one has shared a story with you yet.', { exact: false }).waitFor({ timeout: 20_000 })
    for (const route of [`/shared/${storyId}`, `/shared/${storyId}?t=made-up-token`]) {
      await page.goto(`/?at=${Date.now()}#${route}`)
      await booted(page)
      await page.getByText(NOT_SHARED).waitFor({ timeout: 20_000 })
    }
    await stranger.screenshot('sharing-not-shared.png')
    expect(await page.locator('body').innerText()).not.toContain(texts[0][0])
    const refused = await accounts.stranger.api
      .apiFetch(`/api/shared/stories/${storyId}/segments/x`, { method: 'GET' })
      .then(() => 200, (e: { statusCode?: number }) => e.statusCode)
    expect(refused).toBe(404)
    expectNothingHidden(stranger.answers.join('\n'))
    expectNoLeaks()
  }, SCENARIO_MS)
})
