// One-paragraph save of an account story with a 400-paragraph chapter (10,000 words), on
// loopback against the local web API:
// - from the editor in Chromium: the debounce firing ("Saving…" shown) to "Saved", which
//   the account saver shows only once the web API has confirmed the upload;
// - beside it bench/sync's figure, measured the same way here: the pack engine's edit of
//   one paragraph to the confirmed upload, without the editor.
import { afterAll, beforeAll, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, saveIndicator } from '../../e2e/support/app'
import { fill, nodeWriter, serveAccountWeb, type AccountWeb, type NodeWriter } from '../../e2e/support/account-web'
import { prose } from '../../e2e/support/seed'
import { createPackEngine, openMemoryPackDb, packWordCount, wrapContent } from '../../web/story-db/index'
import { sealContent } from '../../web/storage/index'
import { median, ms, quantile } from '../storage/figures'

const PARAGRAPHS = 400
const WORDS = 25
const SAVES = Number(process.env.QV_BENCH_SAVES || 12)
const ENGINE_SAVES = 40
const EMAIL = `bench-${Date.now()}@example.org`
const PASSWORD = 'benchmark secret'
const chapter = prose(PARAGRAPHS, WORDS)
const lines: string[] = []

let web: AccountWeb
let writer: NodeWriter

beforeAll(async () => {
  web = await serveAccountWeb()
  const answer = await fetch(`${web.services.apiBase}/api/signup`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: EMAIL, password: PASSWORD, display_name: 'Bench' }),
  })
  expect(answer.status).toBe(200)
  writer = await nodeWriter(web.services, EMAIL, PASSWORD)
})
afterAll(async () => {
  console.log(lines.join('\n'))
  await writer?.close()
  await web?.close()
})

const block = (id: string, text: string) =>
  sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

/** An account story whose first chapter holds the 400 paragraphs; answers the story, chapter, engine and base. */
async function seededStory(title: string) {
  const story = await writer.stories.createStory(writer.uid, title)
  const segmentId = story.segment_order[0]
  const engine = createPackEngine({ openDb: openMemoryPackDb })
  await engine.loadStoryPack(null)
  await engine.setPhase('drafting')
  const first = await writer.stories.fetchChapterPack(writer.uid, story.id, segmentId)
  await engine.loadChapter(segmentId, first.pack)
  const ids = chapter.map(() => crypto.randomUUID())
  const changed = await Promise.all(chapter.map(async (p, i) => ({ blockId: ids[i], content: await block(ids[i], p), wordCount: WORDS })))
  const edit = await engine.applyEdit(segmentId, { order: ids, changed, baseManifestId: first.manifestId, baseCounter: first.counter })
  const up = await writer.stories.saveChapterPack(writer.uid, story.id, segmentId, {
    pack: edit.pack!,
    base: { manifestId: first.manifestId, counter: first.counter },
    word_count: packWordCount(edit.pack!),
  })
  if (!up.ok) throw new Error('seeding the chapter conflicted')
  return { story, segmentId, engine, ids, base: { manifestId: up.manifestId, counter: up.counter } }
}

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

function saveSpan(seen: Array<{ text: string; at: number }>): number | null {
  const saved = seen.map((s) => s.text).lastIndexOf('Saved')
  if (saved < 0) return null
  for (let i = saved - 1; i >= 0; i--) if (seen[i].text === 'Saving…') return seen[saved].at - seen[i].at
  return null
}

it('from the editor in Chromium: debounce fired to "Saved" for one paragraph of 400', async () => {
  const { story } = await seededStory('Account save bench')
  const session = await openSession(web.url)
  try {
    const { page } = session
    await session.context.addInitScript(() => localStorage.setItem('qv-draft-cache', '1'))
    await page.goto('/#/login')
    await booted(page)
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories/, { timeout: 20_000 })
    await page.goto(`/?bench=1#/stories/${story.id}`)
    await booted(page)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, PARAGRAPHS, { timeout: 60_000 })
    const spans: number[] = []
    for (let i = 0; i < SAVES; i++) {
      await caretAtEndOfBlock(page, (i * 37) % PARAGRAPHS)
      await watchIndicator(page)
      await page.keyboard.type(` edit ${i}`, { delay: 10 })
      await page.waitForFunction(() => {
        const seen = (window as unknown as { __qvSeen: Array<{ text: string }> }).__qvSeen
        return seen.some((s) => s.text === 'Saving…') && seen[seen.length - 1].text === 'Saved'
      }, undefined, { timeout: 60_000 })
      const span = saveSpan(await page.evaluate(() => (window as unknown as { __qvSeen: Array<{ text: string; at: number }> }).__qvSeen))
      if (span !== null) spans.push(span)
    }
    await saveIndicator(page).getByText('Saved').waitFor()
    lines.push(
      `account save from the editor in Chromium, one paragraph of ${PARAGRAPHS} (${(PARAGRAPHS * WORDS).toLocaleString('en-US')} words), debounce fired ("Saving…") to "Saved" (upload confirmed), ${spans.length} saves: median ${ms(median(spans))}, p95 ${ms(quantile(spans, 0.95))}`,
    )
  } finally {
    await session.close()
  }
})

it("beside it, bench/sync's figure: the pack engine's edit to the confirmed upload, no editor", async () => {
  const { story, segmentId, engine, ids, base: seeded } = await seededStory('Engine save bench')
  let base = seeded
  const times: number[] = []
  for (let n = 0; n < ENGINE_SAVES; n++) {
    const i = (n * 37) % PARAGRAPHS
    const content = await block(ids[i], `${chapter[i]} edit ${n}`)
    const t0 = performance.now()
    const edit = await engine.applyEdit(segmentId, { order: ids, changed: [{ blockId: ids[i], content, wordCount: WORDS }], baseManifestId: base.manifestId, baseCounter: base.counter })
    const up = await writer.stories.saveChapterPack(writer.uid, story.id, segmentId, { pack: edit.pack!, base, word_count: packWordCount(edit.pack!) })
    times.push(performance.now() - t0)
    if (!up.ok) throw new Error('save conflicted')
    base = { manifestId: up.manifestId, counter: up.counter }
  }
  await engine.close()
  lines.push(
    `account save without the editor (as bench/sync), pack engine edit to confirmed upload, one paragraph of ${PARAGRAPHS}, drafting, ${ENGINE_SAVES} saves: median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}`,
  )
})
