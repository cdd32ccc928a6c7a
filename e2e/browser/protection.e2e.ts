// Story protection in Chromium on a device story with history, plan notes, book details,
// a cut with its note and a binned chapter: protect it, reload, a wrong and the right
// password, the stored file then holding none of the writer's text; change the password;
// remove protection and reload: every stored value readable again.
import { afterAll, afterEach, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { loadSqlEngine, wrapContent } from '../../web/story-db/index'
import { base64ToBytes, bytesToBase64, createBrowserFileStore, createStoryService, openStoredContent, sealContent, type KeyValueStorage } from '../../web/storage/index'
import { openSession, type BrowserSession } from '../support/browser'
import { storedStories } from '../support/browser-store'
import { booted, editorText, openRoute, saveIndicator } from '../support/app'
import { fill, signUpWriter, serveAccountWeb, type AccountWeb, type NodeWriter } from '../support/account-web'
import { storyWithHistory } from '../support/history-story'
import { unwrapWithPassword } from '../../web/storage/index'
import type { ChapterPack, EncryptionMeta } from '../../web/story-db/index'

const HOUR_AND_HALF = 91 * 60_000
const TITLE = 'Sealed Letters'
const TEXT = {
  kept: 'Marigold walked the causeway at dawn.',
  earlier: 'An earlier draft with the word quincunx.',
  current: 'The tide came in over the lantern stones.',
  synopsis: 'Marigold hides the ledger from Oswin.',
  notes: 'Research the brackish fenland.',
  author: 'Wilhelmina Quarrel',
  binned: 'A binned chapter about the zephyr mill.',
  cut: 'A cut passage about a gannet colony.',
  cutNote: 'Why I cut the gannets.',
}
const PASSWORD = 'tidewater-1'
const NEW_PASSWORD = 'saltmarsh-22'

const para = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

/** The story file, made through the story service with its own clock, as a browser-store image. */
async function seededImage(): Promise<{ id: string; image: string }> {
  let clock = Date.now() - 10 * HOUR_AND_HALF
  const map = new Map<string, string>()
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  const service = createStoryService(createBrowserFileStore(storage), () => clock)
  const story = await service.createStory({ title: TITLE })
  await service.saveStoryMeta(story.id, { status: 'editing', book_meta: { author: TEXT.author } })
  const first = story.segment_order[0]
  await service.saveSegmentMeta(story.id, first, { synopsis: TEXT.synopsis, notes: TEXT.notes })
  let doc = await service.fetchChapterDoc(story.id, first)
  const one = await service.saveChapterEdit(story.id, first, {
    order: ['keep', 'rev'],
    changed: [{ blockId: 'keep', content: await para('keep', TEXT.kept), wordCount: 6 }, { blockId: 'rev', content: await para('rev', TEXT.earlier), wordCount: 7 }],
    baseManifestId: doc.manifestId,
    baseCounter: doc.counter,
  })
  clock += HOUR_AND_HALF
  doc = await service.fetchChapterDoc(story.id, first)
  const two = await service.saveChapterEdit(story.id, first, {
    order: ['keep', 'rev'],
    changed: [{ blockId: 'rev', content: await para('rev', TEXT.current), wordCount: 8 }],
    baseManifestId: doc.manifestId,
    baseCounter: doc.counter,
  })
  const binned = await service.addSegment(story.id, { kind: 'chapter', title: 'Mill' })
  doc = await service.fetchChapterDoc(story.id, binned.id)
  const three = await service.saveChapterEdit(story.id, binned.id, {
    order: ['mill'],
    changed: [{ blockId: 'mill', content: await para('mill', TEXT.binned), wordCount: 8 }],
    baseManifestId: doc.manifestId,
    baseCounter: doc.counter,
  })
  if (!one.ok || !two.ok || !three.ok) throw new Error('seeding conflicted')
  await service.deleteSegment(story.id, binned.id)
  // A cut passage with its note, as the cut bin keeps them.
  const engine = await loadSqlEngine()
  const db = new engine.Database(base64ToBytes(map.get(`qv-vorls:${story.id}`)!))
  try {
    const content = JSON.stringify(await para('gannet', TEXT.cut))
    db.run("INSERT INTO blocks (id, created_at) VALUES ('gannet', 1)")
    db.run("INSERT INTO revisions (block_id, rev_no, content, created_in_phase, created_at, last_edited_at, word_count) VALUES ('gannet', 1, ?, 'editing', 1, 1, 7)", [content])
    db.run(
      "INSERT INTO cuts (id, source_chapter_id, source_title, source_manifest_name, position, note, cut_at) VALUES ('cut-1', ?, 'Chapter 1', 'main', 1, ?, 2)",
      [first, JSON.stringify(TEXT.cutNote)],
    )
    db.run("INSERT INTO cut_blocks (cut_id, position, block_id, rev_no) VALUES ('cut-1', 0, 'gannet', 1)")
    return { id: story.id, image: bytesToBase64(db.export()) }
  } finally {
    db.close()
  }
}

interface StoredValues {
  bytes: string
  revisions: unknown[]
  plans: unknown[]
  notes: unknown[]
  bookMeta: unknown
}

/** The page's stored story file, rebuilt with VACUUM, as text and as its values. */
async function storedFile(page: Page, id: string): Promise<StoredValues> {
  const image = (await storedStories(page)).find((s) => s.id === id)?.image
  if (!image) throw new Error('the story file is not stored')
  const engine = await loadSqlEngine()
  const db = new engine.Database(base64ToBytes(image))
  try {
    db.exec('VACUUM')
    const values = (sql: string) => (db.exec(sql)[0]?.values ?? []).map((r) => JSON.parse(String(r[0])) as unknown)
    return {
      bytes: new TextDecoder('latin1').decode(db.export()),
      revisions: values('SELECT content FROM revisions'),
      plans: values('SELECT plan FROM chapters WHERE plan IS NOT NULL'),
      notes: values('SELECT note FROM cuts'),
      bookMeta: values('SELECT book_meta FROM story')[0],
    }
  } finally {
    db.close()
  }
}

describe('story protection of a device story', () => {
  let session: BrowserSession
  let page: Page
  let seeded: { id: string; image: string }
  const route = () => `/stories/${seeded.id}`

  beforeAll(async () => {
    seeded = await seededImage()
  })
  afterEach(async () => {
    await session?.close()
  })

  const dialog = () => page.getByRole('dialog')
  const unlockDialog = () => page.locator('[data-testid="unlock-dialog"]')
  const passwordField = (label: string) => dialog().getByLabel(label, { exact: true })

  /** A fresh guest profile holding the seeded story, open in the editor. */
  async function placeStory(): Promise<void> {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    await openRoute(page, '/stories')
    await page.evaluate(({ id, image }) => {
      // The proofreading legend would open over the editor on a first visit.
      localStorage.setItem('qv-proof-legend-seen', '1')
      localStorage.setItem(`qv-vorls:${id}`, image)
      localStorage.setItem('qv-vorls:index', JSON.stringify([id]))
    }, seeded)
    await openRoute(page, route())
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toContain(TEXT.current)
  }

  async function unlock(password: string): Promise<void> {
    await unlockDialog().getByLabel('Story password', { exact: true }).fill(password)
    await dialog().getByRole('button', { name: 'Unlock' }).click()
  }

  async function protect(): Promise<void> {
    await page.getByRole('button', { name: 'Protection' }).click()
    await dialog().getByText('Story protection').waitFor()
    await passwordField('Story password').fill(PASSWORD)
    await passwordField('Confirm password').fill(PASSWORD)
    await dialog().getByRole('button', { name: 'Encrypt story' }).click()
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })
    await page.getByRole('button', { name: 'Protection' }).locator('.mdi-lock').waitFor()
  }

  it('protects the story: after a reload a wrong password is refused, the right one opens it, and the file holds no plaintext', async () => {
    await placeStory()
    await page.getByRole('button', { name: 'Protection' }).click()
    await dialog().getByText('Encrypt this story end-to-end with a password.').waitFor()
    await session.screenshot('protection-dialog.png')
    await passwordField('Story password').fill('short')
    await passwordField('Confirm password').fill('short')
    await dialog().getByRole('button', { name: 'Encrypt story' }).click()
    await dialog().getByText('Use at least 8 characters.').waitFor()
    await dialog().getByRole('button', { name: 'Cancel' }).click()
    await dialog().waitFor({ state: 'detached' })
    await protect()

    const sealed = await storedFile(page, seeded.id)
    for (const text of Object.values(TEXT)) expect(sealed.bytes).not.toContain(text)
    expect(sealed.bytes).not.toContain('"cipher":"none"')

    await openRoute(page, route())
    await unlockDialog().waitFor()
    await expect.poll(async () => (await dialog().locator('.v-card-title').innerText()).trim()).toBe(`Unlock “${TITLE}”`)
    await unlock('not-the-password')
    await unlockDialog().getByText('Wrong password.').waitFor()
    await session.screenshot('protection-unlock-wrong.png')
    await unlock(PASSWORD)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toContain(TEXT.current)

    // Writing under the key stores sealed text only.
    await editorText(page).locator('p').last().click()
    await page.keyboard.press('End')
    await page.keyboard.type(' Ospreys circled.')
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await expect.poll(async () => (await storedFile(page, seeded.id)).revisions.every((r) => (r as { cipher?: string }).cipher === 'aes-256-gcm')).toBe(true)
    expect((await storedFile(page, seeded.id)).bytes).not.toContain('Ospreys')
  })

  it('changes the password: the old one no longer opens the story, the new one does', async () => {
    await placeStory()
    await protect()
    await page.getByRole('button', { name: 'Protection' }).click()
    await dialog().getByText('Change the story password').waitFor()
    await passwordField('New story password').fill(NEW_PASSWORD)
    await passwordField('Confirm new password').fill(NEW_PASSWORD)
    await dialog().getByRole('button', { name: 'Apply' }).click()
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })

    await openRoute(page, route())
    await unlock(PASSWORD)
    await unlockDialog().getByText('Wrong password.').waitFor()
    await unlock(NEW_PASSWORD)
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toContain(TEXT.current)
  })

  it('removes protection: after a reload every plan note, book detail, cut note, binned chapter and earlier revision is readable', async () => {
    await placeStory()
    await protect()
    await page.getByRole('button', { name: 'Protection' }).click()
    await dialog().getByText('Remove encryption (decrypt this story)').click()
    await dialog().getByText('Every chapter and comment will be rewritten as readable (compressed) text on this device.').waitFor()
    await session.screenshot('protection-remove.png')
    await dialog().getByRole('button', { name: 'Apply' }).click()
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })

    await openRoute(page, route())
    await expect.poll(() => editorText(page).innerText(), { timeout: 20_000 }).toContain(TEXT.current)
    expect(await unlockDialog().count()).toBe(0)
    await page.getByRole('button', { name: 'Plan view' }).click()
    await expect
      .poll(() => page.locator('.qv-plan-card__synopsis').evaluateAll((els) => els.map((e) => (e as HTMLTextAreaElement).value)), { timeout: 20_000 })
      .toContain(TEXT.synopsis)

    const file = await storedFile(page, seeded.id)
    const texts = await Promise.all(file.revisions.map(async (r) => JSON.stringify((await openStoredContent(r, null)).doc)))
    for (const text of [TEXT.kept, TEXT.earlier, TEXT.current, TEXT.binned, TEXT.cut]) expect(texts.join('\n')).toContain(text)
    expect(file.plans).toContainEqual(expect.objectContaining({ synopsis: TEXT.synopsis, notes: TEXT.notes }))
    expect(file.notes).toEqual([TEXT.cutNote])
    expect(file.bookMeta).toEqual({ author: TEXT.author })
  })
})

/** The texts of the active manifest of a chapter pack, opened with `key` (null: readable). */
async function activeTexts(pack: ChapterPack, key: CryptoKey | null): Promise<string[]> {
  const active = pack.manifests.find((m) => m.is_active)!
  const out: string[] = []
  for (const e of active.entries) {
    const r = pack.revisions.find((x) => x.block_id === e.block_id && x.rev_no === e.rev_no)!
    const doc = (await openStoredContent(r.content, key)).doc as { content?: { text?: string }[] }
    out.push((doc.content ?? []).map((n) => n.text ?? '').join(''))
  }
  return out
}

describe('story protection of an account story', () => {
  const EMAIL = `protect-${Date.now()}@example.org`
  const ACCOUNT_PASSWORD = 'account secret long'
  let web: AccountWeb
  let writer: NodeWriter
  const sessions: BrowserSession[] = []

  async function device(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    sessions.push(session)
    await session.context.addInitScript(() => {
      localStorage.setItem('qv-draft-cache', '1')
      localStorage.setItem('qv-proof-legend-seen', '1')
    })
    await session.page.goto('/#/login')
    await booted(session.page)
    await fill(session.page, 'Email', EMAIL)
    await fill(session.page, 'Password', ACCOUNT_PASSWORD)
    await session.page.getByRole('button', { name: 'Sign In' }).click()
    await session.page.waitForURL(/#\/stories/, { timeout: 20_000 })
    return session
  }

  const open = async (page: Page, route: string) => {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
  }

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, ACCOUNT_PASSWORD, 'Protector')
  })
  afterAll(async () => {
    for (const s of sessions) await s.close()
    await writer?.close()
    await web?.close()
  })

  it('reseals every pack (a context on the old base cannot overwrite them), unlocks with the account password, and opens everything on removal', async () => {
    const seeded = await storyWithHistory('Harbour Secrets')
    const story = await writer.stories.importPortableStory(writer.uid, seeded.bundle)
    const route = `/stories/${story.id}`
    const [first] = story.segment_order
    const a = await device()
    const b = await device()
    await open(b.page, route)
    await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])
    await open(a.page, route)
    await expect.poll(() => editorText(a.page).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])
    const before = await writer.stories.fetchChapterPack(writer.uid, story.id, first)

    const dialog = () => a.page.getByRole('dialog')
    await a.page.getByRole('button', { name: 'Protection' }).click()
    await dialog().getByText('the server (and anyone operating it) can never read them.', { exact: false }).waitFor()
    await dialog().getByLabel('Story password', { exact: true }).fill(PASSWORD)
    await dialog().getByLabel('Confirm password', { exact: true }).fill(PASSWORD)
    // Recovery is on; the page was loaded after the sign-in, so the account password is asked for.
    await dialog().getByLabel('Account password (to set up recovery)').fill(ACCOUNT_PASSWORD)
    await a.screenshot('protection-account-dialog.png')
    await dialog().getByRole('button', { name: 'Encrypt story' }).click()
    await dialog().waitFor({ state: 'detached', timeout: 30_000 })

    const meta = (await writer.stories.fetchStory(writer.uid, story.id)).encryption as EncryptionMeta
    expect(meta.mode).toBe('password_recovery')
    const key = await unwrapWithPassword(meta, PASSWORD)
    const after = await writer.stories.fetchChapterPack(writer.uid, story.id, first)
    expect(after.counter).toBe(before.counter + 1)
    expect(after.pack.revisions.every((r) => r.content.cipher === 'aes-256-gcm')).toBe(true)
    expect(await activeTexts(after.pack, key)).toEqual(seeded.texts[0])
    const synopsis = (await writer.stories.fetchStory(writer.uid, story.id)).segments!.find((s) => s.id === first)!.synopsis
    expect(JSON.stringify(synopsis)).not.toContain(seeded.synopsis)

    // The other context still holds the old base: its upload is refused, the resealed text stays.
    const refused = await writer.stories.saveChapterPack(writer.uid, story.id, first, { pack: before.pack, base: { manifestId: before.manifestId, counter: before.counter }, word_count: 1 })
    expect(refused.ok).toBe(false)
    await editorText(b.page).click()
    await b.page.keyboard.press('Control+End')
    await b.page.keyboard.type(' From the stale tab.', { delay: 10 })
    await expect.poll(() => saveIndicator(b.page).innerText(), { timeout: 20_000 }).not.toMatch(/Saving/)
    const still = await writer.stories.fetchChapterPack(writer.uid, story.id, first)
    expect(await activeTexts(still.pack, key)).toEqual(seeded.texts[0])

    // A new context: recovery with the account password.
    const c = await device()
    await open(c.page, route)
    const unlockDialog = c.page.locator('[data-testid="unlock-dialog"]')
    await unlockDialog.waitFor({ timeout: 20_000 })
    await c.page.getByRole('button', { name: 'Forgot it? Unlock with your account password' }).click()
    await unlockDialog.getByLabel('Account password', { exact: true }).fill(ACCOUNT_PASSWORD)
    await c.page.getByRole('dialog').getByRole('button', { name: 'Unlock' }).click()
    await expect.poll(() => editorText(c.page).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])

    // Removing protection there opens every pack again.
    await c.page.getByRole('button', { name: 'Protection' }).click()
    await c.page.getByRole('dialog').getByText('Remove encryption (decrypt this story)').click()
    await c.page.getByRole('dialog').getByText('Every chapter and comment will be rewritten as readable (compressed) text on the server.').waitFor()
    await c.page.getByRole('dialog').getByRole('button', { name: 'Apply' }).click()
    await c.page.getByRole('dialog').waitFor({ state: 'detached', timeout: 30_000 })
    const opened = await writer.stories.fetchStory(writer.uid, story.id)
    expect(opened.encryption).toBeNull()
    expect(opened.segments!.find((s) => s.id === first)!.synopsis).toBe(seeded.synopsis)
    for (const id of opened.segment_order) {
      const { pack } = await writer.stories.fetchChapterPack(writer.uid, story.id, id)
      for (const r of pack.revisions) await openStoredContent(r.content, null)
    }
    await open(c.page, route)
    await expect.poll(() => editorText(c.page).innerText(), { timeout: 20_000 }).toContain(seeded.texts[0][1])
    expect(await unlockDialog.count()).toBe(0)
  }, 300_000)
})
