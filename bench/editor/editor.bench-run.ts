// Editor costs in the real interface:
// - typing in Chromium: per keystroke, from the key's keydown to the editor's transaction
//   applied (the editor's own DOM observer has handled the change: an observer made after
//   it sees the same mutations right after it), 300 characters into a 10,000-word chapter
//   of 400 paragraphs;
// - saving one paragraph of that chapter: from the debounce firing ("Saving…" shown) to
//   "Saved", in Chromium and in the desktop application, beside the story service's own
//   time for the same save (the figure bench/storage measures, here for 400 paragraphs).
import { afterAll, it, vi } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, createStory, currentRoute, editorText, pasteHtml, saveIndicator } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { prose, seedDeviceStory } from '../../e2e/support/seed'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { wrapContent } from '../../web/story-db/index'
import { createBrowserFileStore, createStoryService, deviceFileStore, sealContent, type KeyValueStorage, type StoryService } from '../../web/storage/index'
import { probeExecutable, startProbeHost } from '../../web/storage/testing/probe-host'
import { median, ms, quantile } from '../storage/figures'

const PARAGRAPHS = 400
const WORDS = 25 // 400 x 25 = 10,000 words
const KEYS = 300
const SAVES = Number(process.env.QV_BENCH_SAVES || 8)
const TYPED = 'and the lamps went out one by one along the quay while she waited for the ferry '
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

const chapter = prose(PARAGRAPHS, WORDS)
const chapterHtml = chapter.map((p) => `<p>${p}</p>`).join('')

/** Texts the save indicator shows from now on, with page-clock times. */
async function watchIndicator(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvSeen: Array<{ text: string; at: number }> }
    w.__qvSeen = []
    const note = () => {
      const text = document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim() ?? ''
      const seen = w.__qvSeen
      if (seen.length === 0 || seen[seen.length - 1].text !== text) seen.push({ text, at: performance.now() })
    }
    note()
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
}

/** Waits for a save that starts after `watchIndicator` to end with "Saved". */
async function savedAgain(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const seen = (window as unknown as { __qvSeen: Array<{ text: string }> }).__qvSeen
    return seen.some((s) => s.text === 'Saving…') && seen[seen.length - 1].text === 'Saved'
  }, undefined, { timeout: 60_000 })
}

/** "Saving…" to "Saved" of the latest save in a list of seen indicator texts. */
function saveSpan(seen: Array<{ text: string | null; at: number }>): number | null {
  const saved = seen.map((s) => s.text).lastIndexOf('Saved')
  if (saved < 0) return null
  for (let i = saved - 1; i >= 0; i--) if (seen[i].text === 'Saving…') return seen[saved].at - seen[i].at
  return null
}

/** Types KEYS characters at the caret; per keystroke, keydown to the editor's transaction applied. */
async function typingCost(page: Page): Promise<{ cost: number[]; latency: number[] }> {
  // cost: from the keydown's dispatch (the first listener, on the window in the capture
  // phase); latency: from the event's own time stamp, which also counts waiting in the queue.
  await editorText(page).evaluate((el) => {
    const w = window as unknown as { __qvKeys: { cost: number[]; latency: number[] } }
    w.__qvKeys = { cost: [], latency: [] }
    let pending: { at: number; stamp: number } | null = null
    window.addEventListener('keydown', (e) => (pending = { at: performance.now(), stamp: e.timeStamp }), true)
    new MutationObserver(() => {
      if (pending === null) return
      const now = performance.now()
      w.__qvKeys.cost.push(now - pending.at)
      w.__qvKeys.latency.push(now - pending.stamp)
      pending = null
    }).observe(el, { subtree: true, childList: true, characterData: true })
  })
  const text = TYPED.repeat(Math.ceil(KEYS / TYPED.length)).slice(0, KEYS)
  await page.keyboard.type(text, { delay: 40 })
  const keys = await page.evaluate(() => (window as unknown as { __qvKeys: { cost: number[]; latency: number[] } }).__qvKeys)
  return keys
}

it('Chromium: typing cost per keystroke and one-paragraph save in a 400-paragraph chapter', async () => {
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    const route = await createStory(page)
    await caretAtEndOfBlock(page, 0)
    const small = await typingCost(page)
    await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 60_000 })
    await watchIndicator(page)
    await page.keyboard.press('Control+a')
    await page.keyboard.press('Delete')
    await pasteHtml(page, chapterHtml, chapter.join('\n\n'))
    await savedAgain(page)
    await page.reload()
    await booted(page)
    if ((await currentRoute(page)) !== route) throw new Error(`reloaded onto ${await currentRoute(page)}`)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, PARAGRAPHS, { timeout: 60_000 })

    // Typing.
    await caretAtEndOfBlock(page, PARAGRAPHS / 2)
    const big = await typingCost(page)
    lines.push(
      `typing in Chromium, ${KEYS} characters (one every 40 ms), keydown to transaction applied (goal p95 <= 8 ms):`,
      `  into a ${(PARAGRAPHS * WORDS).toLocaleString('en-US')}-word chapter (${PARAGRAPHS} paragraphs): cost median ${ms(median(big.cost))}, p95 ${ms(quantile(big.cost, 0.95))}, max ${ms(Math.max(...big.cost))}; latency median ${ms(median(big.latency))}, p95 ${ms(quantile(big.latency, 0.95))}`,
      `  into a one-paragraph chapter (same page, for scale):   cost median ${ms(median(small.cost))}, p95 ${ms(quantile(small.cost, 0.95))}, max ${ms(Math.max(...small.cost))}; latency median ${ms(median(small.latency))}, p95 ${ms(quantile(small.latency, 0.95))}`,
      `  (cost from the keydown's dispatch, latency from the event's time stamp, which also counts waiting in the queue; ${big.cost.length} and ${small.cost.length} keystrokes timed)`,
    )
    await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 60_000 })

    // Saves of one paragraph.
    const spans: number[] = []
    for (let i = 0; i < SAVES; i++) {
      await caretAtEndOfBlock(page, (i * 37) % PARAGRAPHS)
      await watchIndicator(page)
      await page.keyboard.type(` edit ${i}`, { delay: 10 })
      await savedAgain(page)
      const span = saveSpan(await page.evaluate(() => (window as unknown as { __qvSeen: Array<{ text: string; at: number }> }).__qvSeen))
      if (span !== null) spans.push(span)
    }
    lines.push(`save in Chromium, one paragraph of ${PARAGRAPHS}, debounce fired ("Saving…") to "Saved", ${spans.length} saves: median ${ms(median(spans))}, p95 ${ms(quantile(spans, 0.95))}`)
  } finally {
    await session.close()
    await server.close()
  }
})

/** One-paragraph saves through the story service alone, as bench/storage times them. */
async function serviceSaves(service: StoryService, saves: number, around?: (phase: 'before' | 'after') => void): Promise<number[]> {
  const story = await service.createStory({ title: 'Bench' })
  const chapterId = story.segment_order[0]
  const doc = await service.fetchChapterDoc(story.id, chapterId)
  const ids = chapter.map(() => crypto.randomUUID())
  const block = async (i: number, text: string) => ({
    blockId: ids[i],
    content: await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: ids[i] }, content: [{ type: 'text', text }] }), null),
    wordCount: WORDS,
  })
  const first = await service.saveChapterEdit(story.id, chapterId, { order: ids, changed: await Promise.all(chapter.map((p, i) => block(i, p))), baseManifestId: doc.manifestId, baseCounter: doc.counter })
  if (!first.ok) throw new Error('seeding conflicted')
  let counter = first.counter
  const times: number[] = []
  for (let i = 0; i < saves; i++) {
    const changed = [await block((i * 37) % PARAGRAPHS, `${chapter[(i * 37) % PARAGRAPHS]} edit ${i}`)]
    around?.('before')
    const t0 = performance.now()
    const result = await service.saveChapterEdit(story.id, chapterId, { order: ids, changed, baseManifestId: doc.manifestId, baseCounter: counter })
    times.push(performance.now() - t0)
    around?.('after')
    if (!result.ok) throw new Error('save conflicted')
    counter = result.counter
  }
  return times
}

it('story service alone, browser store: the same one-paragraph save (bench/storage\'s figure, 400 paragraphs)', async () => {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  const times = await serviceSaves(createStoryService(createBrowserFileStore(storage)), 40)
  lines.push(`save through the story service alone, browser store over memory (as bench/storage), one paragraph of ${PARAGRAPHS}, 40 saves: median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}`)
})

const probeExe = probeExecutable()
it.skipIf(!probeExe || !testDisplay())('story service alone, device store through the real host: the same save (bench/storage\'s figure, 400 paragraphs)', async () => {
  const host = await startProbeHost(probeExe!, testDisplay()!)
  try {
    let calls = 0
    vi.stubGlobal('window', { __QV_HOST__: { invoke: (cmd: string, args: Record<string, unknown>) => (calls++, host.bridge.invoke(cmd, args)) } })
    const counts: number[] = []
    const times = await serviceSaves(createStoryService(deviceFileStore), 10, (phase) => (phase === 'before' ? (calls = 0) : counts.push(calls)))
    lines.push(
      `save through the story service alone, device store through the real host (probe flavour, as bench/storage; each command also crosses its HTTP step server), one paragraph of ${PARAGRAPHS}, 10 saves:`,
      `  median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}; host commands per save ${median(counts)}`,
    )
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
  }
})

const exe = e2eExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('desktop: one-paragraph save in a 400-paragraph chapter', async () => {
  const app = await DesktopApp.create(exe!, display!)
  try {
    const story = await seedDeviceStory(app.appData, 'Save bench', chapter)
    await app.start()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${story.id}` })
    await app.close()
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${PARAGRAPHS})`, timeout_ms: 60_000 })
    const spans: number[] = []
    for (let i = 0; i < SAVES; i++) {
      await app.step('focusEnd', { selector: `.qv-prosemirror > :nth-child(${((i * 37) % PARAGRAPHS) + 1})` })
      await app.step('watch', { name: 'indicator', selector: '[data-testid="save-indicator"]' })
      await app.type(` edit ${i}`)
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Array<{ text: string | null; at: number }>>('watched', { name: 'indicator' })
        return s.some((x) => x.text === 'Saving…') && s[s.length - 1].text === 'Saved' ? s : undefined
      }, '"Saved" after an edit', 60_000)
      const span = saveSpan(seen)
      if (span !== null) spans.push(span)
    }
    lines.push(`save in the desktop application, one paragraph of ${PARAGRAPHS}, debounce fired ("Saving…") to "Saved", ${spans.length} saves: median ${ms(median(spans))}, p95 ${ms(quantile(spans, 0.95))}`)
    await app.close()
  } finally {
    await app.dispose()
  }
})
