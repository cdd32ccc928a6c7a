// Big input in the real interface: a paste of 4,000 lines shows a progress note while it is
// taken in, the note goes, the story file holds every line once and one undo takes the paste
// back; a chapter of one 5 MB paragraph saves, opens again, takes typing and saves that.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, createStory, editorText, indicatorTexts, pasteHtml, recordIndicator, saveIndicator } from '../support/app'
import { storedStories } from '../support/browser-store'
import { activeBlocks } from '../support/story-file'

const PROGRESS = '[data-testid="paste-progress"]'

describe('big input', () => {
  let session: BrowserSession
  let page: Page
  let dir: string
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    dir = mkdtempSync(join(tmpdir(), 'qv-big-paste-e2e-'))
  })
  afterAll(async () => {
    await session.close()
    rmSync(dir, { recursive: true, force: true })
  })

  async function storedTexts(id: string): Promise<string[]> {
    const image = (await storedStories(page)).find((s) => s.id === id)?.image
    expect(image).toBeTruthy()
    const file = join(dir, `${id}-${Date.now()}.vorl`)
    writeFileSync(file, Buffer.from(image!, 'base64'))
    return (await activeBlocks(file)).map((b) => b.text)
  }

  const saved = () => saveIndicator(page).filter({ hasText: /^(Saved|Save failed)$/ }).waitFor({ timeout: 120_000 })

  it('a paste of 4,000 lines: a progress note meanwhile, every line stored, one undo', async () => {
    const id = (await createStory(page)).split('/').pop()!
    await editorText(page).click()
    await page.keyboard.type('Opening line. ', { delay: 10 })
    await saved()
    const lines = Array.from({ length: 4_000 }, (_, i) => `Pasted line ${i + 1}.`)
    await page.evaluate((selector) => {
      const w = window as unknown as { __qvProgressSeen: boolean }
      w.__qvProgressSeen = false
      new MutationObserver(() => (w.__qvProgressSeen ||= document.querySelector(selector) !== null)).observe(document.body, { subtree: true, childList: true })
    }, PROGRESS)
    // "Saving…" can come and go while the note's removal is still being awaited: recorded.
    await recordIndicator(page)
    await pasteHtml(page, '', lines.join('\n'))
    await page.locator(PROGRESS).waitFor({ state: 'detached', timeout: 60_000 })
    expect(await page.evaluate(() => (window as unknown as { __qvProgressSeen: boolean }).__qvProgressSeen)).toBe(true)
    await expect.poll(() => indicatorTexts(page), { timeout: 60_000 }).toContain('Saving…')
    await saved()
    expect((await saveIndicator(page).textContent())?.trim()).toBe('Saved')
    expect(await storedTexts(id)).toEqual([`Opening line. ${lines[0]}`, ...lines.slice(1)])

    await page.keyboard.press('Control+z')
    await expect.poll(() => editorText(page).evaluate((el) => [el.childElementCount, el.textContent]), { timeout: 30_000 }).toEqual([1, 'Opening line. '])
    await saveIndicator(page).filter({ hasText: 'Saving…' }).waitFor({ timeout: 30_000 })
    await saved()
    expect(await storedTexts(id)).toEqual(['Opening line. '])
  })

  it('a chapter of one 5 MB paragraph saves, opens again, takes typing and saves it', async () => {
    const route = await createStory(page)
    const id = route.split('/').pop()!
    await caretAtEndOfBlock(page, 0)
    const paragraph = 'word '.repeat(1_000_000)
    await pasteHtml(page, '', paragraph)
    await saved()
    expect((await saveIndicator(page).textContent())?.trim()).toBe('Saved')

    await page.reload()
    await booted(page)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror > p')?.textContent?.length ?? 0) === n, paragraph.length, { timeout: 120_000 })
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.type('The end.', { delay: 20 })
    await saveIndicator(page).filter({ hasText: 'Saving…' }).waitFor({ timeout: 30_000 })
    await saved()
    expect((await saveIndicator(page).textContent())?.trim()).toBe('Saved')
    const stored = await storedTexts(id)
    expect(stored.length).toBe(1)
    expect(stored[0].length).toBe(paragraph.length + 'The end.'.length)
    expect(stored[0] === paragraph + 'The end.').toBe(true)
  })
})
