// Chapters and planning of a device story in Chromium: split at the cursor; details shown in
// the rail; numbering with its preview, titles cleaned and the heading numbered; reorder by
// drag and drop kept after a reload, and a reorder the store refuses rolled back; the bin
// with restore and permanent delete; plan synopsis and notes kept after a reload; one
// front-matter page from each template.
// Screenshots: rail-split.png, chapter-details.png, chapter-numbering.png, rail-numbered.png,
// rail-delete-confirm.png, rail-bin.png, rail-purge-confirm.png, plan-view.png, front-matter.png.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { allowStoryWrites, refuseStoryWrites } from '../support/browser-store'
import { booted, caretAtEndOfBlock, createStory, editorText, recordIndicator, indicatorTexts, saveIndicator } from '../support/app'

const rail = (page: Page) => page.getByRole('navigation', { name: 'Chapters' })
const chapterRows = (page: Page) => page.locator('[data-testid="rail-chapters"] .qv-chapter-rail__row')
const chapterRow = (page: Page, title: string) => chapterRows(page).filter({ hasText: title })
const frontRows = (page: Page) => page.locator('[data-testid="rail-front-matter"] .qv-chapter-rail__row')
const dialog = (page: Page) => page.locator('.v-overlay--active .v-card')
const text = async (page: Page) => (await editorText(page).innerText()).trim()

async function titles(page: Page): Promise<string[]> {
  return chapterRows(page).locator('.v-list-item-title').allInnerTexts()
}

async function open(page: Page, title: string): Promise<void> {
  await chapterRow(page, title).first().click()
  await expect.poll(() => chapterRow(page, title).first().getAttribute('class')).toContain('v-list-item--active')
  await editorText(page).waitFor()
}

async function saved(page: Page): Promise<void> {
  await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
}

async function reload(page: Page): Promise<void> {
  await page.reload()
  await booted(page)
  await editorText(page).waitFor()
}

describe('chapters and planning', () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
    await createStory(page)
  })
  afterAll(() => session.close())

  it('splits a chapter at the cursor into a new chapter right after it, opened; both kept after a reload', async () => {
    await editorText(page).click()
    await page.keyboard.type('Rain fell. It fell all night! Nobody slept.', { delay: 5 })
    await page.keyboard.press('Enter')
    await page.keyboard.type('The second morning came grey.', { delay: 5 })
    await page.keyboard.press('Enter')
    await page.keyboard.type('Nobody spoke of it.', { delay: 5 })
    await saved(page)
    await caretAtEndOfBlock(page, 0)
    await page.keyboard.press('Control+Enter')
    await expect.poll(() => titles(page)).toEqual(['Chapter 1', 'New Chapter'])
    await expect.poll(() => chapterRow(page, 'New Chapter').getAttribute('class')).toContain('v-list-item--active')
    await expect.poll(() => text(page)).toBe('The second morning came grey.\n\nNobody spoke of it.')
    expect(await chapterRows(page).locator('.v-list-item-subtitle').allInnerTexts()).toEqual(['8 words', '9 words'])
    await session.screenshot('rail-split.png')

    await reload(page)
    expect(await titles(page)).toEqual(['Chapter 1', 'New Chapter'])
    await expect.poll(() => text(page)).toBe('Rain fell. It fell all night! Nobody slept.')
    await open(page, 'New Chapter')
    await expect.poll(() => text(page)).toBe('The second morning came grey.\n\nNobody spoke of it.')
  })

  it('shows the chapter details saved in the dialog in the rail', async () => {
    await chapterRow(page, 'New Chapter').hover()
    await chapterRow(page, 'New Chapter').getByRole('button', { name: 'Edit New Chapter details' }).click()
    const details = dialog(page)
    await details.getByText('Chapter details').or(details.getByText('New Chapter')).first().waitFor()
    await details.getByRole('textbox', { name: 'Chapter title (details)' }).fill('The Grey Morning')
    await details.getByRole('button', { name: 'Moss' }).click()
    await details.getByRole('textbox', { name: 'Fact name' }).fill('PoV')
    await details.getByRole('textbox', { name: 'Fact value' }).fill('Mara')
    await details.getByRole('button', { name: 'Add fact' }).click()
    await details.getByRole('textbox', { name: 'Fact name' }).nth(1).fill('Timeline')
    await details.getByRole('textbox', { name: 'Fact value' }).nth(1).fill('day 3')
    await session.screenshot('chapter-details.png')
    await details.getByRole('button', { name: 'Save' }).click()
    await saved(page)
    const row = chapterRow(page, 'The Grey Morning')
    await expect.poll(() => row.locator('.v-list-item-subtitle').innerText()).toBe('9 words · PoV: Mara · Timeline: day 3')
    expect(await row.evaluate((el) => getComputedStyle(el).borderLeftColor)).toBe('rgb(129, 178, 154)')
    await expect.poll(() => page.getByRole('textbox', { name: 'Chapter title' }).inputValue()).toBe('The Grey Morning')
    await reload(page)
    expect(await chapterRow(page, 'The Grey Morning').locator('.v-list-item-subtitle').innerText()).toBe('9 words · PoV: Mara · Timeline: day 3')
  })

  it('numbering: chosen with its preview, titles that carry it cleaned, the rail and the heading numbered', async () => {
    await page.getByRole('button', { name: 'Chapter numbering' }).click()
    const numbering = dialog(page)
    await numbering.getByText('Chapter numbering').waitFor()
    await numbering.getByLabel('Format').fill('Chapter ##: {title}')
    await expect.poll(() => numbering.getByTestId('numbering-preview').innerText()).toBe('Preview: Chapter 2: Chapter 1')
    await numbering.getByText("## becomes the chapter number, {title} the chapter's title. Reordering renumbers automatically.").waitFor()
    const clean = numbering.getByLabel('Clean 1 title that already carries this numbering (imported chapters)')
    expect(await clean.isChecked()).toBe(true)
    await page.waitForTimeout(400) // the hint's transition
    await session.screenshot('chapter-numbering.png')
    await numbering.getByRole('button', { name: 'Save' }).click()
    await saved(page)
    await expect.poll(() => titles(page)).toEqual(['Chapter 1', 'Chapter 2: The Grey Morning'])
    // The first chapter's own title ("Chapter 1") was the number alone: it is now empty.
    await open(page, 'Chapter 1')
    expect(await page.getByRole('textbox', { name: 'Chapter title' }).inputValue()).toBe('')
    await open(page, 'Chapter 2')
    const heading = page.getByTestId('chapter-heading')
    expect(await heading.locator('.qv-chapter-heading__fixed').first().textContent()).toBe('Chapter 2: ')
    expect(await heading.getByRole('textbox', { name: 'Chapter title' }).inputValue()).toBe('The Grey Morning')
    await session.screenshot('rail-numbered.png')
    await reload(page)
    expect(await titles(page)).toEqual(['Chapter 1', 'Chapter 2: The Grey Morning'])
  })

  it('reorders by drag and drop; the order is kept after a reload and renumbered', async () => {
    await page.getByRole('button', { name: 'Add chapter' }).click()
    await expect.poll(() => titles(page)).toEqual(['Chapter 1', 'Chapter 2: The Grey Morning', 'Chapter 3: New Chapter'])
    await editorText(page).click()
    await page.keyboard.type('The harbour at night.', { delay: 5 })
    await saved(page)
    await chapterRow(page, 'New Chapter').dragTo(chapterRow(page, 'Chapter 1').first())
    await expect.poll(() => titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2', 'Chapter 3: The Grey Morning'])
    await reload(page)
    expect(await titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2', 'Chapter 3: The Grey Morning'])
  })

  it('a reorder the store refuses rolls back, and the store keeps the old order', async () => {
    // The story file's writes fail (a full storage) while the chapter is dragged.
    await refuseStoryWrites(page)
    await chapterRow(page, 'The Grey Morning').dragTo(chapterRow(page, 'New Chapter'))
    await expect.poll(() => session.console.some((l) => l.startsWith('error: reorder failed:'))).toBe(true)
    await expect.poll(() => titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2', 'Chapter 3: The Grey Morning'])
    await allowStoryWrites(page)
    // A later write of the story file must not carry the refused order with it.
    await open(page, 'New Chapter')
    await editorText(page).click()
    await page.keyboard.press('Control+End')
    await page.keyboard.type(' Lamps burned.', { delay: 5 })
    await saved(page)
    await reload(page)
    expect(await titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2', 'Chapter 3: The Grey Morning'])
  })

  it('sends a chapter to the bin, restores it to the end, and deletes it for good, with the exact texts', async () => {
    await chapterRow(page, 'Chapter 2').hover()
    await chapterRow(page, 'Chapter 2').getByRole('button', { name: /^Delete/ }).click()
    const confirm = dialog(page)
    await confirm.getByText('Delete “”?').waitFor()
    expect(await confirm.locator('.v-card-text').innerText()).toBe(
      'The chapter moves to Recently deleted at the bottom of the chapter list, where it can be restored or deleted permanently.',
    )
    await session.screenshot('rail-delete-confirm.png')
    await confirm.getByRole('button', { name: 'Delete' }).click()
    await expect.poll(() => titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2: The Grey Morning'])
    const toggle = rail(page).getByRole('button', { name: 'Recently deleted (1)' })
    await toggle.click()
    const bin = page.getByTestId('rail-bin')
    expect(await bin.locator('.v-list-item-title').allInnerTexts()).toEqual(['Untitled chapter'])
    expect(await bin.locator('.v-list-item-subtitle').allInnerTexts()).toEqual(['8 words'])
    await session.screenshot('rail-bin.png')
    await bin.locator('.qv-chapter-rail__row').hover()
    await bin.getByRole('button', { name: 'Restore Untitled chapter' }).click()
    await expect.poll(() => titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2: The Grey Morning', 'Chapter 3'])
    expect(await rail(page).getByRole('button', { name: /^Recently deleted/ }).count()).toBe(0)

    await chapterRow(page, 'The Grey Morning').hover()
    await chapterRow(page, 'The Grey Morning').getByRole('button', { name: 'Delete The Grey Morning' }).click()
    await dialog(page).getByText('Delete “The Grey Morning”?').waitFor()
    await dialog(page).getByRole('button', { name: 'Delete' }).click()
    await expect.poll(() => titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2'])
    // The bin stays open while the rail lives, also while it was empty.
    expect(await rail(page).getByRole('button', { name: 'Recently deleted (1)' }).getAttribute('aria-expanded')).toBe('true')
    await page.getByTestId('rail-bin').locator('.qv-chapter-rail__row').hover()
    await page.getByTestId('rail-bin').getByRole('button', { name: 'Permanently delete The Grey Morning' }).click()
    const purge = dialog(page)
    await purge.getByText('Permanently delete “The Grey Morning”?').waitFor()
    expect(await purge.locator('.v-card-text').innerText()).toBe('This removes the chapter from the bin along with all of its history and comments. There is no undo.')
    await session.screenshot('rail-purge-confirm.png')
    await purge.getByRole('button', { name: 'Delete forever' }).click()
    await expect.poll(() => rail(page).getByRole('button', { name: /^Recently deleted/ }).count()).toBe(0)
    await reload(page)
    expect(await titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2'])
    expect(await rail(page).getByRole('button', { name: /^Recently deleted/ }).count()).toBe(0)
  })

  it('plan view: openings read, synopsis and notes typed, kept after a reload', async () => {
    await page.getByRole('button', { name: 'Plan view' }).click()
    const cards = page.locator('.qv-plan-card')
    await expect.poll(() => cards.count()).toBe(2)
    await expect.poll(() => cards.locator('.qv-plan-card__opening').allInnerTexts()).toEqual(['“The harbour at night. Lamps burned.”', '“Rain fell. It fell all night!…”'])
    // The book details card above them is drawn in the cards' own style.
    const look = (el: Element) => {
      const s = getComputedStyle(el)
      return { background: s.backgroundColor, shadow: s.boxShadow, radius: s.borderRadius, border: s.borderTopWidth }
    }
    expect(await page.locator('[data-testid="book-meta-card"]').evaluate(look)).toEqual(await cards.first().evaluate(look))
    await page.getByRole('textbox', { name: 'Synopsis for Chapter 1: New Chapter' }).fill('She waits at the harbour.')
    await page.getByRole('textbox', { name: 'Research notes for Chapter 1: New Chapter' }).click()
    await saved(page)
    await recordIndicator(page)
    await page.keyboard.type('Check the tide tables.', { delay: 5 })
    await page.getByRole('textbox', { name: 'Synopsis for Chapter 2' }).click()
    await expect.poll(() => indicatorTexts(page)).toContain('Saved')
    await page.getByRole('button', { name: 'Write Chapter 2' }).hover()
    await page.locator('.v-tooltip .v-overlay__content').filter({ hasText: 'Open in the editor' }).waitFor()
    await page.waitForTimeout(300) // the tooltip's fade
    await session.screenshot('plan-view.png')
    await reload(page)
    await page.getByRole('button', { name: 'Plan view' }).click()
    await expect.poll(() => page.getByRole('textbox', { name: 'Synopsis for Chapter 1: New Chapter' }).inputValue()).toBe('She waits at the harbour.')
    expect(await page.getByRole('textbox', { name: 'Research notes for Chapter 1: New Chapter' }).inputValue()).toBe('Check the tide tables.')
    await page.getByRole('button', { name: 'Write Chapter 2' }).click()
    await expect.poll(() => text(page)).toBe('Rain fell. It fell all night! Nobody slept.')
  })

  it('adds one front-matter page from each template, before the chapters', async () => {
    const pages: Array<[string, string, string]> = [
      ['Title Page (submission)', 'Title Page', '⟨author⟩\n⟨address⟩\n⟨phone⟩\n⟨email⟩\n\nUntitled Story\nby ⟨author⟩\nabout 0 words'],
      ['Title Page (book)', 'Title Page', 'Untitled Story\nby ⟨author⟩'],
      ['Copyright', 'Copyright', 'Copyright © ⟨copyright_year⟩ ⟨author⟩\nAll rights reserved.\nISBN: ⟨isbn⟩'],
      ['Dedication', 'Dedication', ''],
      ['Epigraph', 'Epigraph', ''],
      ['Blank page', 'Untitled page', ''],
    ]
    for (const [label, title, body] of pages) {
      await rail(page).getByRole('button', { name: 'Add front matter' }).click()
      await page.locator('.v-overlay--active .v-list-item').filter({ hasText: label }).click()
      await expect.poll(() => frontRows(page).last().getAttribute('class')).toContain('v-list-item--active')
      await saved(page)
      await expect.poll(() => frontRows(page).last().innerText()).toBe(title)
      await expect.poll(async () => (await editorText(page).evaluate((el) => Array.from(el.children).map((c) => c.textContent).join('\n'))).trim()).toBe(body)
    }
    expect(await page.getByRole('button', { name: 'Insert field' }).count()).toBe(1)
    // A field inserted from the heading's menu shows its text in the page.
    await editorText(page).click()
    await page.getByRole('button', { name: 'Insert field' }).click()
    await page.locator('.v-overlay--active .v-list-item').filter({ hasText: 'Story title' }).click()
    await expect.poll(() => editorText(page).innerText()).toContain('Untitled Story')
    await saved(page)
    await frontRows(page).first().click()
    await expect.poll(() => editorText(page).innerText()).toContain('about 0 words')
    await page.evaluate(() => window.scrollTo(0, 0))
    await session.screenshot('front-matter.png')
    await reload(page)
    expect(await frontRows(page).allInnerTexts()).toEqual(['Title Page', 'Title Page', 'Copyright', 'Dedication', 'Epigraph', 'Untitled page'])
    expect(await titles(page)).toEqual(['Chapter 1: New Chapter', 'Chapter 2'])
    // The story opens its first segment: the first front-matter page.
    await expect.poll(() => editorText(page).innerText()).toContain('by ⟨author⟩')
  })
})
