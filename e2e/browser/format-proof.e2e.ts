// Story format, focus mode and proofreading of a device story in Chromium: every status
// change with its question; a finished story refuses every edit and takes them again once
// drafting; paragraph style and page size change the sheet and survive a reload; the zoom by
// keys, menu and wheel survives a reload; focus mode goes fullscreen and back, and the menu
// bar returns after the editor; proofreading a chapter (mark and advance, a proofread
// paragraph edited, mark all, reset) and its counts in the rail and the progress menu after
// a reload. Screenshots: browser-focus-mode.png, browser-proof-mode.png.
// Each test starts from its own story, so a retry never starts half-way.
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, caretAtEndOfBlock, clickInMenu, closeMenu, createStory, editorText, openMenu, openRoute, pasteHtml, saveIndicator } from '../support/app'

const PARAGRAPHS = ['The tide came in.', 'Gulls argued overhead.', 'She counted the lamps.', 'One went out.', 'The ferry was late.', 'Nobody waited with her.']
const html = PARAGRAPHS.map((p) => `<p>${p}</p>`).join('')

const statusList = (page: Page) => page.getByRole('list', { name: 'Story status' })
const openStatusMenu = (page: Page) => openMenu(page.getByRole('button', { name: 'Status' }), statusList(page))

async function chooseStatus(page: Page, label: string): Promise<void> {
  await openStatusMenu(page)
  await clickInMenu(statusList(page).getByText(label, { exact: true }))
  await statusList(page).waitFor({ state: 'hidden' })
}

/** The status the status menu marks. */
async function markedStatus(page: Page): Promise<string> {
  await openStatusMenu(page)
  const marked = statusList(page).locator('.v-list-item', { has: page.locator('.mdi-radiobox-marked') })
  const label = (await marked.locator('.v-list-item-title').innerText()).trim()
  await closeMenu(statusList(page))
  return label
}

const dialog = (page: Page, title: string) => page.getByRole('dialog').filter({ hasText: title })
const sheetVar = (page: Page, name: string) => page.locator('[data-testid="manuscript-sheet"]').evaluate((el, n) => (el as HTMLElement).style.getPropertyValue(n), name)
const blockClasses = (page: Page) => editorText(page).evaluate((el) => Array.from(el.children).map((c) => c.className))
const proofOf = (page: Page) =>
  blockClasses(page).then((list) => list.map((c) => (c.match(/proof-(passed|touched|draft)/)?.[1] ?? '-') + (c.includes('proof-current') ? '*' : '')))

async function storyWithText(page: Page): Promise<string> {
  const route = await createStory(page)
  await editorText(page).click()
  await pasteHtml(page, html, PARAGRAPHS.join('\n\n'))
  await saveIndicator(page).getByText('Saved').waitFor()
  return route
}

/** A new six-paragraph story, the sheet zoom at 100% and the proofreading legend seen or not,
 *  whatever an earlier test (or an earlier try of this one) left. */
async function freshStory(page: Page, legendSeen = false): Promise<string> {
  await openRoute(page, '/stories')
  await page.evaluate((seen) => {
    localStorage.removeItem('qv-sheet-zoom')
    if (seen) localStorage.setItem('qv-proof-legend-seen', '1')
    else localStorage.removeItem('qv-proof-legend-seen')
  }, legendSeen)
  return storyWithText(page)
}

describe('status, format controls and focus mode', () => {
  let session: BrowserSession
  let page: Page
  let route = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  beforeEach(async () => {
    route = await freshStory(page, true)
  })
  afterAll(() => session.close())

  it('leaving proofreading or editing for drafting asks first, and "reviewing" cannot be chosen', async () => {
    await page.evaluate(() => localStorage.removeItem('qv-proof-legend-seen'))
    await openStatusMenu(page)
    const reviewing = statusList(page).locator('.v-list-item', { hasText: 'Reviewing' })
    expect(await reviewing.innerText()).toContain('Coming soon')
    expect(await reviewing.getAttribute('class')).toContain('v-list-item--disabled')
    await closeMenu(statusList(page))

    await chooseStatus(page, 'Proofreading')
    await dialog(page, 'Proofreading').getByRole('button', { name: 'Got it' }).click() // the legend, first time only
    expect(await markedStatus(page)).toBe('Proofreading')
    for (const from of ['Proofreading', 'Editing']) {
      if (from === 'Editing') await chooseStatus(page, 'Editing')
      await chooseStatus(page, 'Drafting')
      const ask = dialog(page, 'Return to drafting?')
      await ask.getByText("New edits won't keep history while drafting. Existing history is kept.").waitFor()
      await ask.getByRole('button', { name: 'Cancel' }).click()
      await ask.waitFor({ state: 'hidden' })
      expect(await markedStatus(page)).toBe(from)
    }
    await chooseStatus(page, 'Drafting')
    await dialog(page, 'Return to drafting?').getByRole('button', { name: 'Confirm' }).click()
    await dialog(page, 'Return to drafting?').waitFor({ state: 'hidden' })
    expect(await markedStatus(page)).toBe('Drafting')
  })

  it('every other status change goes through without a question', async () => {
    for (const [next, back] of [['Shelved', 'Drafting'], ['Editing', 'Shelved'], ['Drafting', 'Shelved']]) {
      await chooseStatus(page, next)
      expect(await markedStatus(page)).toBe(next)
      await chooseStatus(page, back)
      expect(await page.getByRole('dialog').count()).toBe(0)
      expect(await markedStatus(page)).toBe(back)
    }
    await chooseStatus(page, 'Drafting')
    expect(await markedStatus(page)).toBe('Drafting')
  })

  it('finished is read-only for every edit; the page size and the status still change; drafting gives every edit back', async () => {
    await chooseStatus(page, 'Finished')
    await page.getByText('Finished — read-only').waitFor()
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('false')
    await editorText(page).click()
    await page.keyboard.type('xyz')
    expect((await editorText(page).innerText()).includes('xyz')).toBe(false)
    expect(await page.getByRole('textbox', { name: 'Title', exact: true }).getAttribute('readonly')).not.toBeNull()
    expect(await page.getByRole('button', { name: 'Paragraph style' }).isDisabled()).toBe(true)
    expect(await page.getByRole('button', { name: 'Add chapter' }).isDisabled()).toBe(true)
    expect(await page.locator('[role="toolbar"]').count()).toBe(0)
    expect(await page.getByRole('navigation', { name: 'Proofreading' }).count()).toBe(0)
    await openMenu(page.locator('[data-testid="word-count"]'), page.getByLabel('Word goal'))
    expect(await page.getByLabel('Word goal').isDisabled()).toBe(true)
    await closeMenu(page.getByLabel('Word goal'))
    await openMenu(page.getByRole('button', { name: 'Page size' }), page.getByRole('list', { name: 'Page sizes' }))
    await clickInMenu(page.getByRole('list', { name: 'Page sizes' }).getByText('Legal (8.5 × 14 in)'))
    await expect.poll(() => sheetVar(page, '--qv-page-aspect')).toBe('8.5 / 14')

    await chooseStatus(page, 'Drafting')
    await expect.poll(() => editorText(page).getAttribute('contenteditable')).toBe('true')
    expect(await page.getByText('Finished — read-only').count()).toBe(0)
    expect(await page.getByRole('button', { name: 'Paragraph style' }).isDisabled()).toBe(false)
    expect(await page.getByRole('textbox', { name: 'Title', exact: true }).getAttribute('readonly')).toBeNull()
    await caretAtEndOfBlock(page, 5)
    await page.keyboard.type(' Then the rain.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
    await page.getByRole('textbox', { name: 'Title', exact: true }).fill('Harbour Lights')
    await page.keyboard.press('Enter')
    await saveIndicator(page).getByText('Saved').waitFor()
    await openMenu(page.locator('[data-testid="word-count"]'), page.getByLabel('Word goal'))
    await page.getByLabel('Word goal').fill('500')
    await page.keyboard.press('Enter')
    await expect.poll(() => page.locator('[data-testid="word-count"]').innerText()).toContain('/ 500 words')
    await closeMenu(page.getByLabel('Word goal'))
  })

  it('paragraph style, page size and the title change and survive a reload', async () => {
    await page.getByRole('textbox', { name: 'Title', exact: true }).fill('Harbour Lights')
    await page.keyboard.press('Enter')
    await saveIndicator(page).getByText('Saved').waitFor()
    await page.getByRole('button', { name: 'Paragraph style' }).click()
    const styleDialog = dialog(page, 'Paragraph style')
    await styleDialog.locator('.v-chip', { hasText: 'Book' }).click()
    await expect.poll(() => styleDialog.locator('.v-chip', { hasText: 'Book' }).getAttribute('class')).toContain('v-chip--variant-flat')
    await styleDialog.getByRole('button', { name: 'Save' }).click()
    await styleDialog.waitFor({ state: 'hidden' })
    await saveIndicator(page).getByText('Saved').waitFor()
    await openMenu(page.getByRole('button', { name: 'Page size' }), page.getByRole('list', { name: 'Page sizes' }))
    await clickInMenu(page.getByRole('list', { name: 'Page sizes' }).getByText('Digest (5.5 × 8.5 in)'))
    const look = () =>
      editorText(page).evaluate((el) => {
        const p = getComputedStyle(el.children[1])
        const sheet = el.closest('[data-testid="manuscript-sheet"]') as HTMLElement
        return { align: p.textAlign, indent: p.textIndent, margin: p.marginBottom, width: sheet.style.getPropertyValue('--qv-page-width') }
      })
    await expect.poll(look).toEqual({ align: 'justify', indent: '54px', margin: '0px', width: '5.5in' })
    await page.reload()
    await booted(page)
    await editorText(page).waitFor()
    await expect.poll(look).toEqual({ align: 'justify', indent: '54px', margin: '0px', width: '5.5in' })
    expect(await page.getByRole('textbox', { name: 'Title', exact: true }).inputValue()).toBe('Harbour Lights')
  })

  it('zoom by keyboard, menu and wheel, kept across a reload', async () => {
    const zoom = () => page.getByRole('button', { name: 'Zoom' }).innerText().then((t) => t.trim())
    await expect.poll(zoom).toBe('100%')
    await editorText(page).click()
    await page.keyboard.press('Control+Equal')
    await page.keyboard.press('Control+Equal')
    await expect.poll(zoom).toBe('120%')
    await page.keyboard.press('Control+Minus')
    await expect.poll(zoom).toBe('110%')
    await openMenu(page.getByRole('button', { name: 'Zoom' }), page.getByRole('list', { name: 'Zoom levels' }))
    await clickInMenu(page.getByRole('list', { name: 'Zoom levels' }).getByText('75%', { exact: true }))
    await expect.poll(zoom).toBe('75%')
    const box = (await page.locator('[data-testid="manuscript-sheet"]').boundingBox())!
    // The sheet may be scrolled partly above the view: aim at a point of it that is in view.
    await page.mouse.move(box.x + box.width / 2, Math.max(box.y, 0) + 100)
    await page.keyboard.down('Control')
    await page.mouse.wheel(0, -100)
    await page.keyboard.up('Control')
    await expect.poll(zoom).toBe('85%')
    expect(await page.evaluate(() => localStorage.getItem('qv-sheet-zoom'))).toBe('0.85')
    expect(await page.locator('[data-testid="manuscript-sheet"]').evaluate((el) => (el as HTMLElement).style.zoom)).toBe('0.85')
    await page.reload()
    await booted(page)
    await editorText(page).waitFor()
    await expect.poll(zoom).toBe('85%')
    await editorText(page).click()
    await page.keyboard.press('Control+0')
    await expect.poll(zoom).toBe('100%')
  })

  it('focus mode: fullscreen with the bars gone, out by Esc and by the exit button; the menu bar is back after the editor', async () => {
    expect(await page.getByLabel('Home', { exact: true }).count()).toBe(0) // the editor hides the menu bar
    await page.getByRole('button', { name: 'Focus' }).click()
    await page.getByRole('button', { name: 'Exit focus mode' }).waitFor()
    await expect.poll(() => page.evaluate(() => document.fullscreenElement === document.documentElement)).toBe(true)
    expect(await page.getByRole('link', { name: 'Back to My Stories' }).count()).toBe(0)
    expect(await page.locator('.qv-editor-status-bar').count()).toBe(0)
    expect(await page.getByRole('navigation', { name: 'Chapters' }).count()).toBe(0)
    await editorText(page).waitFor()
    await session.screenshot('browser-focus-mode.png')
    await page.keyboard.press('Escape')
    await page.getByRole('link', { name: 'Back to My Stories' }).waitFor()
    await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull()
    await page.locator('.qv-editor-status-bar').waitFor()

    await page.getByRole('button', { name: 'Focus' }).click()
    await page.getByRole('button', { name: 'Exit focus mode' }).click()
    await page.getByRole('link', { name: 'Back to My Stories' }).waitFor()
    await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull()

    await page.getByRole('button', { name: 'Focus' }).click()
    await page.getByRole('button', { name: 'Exit focus mode' }).waitFor()
    await page.evaluate(() => document.exitFullscreen()) // the platform's own way out
    await page.getByRole('link', { name: 'Back to My Stories' }).waitFor()
    await page.getByRole('link', { name: 'Back to My Stories' }).click()
    await page.getByLabel('Home', { exact: true }).waitFor()
    await openRoute(page, route)
    await editorText(page).waitFor()
  })
})

describe('proofreading a chapter', () => {
  let session: BrowserSession
  let page: Page
  let route = ''
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  afterAll(() => session.close())

  const bar = (p: Page) => p.getByRole('navigation', { name: 'Proofreading' })
  const progress = (p: Page) => p.locator('[data-testid="proof-progress"]')
  const card = (p: Page) => p.locator('[data-testid="proof-progress-card"]')
  const allDraft = () => proofOf(page).then((s) => s.map((x) => x.replace('*', '')))

  /** A new story in proof mode, its legend seen before. */
  async function inProofMode(): Promise<void> {
    route = await freshStory(page, true)
    await chooseStatus(page, 'Proofreading')
    await expect.poll(allDraft).toEqual(Array(6).fill('draft'))
  }

  it('proof mode shows the legend once, every paragraph not proofread yet', async () => {
    route = await freshStory(page)
    await chooseStatus(page, 'Proofreading')
    const legend = dialog(page, 'Proofreading')
    await legend.getByText('Not proofread').waitFor()
    await legend.getByText('Changed since approved').waitFor()
    await legend.getByRole('button', { name: 'Got it' }).click()
    await legend.waitFor({ state: 'hidden' })
    expect(await page.evaluate(() => localStorage.getItem('qv-proof-legend-seen'))).toBe('1')
    await expect.poll(() => proofOf(page).then((s) => s.map((x) => x.replace('*', '')))).toEqual(Array(6).fill('draft'))
    expect(await progress(page).innerText()).toContain('0 / 6 proofread')
  })

  it('marks and advances (keys and the bar), and an edited proofread paragraph shows as changed at once', async () => {
    await inProofMode()
    expect(await page.getByRole('dialog').count()).toBe(0) // the legend only the first time
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.press('Control+Shift+P')
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'draft*', 'draft', 'draft', 'draft', 'draft'])
    await bar(page).getByRole('button', { name: 'Mark proofread' }).click()
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'passed', 'draft*', 'draft', 'draft', 'draft'])
    await page.keyboard.press('Control+Shift+BracketRight') // next needing attention, without marking
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'passed', 'draft', 'draft*', 'draft', 'draft'])
    await expect.poll(() => bar(page).locator('[data-testid="proof-bar-count"]').innerText()).toMatch(/2\s*\/\s*6/)

    await caretAtEndOfBlock(page, 0)
    await page.keyboard.type(' Again.', { delay: 10 })
    await expect.poll(() => proofOf(page)).toEqual(['touched*', 'passed', 'draft', 'draft', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor()
    expect((await proofOf(page))[0]).toBe('touched*')
  })

  it('mark all, then reset with its question: only approved paragraphs lose their mark; the counts in the rail and the progress menu after a reload', async () => {
    await inProofMode()
    // The first paragraph approved, then edited.
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.press('Control+Shift+P')
    await expect.poll(() => proofOf(page)).toEqual(['passed', 'draft*', 'draft', 'draft', 'draft', 'draft'])
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.type(' Again.', { delay: 10 })
    await expect.poll(() => proofOf(page)).toEqual(['touched*', 'draft', 'draft', 'draft', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor()

    await bar(page).getByRole('button', { name: 'Mark all proofread' }).click()
    await expect.poll(() => proofOf(page).then((s) => s.map((x) => x.replace('*', '')))).toEqual(Array(6).fill('passed'))
    await saveIndicator(page).getByText('Saved').waitFor()
    await session.screenshot('browser-proof-mode-all.png')
    await caretAtEndOfBlock(page, 3)
    await page.keyboard.type(' Slowly.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()
    await bar(page).getByRole('button', { name: 'Reset proofreading' }).click()
    const ask = dialog(page, 'Read this chapter again?')
    await ask.getByText('This clears every proofread mark in this chapter, so you can work through it from the top. The writing itself is untouched.').waitFor()
    await ask.getByRole('button', { name: 'Reset' }).click()
    await ask.waitFor({ state: 'hidden' })
    // 1 and 4 were approved once, then edited: changed since approved; the rest not proofread.
    await expect.poll(() => proofOf(page).then((s) => s.map((x) => x.replace('*', '')))).toEqual(['touched', 'draft', 'draft', 'touched', 'draft', 'draft'])
    await caretAtEndOfBlock(page, 1)
    await page.keyboard.press('Control+Shift+P')
    await expect.poll(() => proofOf(page)).toEqual(['touched', 'passed', 'draft*', 'touched', 'draft', 'draft'])
    await page.keyboard.press('Control+Shift+P')
    await expect.poll(() => proofOf(page)).toEqual(['touched', 'passed', 'passed', 'touched*', 'draft', 'draft'])
    await saveIndicator(page).getByText('Saved').waitFor()
    await session.screenshot('browser-proof-mode.png')

    await page.reload()
    await booted(page)
    await editorText(page).waitFor()
    expect(await page.getByRole('dialog').count()).toBe(0) // the legend does not come back
    await expect.poll(() => proofOf(page).then((s) => s.map((x) => x.replace('*', '')))).toEqual(['touched', 'passed', 'passed', 'touched', 'draft', 'draft'])
    const chip = page.getByRole('navigation', { name: 'Chapters' }).getByLabel('Proofreading', { exact: true })
    await chip.hover()
    await page.getByText('Proofreading — 2 of 6').waitFor()
    expect(await progress(page).innerText()).toContain('2 / 6 proofread')
    await openMenu(progress(page), card(page))
    await card(page).getByText('2 of 6 paragraphs proofread').waitFor()
    await card(page).getByText('0 of 1 chapters proofread').waitFor()
    await clickInMenu(card(page).getByRole('button', { name: 'Mark all proofread' }))
    await card(page).getByText('6 of 6 paragraphs proofread').waitFor()
    await card(page).getByText('1 of 1 chapters proofread').waitFor()
    await closeMenu(card(page))
    await caretAtEndOfBlock(page, 5)
    await page.keyboard.type(' At last.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor()

    await openRoute(page, route)
    await editorText(page).waitFor()
    await page.getByRole('navigation', { name: 'Chapters' }).getByLabel('Changed since proofread', { exact: true }).hover()
    await page.getByText('Changed since proofread — 5 of 6').waitFor()
    expect(await progress(page).innerText()).toContain('5 / 6 proofread')
    await openMenu(progress(page), card(page))
    await card(page).getByText('0 of 1 chapters proofread').waitFor()
    await card(page).getByText('1 chapter has changed since you proofread them').waitFor()
    await clickInMenu(card(page).getByRole('button', { name: 'What do the marks mean?' }))
    await dialog(page, 'Proofreading').getByRole('button', { name: 'Got it' }).click()
  })
})
