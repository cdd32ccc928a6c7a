// Blocks far from the view in Chromium (laid out only when they come near it, in long chapters):
// a block not yet laid out never takes more room than it takes once laid out, of every kind of
// block, so the first frame of a chapter lays out its first screenful and no later frame finds
// that more blocks moved into view; a far block scrolled to is laid out and takes typing; a
// long chapter is contained from its first frame, one of a few hundred blocks only after it.
// Screenshots: far-blocks-top.png, far-blocks-scrolled.png, short-chapter.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, createStory, editorText, pasteHtml, saveIndicator } from '../support/app'
import { artifactPath } from '../support/artifacts'

const FILLERS = 900
const KINDS: Array<[string, string, string]> = [
  ['a one-line paragraph', '<p>One line.</p>', 'P'],
  ['a first-level heading', '<h1>Heading one</h1>', 'H1'],
  ['a second-level heading', '<h2>Heading two</h2>', 'H2'],
  ['a third-level heading', '<h3>Heading three</h3>', 'H3'],
  ['a quotation', '<blockquote><p>Quoted line.</p></blockquote>', 'BLOCKQUOTE'],
]

interface Box {
  tag: string
  height: number
  skipped: boolean
  visibility: string
}

/** The top-level blocks' heights, whether each skips its content now (the engine's own event says), and its `content-visibility`. */
async function boxes(page: Page): Promise<Box[]> {
  return editorText(page).evaluate((el) =>
    [...el.children].map((child) => ({
      tag: child.tagName,
      height: child.getBoundingClientRect().height,
      skipped: (window as unknown as { __qvSkipped: WeakMap<Element, boolean> }).__qvSkipped.get(child) === true,
      visibility: getComputedStyle(child).contentVisibility,
    })),
  )
}

const firstSeenOf = (page: Page) => page.evaluate(() => (window as unknown as { __qvFirstSeen: { blocks: number; visibility: string } | null }).__qvFirstSeen)

describe('blocks far from the view', () => {
  let session: BrowserSession
  let page: Page
  let top: Box[]
  let far: Box[]
  let firstSeen: { blocks: number; visibility: string } | null
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    await page.addInitScript(() => {
      const skipped = new WeakMap<Element, boolean>()
      ;(window as unknown as { __qvSkipped: WeakMap<Element, boolean> }).__qvSkipped = skipped
      document.addEventListener('contentvisibilityautostatechange', (e) => skipped.set(e.target as Element, (e as Event & { skipped: boolean }).skipped), true)
      // How the chapter's last block is laid out when the chapter's blocks first reach the page.
      const w = window as unknown as { __qvFirstSeen: { blocks: number; visibility: string } | null }
      w.__qvFirstSeen = null
      new MutationObserver(() => {
        const text = document.querySelector('.qv-prosemirror')
        if (w.__qvFirstSeen || !text || text.childElementCount < 50) return
        w.__qvFirstSeen = { blocks: text.childElementCount, visibility: getComputedStyle(text.lastElementChild!).contentVisibility }
      }).observe(document, { subtree: true, childList: true })
    })
    await createStory(page)
    await editorText(page).click()
    // Each kind at the top and again after the fillers, far below the view.
    const probes = KINDS.map(([, html]) => html).join('')
    const fillers = Array.from({ length: FILLERS }, (_, i) => `<p>Filler paragraph ${i + 1}.</p>`).join('')
    await pasteHtml(page, `${probes}${fillers}${probes}`)
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 30_000 })
    // A fresh load: nothing of the chapter has been laid out before.
    await page.reload()
    await booted(page)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.childElementCount ?? 0) >= n, 2 * KINDS.length + FILLERS, { timeout: 30_000 })
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    await page.screenshot({ path: artifactPath('far-blocks-top.png') })
    firstSeen = await firstSeenOf(page)
    const all = await boxes(page)
    top = all.slice(0, KINDS.length)
    far = all.slice(KINDS.length + FILLERS, 2 * KINDS.length + FILLERS)
    const tags = KINDS.map(([, , tag]) => tag)
    expect([top.map((b) => b.tag), far.map((b) => b.tag)]).toEqual([tags, tags])
  }, 120_000)
  afterAll(() => session.close())

  it.each(KINDS.map(([name], i) => [name, i] as const))('%s takes no more room before it is laid out than after', (_, i) => {
    expect(top[i].skipped).toBe(false)
    // Otherwise this would compare two laid-out blocks.
    expect(far[i].skipped).toBe(true)
    expect(far[i].height).toBeLessThanOrEqual(top[i].height + 0.5)
  })

  it('every kind is contained where the engine skips far-off blocks', () => {
    expect(far.map((b) => b.visibility)).toEqual(far.map(() => 'auto'))
  })

  it('a block scrolled to is laid out and shown', async () => {
    const line = KINDS.length + FILLERS
    await caretAtEndOfBlock(page, line)
    await page.keyboard.type(' Typed.')
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))))
    await page.screenshot({ path: artifactPath('far-blocks-scrolled.png') })
    const after = await boxes(page)
    expect(after.slice(after.length - KINDS.length).map((b) => b.skipped)).toEqual(KINDS.map(() => false))
    expect(await editorText(page).evaluate((el, i) => el.children[i].textContent, line)).toBe('One line. Typed.')
  })

  it('a long chapter is contained from its first frame', () => {
    expect(firstSeen).toEqual({ blocks: 2 * KINDS.length + FILLERS, visibility: 'auto' })
  })

  it('a chapter of a few hundred blocks is laid out whole for its first frame, and contained after it', async () => {
    await createStory(page)
    await editorText(page).click()
    await pasteHtml(page, '', Array.from({ length: 300 }, (_, i) => `Line ${i + 1}.`).join('\n'))
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 30_000 })
    await page.reload()
    await booted(page)
    await expect.poll(() => firstSeenOf(page), { timeout: 30_000 }).toEqual({ blocks: 300, visibility: 'visible' })
    await expect.poll(() => editorText(page).evaluate((el) => getComputedStyle(el.lastElementChild!).contentVisibility)).toBe('auto')
    await page.screenshot({ path: artifactPath('short-chapter.png') })
  })

})
