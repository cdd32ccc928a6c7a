// Page-level helpers for the interface in Chromium: loads, waits and what the writer sees.
import type { Locator, Page } from 'playwright-core'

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

/**
 * Opens the menu of `button` and waits until `content` (a part of the menu) has opened: shown,
 * its opening animation over and taking clicks. A click the menu drops because it closed a
 * moment before is made again (the button's aria-expanded tells).
 */
export async function openMenu(button: Locator, content: Locator): Promise<void> {
  const expanded = async () => (await button.getAttribute('aria-expanded')) === 'true'
  for (let tries = 0; !(await expanded()); tries++) {
    if (tries === 3) throw new Error('the menu did not open')
    await button.click({ scroll: 'none' })
    await button.page().waitForFunction((el) => el.getAttribute('aria-expanded') === 'true', await button.elementHandle(), { timeout: 1000 }).catch(() => undefined)
  }
  await menuSettled(content)
}

/** Waits until the menu holding `content` has ended its opening animation and takes clicks. */
export async function menuSettled(content: Locator): Promise<void> {
  await content.waitFor()
  await content.page().waitForFunction((el) => {
    const box = el.closest('.v-overlay__content')
    return box !== null && getComputedStyle(box).pointerEvents !== 'none' && box.getAnimations().length === 0
  }, await content.elementHandle())
}

/**
 * Clicks `target` in an open menu, without scrolling the page: a menu floats in view, and a
 * page scrolled under it carries it away from its button until it follows a frame later, so
 * the press lands on the item and the release beside it.
 */
export async function clickInMenu(target: Locator): Promise<void> {
  await menuSettled(target)
  await target.click({ scroll: 'none' })
}

/** Closes the open menu holding `content` with Esc and waits until it has gone. */
export async function closeMenu(content: Locator): Promise<void> {
  await menuSettled(content)
  await content.page().keyboard.press('Escape')
  await content.waitFor({ state: 'hidden' })
}
