// Blocks far from the view in Chromium (laid out only when they come near it): a block not yet
// laid out never takes more room than it takes once laid out, of every kind of block, so the
// first frame of a chapter lays out its first screenful and no later frame finds that more
// blocks moved into view; a far block scrolled to is laid out and takes typing.
// Screenshots: far-blocks-top.png, far-blocks-scrolled.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, createStory, editorText, pasteHtml, saveIndicator } from '../support/app'
import { artifactPath } from '../support/artifacts'

const FILLERS = 300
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

describe('blocks far from the view', () => {
  let session: BrowserSession
  let page: Page
  let top: Box[]
  let far: Box[]
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    await page.addInitScript(() => {
      const skipped = new WeakMap<Element, boolean>()
      ;(window as unknown as { __qvSkipped: WeakMap<Element, boolean> }).__qvSkipped = skipped
      document.addEventListener('contentvisibilityautostatechange', (e) => skipped.set(e.target as Element, (e as Event & { skipped: boolean }).skipped), true)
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
})
