// The save indicator in Chromium on real saves: nothing before the first change, "Saving…"
// as a save starts, then "Saved", or "Save failed" when the store refuses the write; and the
// indicator's change lays out the status bar alone, never the chapter and rail beside it.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest'
import type { Page } from 'playwright-core'
import { artifactPath } from '../support/artifacts'
import { openSession, type BrowserSession } from '../support/browser'
import { createStory, editorText, indicatorTexts, recordIndicator, saveIndicator } from '../support/app'
import { allowStoryWrites, refuseStoryWrites } from '../support/browser-store'

interface TraceEvent {
  name: string
  cat: string
  ph: string
  ts: number
  pid: number
  tid: number
  args?: { name?: string; endData?: { layoutRoots?: Array<{ nodeName?: string }> } }
}

const statusBar = (page: Page) => page.locator('.qv-editor-status-bar')

/** Types `text`, waits for its save to settle on `outcome`; the indicator's texts on the way. */
async function typeAndSettle(page: Page, text: string, outcome: 'Saved' | 'Save failed'): Promise<string[]> {
  await recordIndicator(page)
  await page.keyboard.type(text, { delay: 10 })
  // The outcome of this save: after its "Saving…", not the one shown before the typing.
  await expect.poll(async () => (await indicatorTexts(page)).slice(1).join(' > '), { timeout: 20_000 }).toMatch(new RegExp(`Saving… > ${outcome}$`))
  return indicatorTexts(page)
}

describe('save indicator', () => {
  let session: BrowserSession
  let page: Page
  beforeAll(async () => {
    session = await openSession(inject('webUrl'), { guest: true })
    page = session.page
  })
  afterAll(() => session.close())

  it('shows nothing before a change, then "Saving…" and "Saved"; "Saving…" and "Save failed" when the store refuses; "Saved" again after', async () => {
    await createStory(page)
    expect(await saveIndicator(page).count()).toBe(0)
    await editorText(page).click()
    expect(await typeAndSettle(page, 'The first line.', 'Saved')).toEqual(['', 'Saving…', 'Saved'])
    await statusBar(page).screenshot({ path: artifactPath('save-indicator-saved.png') })
    await refuseStoryWrites(page)
    expect(await typeAndSettle(page, ' Not stored.', 'Save failed')).toEqual(['Saved', 'Saving…', 'Save failed'])
    await statusBar(page).screenshot({ path: artifactPath('save-indicator-failed.png') })
    await allowStoryWrites(page)
    expect(await typeAndSettle(page, ' Stored.', 'Saved')).toEqual(['Save failed', 'Saving…', 'Saved'])
    expect((await editorText(page).innerText()).trim()).toBe('The first line. Not stored. Stored.')
  })

  it('"Saving…" appearing lays out the status bar alone', async () => {
    await createStory(page)
    await editorText(page).click()
    await typeAndSettle(page, 'A line before the trace.', 'Saved')
    // The store's answers are held a while, so that "Saving…" has a frame of its own before
    // "Saved" and the chapter's new word count come.
    await page.evaluate(() => {
      const proto = IDBTransaction.prototype
      const own = Object.getOwnPropertyDescriptor(proto, 'oncomplete')!
      Object.defineProperty(proto, 'oncomplete', {
        configurable: true,
        get: own.get,
        set(this: IDBTransaction, handler: ((e: Event) => void) | null) {
          own.set!.call(this, handler && ((e: Event) => void setTimeout(() => handler.call(this, e), 100)))
        },
      })
    })
    const cdp = await page.context().newCDPSession(page)
    const events: TraceEvent[] = []
    cdp.on('Tracing.dataCollected', (e) => void events.push(...(e.value as unknown as TraceEvent[])))
    const done = new Promise<void>((resolve) => cdp.once('Tracing.tracingComplete', () => resolve()))
    await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline', 'blink.user_timing'] }, transferMode: 'ReportEvents' })
    await typeAndSettle(page, ' And one more.', 'Saved')
    await cdp.send('Tracing.end')
    await done
    await cdp.detach()
    const threads = new Map<string, string>()
    for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args?.name ?? '')
    const debounce = events.filter((e) => e.name === 'qv-save-debounce').map((e) => e.ts)
    expect(debounce.length).toBeGreaterThan(0)
    const at = Math.max(...debounce)
    const stored = events.filter((e) => e.name === 'qv-save-stored' && e.ts > at).map((e) => e.ts)
    expect(stored.length).toBeGreaterThan(0)
    // The layouts between the save's start and the store's answer: the ones that show "Saving…".
    const layouts = events
      .filter((e) => e.name === 'Layout' && e.ph === 'X' && threads.get(`${e.pid}:${e.tid}`) === 'CrRendererMain' && e.ts > at && e.ts < Math.min(...stored))
      .sort((a, b) => a.ts - b.ts)
    expect(layouts.length).toBeGreaterThan(0)
    const roots = layouts.flatMap((l) => (l.args?.endData?.layoutRoots ?? []).map((r) => r.nodeName ?? ''))
    expect(roots.length).toBeGreaterThan(0)
    for (const root of roots) expect(root).toContain('qv-editor-status-bar')
  })
})
