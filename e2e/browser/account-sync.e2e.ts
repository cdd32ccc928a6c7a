// Account stories between devices in Chromium, two browser contexts signed in as one
// writer, both with the draft cache on: a network cut ("Offline — saved locally", the
// offline line, uploaded when back online); the same chapter changed in both contexts
// while one is offline (the offline text kept as a conflict copy, with the message); a cut
// in each context (both kept in the story pack); a story with history moved device →
// account → device. What the web API holds is read from Node with the writer's token.
// Screenshots: accounts-offline.png, accounts-conflict-copy.png, accounts-moved.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { storedStories } from '../support/browser-store'
import { booted, caretAtEndOfBlock, currentRoute, editorText, saveIndicator } from '../support/app'
import { fill, leakingLines, signUpWriter, serveAccountWeb, type AccountWeb, type NodeWriter } from '../support/account-web'
import { bundleOfImage, revisionsOf, storyWithHistory } from '../support/history-story'
import { packTexts } from '../../web/storage/integration/account-editor'

const EMAIL = `two-devices-${Date.now()}@example.org`
const PASSWORD = 'another long secret'
const OFFLINE_SAVED = 'Offline — saved locally'
const OFFLINE_LINE = 'Offline — showing your local draft. Changes are saved on this device and will sync when you reconnect.'
const CONFLICT =
  "This chapter changed elsewhere while you were offline. Your offline version was kept as a conflict copy in the chapter's history — nothing was lost."

describe('account stories offline and on two devices', () => {
  let web: AccountWeb
  let a: BrowserSession
  let b: BrowserSession
  let writer: NodeWriter

  async function signIn(session: BrowserSession) {
    const { page } = session
    await page.goto('/#/login')
    await booted(page)
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories/, { timeout: 20_000 })
  }

  async function device(): Promise<BrowserSession> {
    const session = await openSession(web.url)
    await session.context.addInitScript(() => {
      localStorage.setItem('qv-draft-cache', '1')
      // The proofreading legend would cover a story past drafting on its first opening.
      localStorage.setItem('qv-proof-legend-seen', '1')
    })
    await signIn(session)
    return session
  }

  const open = async (page: Page, route: string) => {
    await page.goto(`/?at=${Date.now()}#${route}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 20_000 })
  }

  /** Removes the editor's `index`-th paragraph whole: its text, then the empty block. */
  async function removeParagraph(page: Page, index: number) {
    await caretAtEndOfBlock(page, index)
    await page.keyboard.press('Shift+Home')
    await page.keyboard.press('Backspace')
    await page.keyboard.press('Backspace')
  }

  const chapterTexts = async (storyId: string, segmentId: string, manifest?: string) =>
    packTexts((await writer.stories.fetchChapterPack(writer.uid, storyId, segmentId)).pack, manifest)

  beforeAll(async () => {
    web = await serveAccountWeb()
    writer = await signUpWriter(web.services, EMAIL, PASSWORD, 'Two Devices')
    a = await device()
    b = await device()
  })
  afterAll(async () => {
    await a?.close()
    await b?.close()
    await writer?.close()
    await web?.close()
  })

  it('a network cut: "Offline — saved locally" and the offline line; back online the text is uploaded and "Saved"', async () => {
    const { page, context } = a
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 20_000 })
    const storyId = (await currentRoute(page)).split('/')[2]
    await editorText(page).waitFor({ timeout: 20_000 })
    await editorText(page).click()
    await page.keyboard.type('Before the cut.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    const segmentId = (await writer.stories.fetchStory(writer.uid, storyId)).segment_order[0]

    await context.setOffline(true)
    await page.keyboard.type(' Written offline.', { delay: 10 })
    await saveIndicator(page).getByText(OFFLINE_SAVED).waitFor({ timeout: 20_000 })
    await page.getByText(OFFLINE_LINE).waitFor()
    await a.screenshot('accounts-offline.png')
    expect(await chapterTexts(storyId, segmentId)).toEqual(['Before the cut.'])

    await context.setOffline(false)
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 })
    await expect.poll(() => chapterTexts(storyId, segmentId), { timeout: 20_000 }).toEqual(['Before the cut. Written offline.'])
    await page.getByText(OFFLINE_LINE).waitFor({ state: 'detached', timeout: 10_000 })
  })

  it('one chapter changed in both contexts, one offline: the offline text is kept as a conflict copy, with the message', async () => {
    await a.page.goto('/#/stories')
    await booted(a.page)
    await a.page.getByRole('button', { name: 'New Story' }).click()
    await a.page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 20_000 })
    const route = await currentRoute(a.page)
    const storyId = route.split('/')[2]
    await editorText(a.page).waitFor({ timeout: 20_000 })
    await editorText(a.page).click()
    await a.page.keyboard.type('Base text.', { delay: 10 })
    await saveIndicator(a.page).getByText('Saved').waitFor({ timeout: 20_000 })
    const segmentId = (await writer.stories.fetchStory(writer.uid, storyId)).segment_order[0]

    await open(b.page, route)
    await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toBe('Base text.')
    await b.context.setOffline(true)
    await caretAtEndOfBlock(b.page, 0)
    await b.page.keyboard.type(' Written on the train.', { delay: 10 })
    await saveIndicator(b.page).getByText(OFFLINE_SAVED).waitFor({ timeout: 20_000 })

    await caretAtEndOfBlock(a.page, 0)
    await a.page.keyboard.type(' Written at the desk.', { delay: 10 })
    await expect.poll(() => chapterTexts(storyId, segmentId), { timeout: 20_000 }).toEqual(['Base text. Written at the desk.'])

    await b.context.setOffline(false)
    await b.page.getByText(CONFLICT).waitFor({ timeout: 20_000 })
    await b.screenshot('accounts-conflict-copy.png')
    await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toBe('Base text. Written at the desk.')
    expect(await chapterTexts(storyId, segmentId)).toEqual(['Base text. Written at the desk.'])
    expect(await chapterTexts(storyId, segmentId, 'conflict ')).toEqual(['Base text. Written on the train.'])
    // The message goes after its twelve seconds.
    await b.page.getByText(CONFLICT).waitFor({ state: 'detached', timeout: 16_000 })
  })

  it('a cut in one context and a cut in the other are both kept', async () => {
    const seeded = await storyWithHistory('Two cuts')
    const story = await writer.stories.importPortableStory(writer.uid, seeded.bundle)
    const [first, second] = story.segment_order
    const route = `/stories/${story.id}`

    // Both open the story before either cuts, so the second meets the first's story pack.
    await open(a.page, route)
    await open(b.page, route)
    await b.page.getByRole('navigation', { name: 'Chapters' }).getByText('Chapter Two', { exact: true }).click()
    await expect.poll(() => editorText(b.page).innerText(), { timeout: 20_000 }).toContain('Chapter 2 begins here.')

    await removeParagraph(a.page, 1)
    await expect.poll(() => chapterTexts(story.id, first), { timeout: 20_000 }).toEqual([seeded.texts[0][0]])
    await removeParagraph(b.page, 1)
    await expect.poll(() => chapterTexts(story.id, second), { timeout: 20_000 }).toEqual([seeded.texts[1][0]])
    await saveIndicator(b.page).getByText('Saved').waitFor({ timeout: 20_000 })
    const pack = await writer.stories.fetchStoryPack(writer.uid, story.id)
    const cuts = pack.pack?.cuts ?? []
    expect(cuts.map((c) => c.source_chapter_id).sort()).toEqual([first, second].sort())
    expect(cuts.every((c) => c.blocks.length === 1 && c.blocks[0].block_id.endsWith('-revised'))).toBe(true)
  })

  it('a story with history moves device → account → device with every chapter, its history and plan notes', async () => {
    const { page } = a
    const seeded = await storyWithHistory('Moving house')
    await page.goto('/#/stories')
    await booted(page)
    await page.evaluate(
      ({ id, image }) => {
        localStorage.setItem('qv-local-stories', '1')
        localStorage.setItem(`qv-vorls:${id}`, image)
        const index = JSON.parse(localStorage.getItem('qv-vorls:index') ?? '[]') as string[]
        localStorage.setItem('qv-vorls:index', JSON.stringify([...index, id]))
      },
      { id: seeded.id, image: seeded.image },
    )
    await page.reload()
    await booted(page)
    await page.getByRole('button', { name: 'Upload Moving house to my account' }).click()
    await page.getByRole('button', { name: 'Move Moving house to this device' }).waitFor({ timeout: 20_000 })
    expect(await page.getByRole('button', { name: 'Upload Moving house to my account' }).count()).toBe(0)

    const inAccount = (await writer.stories.listStories(writer.uid)).find((s) => s.title === 'Moving house')!
    const uploaded = (await writer.stories.exportPortableStory(writer.uid, inAccount.id)) as typeof seeded.bundle
    expect(revisionsOf(uploaded)).toEqual(revisionsOf(seeded.bundle))
    expect(revisionsOf(uploaded).length).toBe(6)
    expect(uploaded.chapters[0].synopsis).toBe(seeded.synopsis)

    await page.getByRole('button', { name: 'Move Moving house to this device' }).click()
    await page.getByText('Move “Moving house” to this device?').waitFor()
    await page.getByRole('button', { name: 'Move to this device' }).click()
    await page.getByRole('button', { name: 'Upload Moving house to my account' }).waitFor({ timeout: 20_000 })
    await a.screenshot('accounts-moved.png')
    expect((await writer.stories.listStories(writer.uid)).some((s) => s.title === 'Moving house')).toBe(false)

    const onDevice = await storedStories(page)
    expect(onDevice.some((s) => s.id === seeded.id)).toBe(false)
    const [back] = onDevice
    const bundle = await bundleOfImage(back.id, back.image)
    expect(bundle.story.title).toBe('Moving house')
    expect(revisionsOf(bundle)).toEqual(revisionsOf(seeded.bundle))
    expect(bundle.chapters.map((c) => c.title)).toEqual(seeded.bundle.chapters.map((c) => c.title))
    expect(bundle.chapters[0].synopsis).toBe(seeded.synopsis)
    expect(bundle.chapters[0].notes).toBe(seeded.bundle.chapters[0].notes)
  })

  it('no console line of either context carries the password, a token or a request body', () => {
    expect(leakingLines([...a.console, ...a.errors, ...b.console, ...b.errors], [PASSWORD])).toEqual([])
  })
})
