// A device story's tab ending during a chapter split in Chromium. The page's story-image
// writes to IndexedDB stop for good (each later one aborted, as if the tab had died) from
// the first write on, or right after the k-th write completed; then the tab is closed
// without the leave question. A new tab finds the chapter whole or both parts whole:
// every typed paragraph is there.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { caretAtEndOfBlock, createStory, editorText, openRoute, saveIndicator } from '../support/app'

const PARAGRAPHS = ['The ferry was late.', 'She counted the lamps.', 'Nobody came.', 'The tide turned.']
const rows = (page: Page) => page.locator('[data-testid="rail-chapters"] .qv-chapter-rail__row')
const STOPPED = 'qv-e2e: stopped'

/**
 * In every page: once `__qvStopAfterWrites` is set, story-image writes (read-write
 * transactions on the shelf's "files") stop for good when that many have completed, or
 * for 0 from the first one on: every later one is aborted before it writes.
 */
function stopAfterImageWrites(): void {
  const w = window as unknown as { __qvStopAfterWrites?: number; __qvImageWrites?: number; __qvHalted?: boolean }
  const halt = (why: string) => {
    w.__qvHalted = true
    console.info(`qv-e2e: stopped ${why}`)
  }
  const open = IDBDatabase.prototype.transaction
  IDBDatabase.prototype.transaction = function (this: IDBDatabase, stores: string | string[], mode?: IDBTransactionMode, options?: IDBTransactionOptions) {
    const names = typeof stores === 'string' ? [stores] : [...stores]
    const watched = mode === 'readwrite' && names.includes('files') && w.__qvStopAfterWrites !== undefined
    if (watched && w.__qvStopAfterWrites === 0 && !w.__qvHalted) halt('at the first write')
    const tx = open.call(this, stores, mode, options)
    if (watched && w.__qvHalted) {
      tx.abort()
      return tx
    }
    if (watched) {
      tx.addEventListener('complete', () => {
        w.__qvImageWrites = (w.__qvImageWrites ?? 0) + 1
        if (w.__qvImageWrites === w.__qvStopAfterWrites) halt(`after ${w.__qvImageWrites} writes`)
      })
    }
    return tx
  } as typeof open
}

/** Each live chapter's title and paragraphs, as a new tab shows them. */
async function shownChapters(page: Page): Promise<Array<[string, string[]]>> {
  const titles = await rows(page).locator('.v-list-item-title').allInnerTexts()
  const paragraphs = async () => (await editorText(page).locator(':scope > *').allInnerTexts()).map((t) => t.trim()).filter((t) => t !== '')
  const out: Array<[string, string[]]> = []
  for (let i = 0; i < titles.length; i++) {
    await rows(page).nth(i).click()
    await expect.poll(() => rows(page).nth(i).getAttribute('class')).toContain('v-list-item--active')
    await editorText(page).waitFor()
    // The chapter before it may still show for a moment.
    if (i > 0) await expect.poll(async () => JSON.stringify(await paragraphs())).not.toBe(JSON.stringify(out[i - 1][1]))
    out.push([titles[i], await paragraphs()])
  }
  return out
}

describe('a tab that ends during a chapter split', { retry: 0 }, () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    await session.context.addInitScript(stopAfterImageWrites)
    page = await session.context.newPage()
    await session.page.close()
  })
  afterAll(() => session.close())

  // 0: inside the first image write; k: right after the k-th (a split writing fewer ends as it finishes).
  it.each([0, 1, 2, 3])('ending at cut point %i leaves the chapter whole or both parts whole', async (writes) => {
    const route = await createStory(page)
    await editorText(page).click()
    for (const [i, line] of PARAGRAPHS.entries()) {
      if (i > 0) await page.keyboard.press('Enter')
      await page.keyboard.type(line, { delay: 2 })
    }
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
    await caretAtEndOfBlock(page, 1)
    const stopped = page.waitForEvent('console', { predicate: (m) => m.text().startsWith(STOPPED), timeout: 20_000 }).then((m) => m.text())
    await page.evaluate((n) => ((window as unknown as { __qvStopAfterWrites: number }).__qvStopAfterWrites = n), writes)
    await page.keyboard.press('Control+Enter')
    const finished = rows(page)
      .filter({ hasText: 'New Chapter' })
      .waitFor({ timeout: 20_000 })
      .then(() => saveIndicator(page).getByText('Saved').waitFor({ timeout: 20_000 }))
      .then(() => 'finished', () => 'stopped')
    const how = await Promise.race([stopped.catch(() => 'no stop'), finished])
    await page.close({ runBeforeUnload: false })

    page = await session.context.newPage()
    await openRoute(page, route)
    await editorText(page).waitFor()
    const chapters = await shownChapters(page)
    console.log(`split-close: cut point ${writes}, ${how}: ${JSON.stringify(chapters)}`)
    expect([
      [['Chapter 1', PARAGRAPHS]],
      [['Chapter 1', PARAGRAPHS.slice(0, 2)], ['New Chapter', PARAGRAPHS.slice(2)]],
    ]).toContainEqual(chapters)
  })
})
