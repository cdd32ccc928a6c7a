// Page-level helpers for the interface in Chromium: loads, waits and what the writer sees.
import type { Page } from 'playwright-core'

let loads = 0

/** Loads `route` ("/stories") as a fresh page and waits until the first screen has rendered. */
export async function openRoute(page: Page, route: string): Promise<void> {
  // A new query makes it a new document even when only the hash differs.
  await page.goto(`/?load=${++loads}#${route}`)
  await booted(page)
}

/** The boot element goes once the first screen, with its lazy code, has rendered. */
export async function booted(page: Page): Promise<void> {
  await page.locator('#qv-boot').waitFor({ state: 'detached', timeout: 20_000 })
}

/** The route part of the address: "/stories" for http://host/#/stories. */
export async function currentRoute(page: Page): Promise<string> {
  const hash = new URL(page.url()).hash
  return hash.startsWith('#') ? hash.slice(1) || '/' : '/'
}

/** The chapter text of the editor screen. */
export const editorText = (page: Page) => page.locator('.qv-prosemirror')

/** The status bar's save indicator. */
export const saveIndicator = (page: Page) => page.locator('[data-testid="save-indicator"]')

/** My Stories → "New Story": answers the new story's route once its editor shows. */
export async function createStory(page: Page): Promise<string> {
  await openRoute(page, '/stories')
  await page.getByRole('button', { name: 'New Story' }).click()
  await page.waitForURL(/#\/stories\/[0-9a-f-]{36}/)
  await editorText(page).waitFor()
  return currentRoute(page)
}

/** Pastes `html` (with `text` as its plain form) into the editor at its selection. */
export async function pasteHtml(page: Page, html: string, text = ''): Promise<void> {
  await editorText(page).evaluate(
    (el, data) => {
      const transfer = new DataTransfer()
      transfer.setData('text/html', data.html)
      transfer.setData('text/plain', data.text)
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }))
    },
    { html, text },
  )
}

/** Puts the caret at the end of the editor's `index`-th top-level block (0-based). */
export async function caretAtEndOfBlock(page: Page, index: number): Promise<void> {
  await editorText(page).evaluate((el, i) => {
    const block = el.children[i] as HTMLElement
    block.scrollIntoView({ block: 'center' })
    ;(el as HTMLElement).focus()
    const range = document.createRange()
    range.selectNodeContents(block)
    range.collapse(false)
    const selection = window.getSelection()!
    selection.removeAllRanges()
    selection.addRange(range)
  }, index)
}

/** From now on, every text the save indicator shows is recorded (see indicatorTexts). */
export async function recordIndicator(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvIndicator?: { seen: Array<{ text: string; at: number }>; observer: MutationObserver } }
    w.__qvIndicator?.observer.disconnect()
    const seen: Array<{ text: string; at: number }> = []
    const note = () => {
      const text = document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim() ?? ''
      if (seen.length === 0 || seen[seen.length - 1].text !== text) seen.push({ text, at: performance.now() })
    }
    note()
    const observer = new MutationObserver(note)
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    w.__qvIndicator = { seen, observer }
  })
}

/** The indicator's texts since recordIndicator, in order ("" while it shows nothing). */
export async function indicatorTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __qvIndicator: { seen: Array<{ text: string }> } }).__qvIndicator.seen.map((s) => s.text))
}

/** The same, with page-clock times. */
export async function indicatorTimeline(page: Page): Promise<Array<{ text: string; at: number }>> {
  return page.evaluate(() => (window as unknown as { __qvIndicator: { seen: Array<{ text: string; at: number }> } }).__qvIndicator.seen)
}
