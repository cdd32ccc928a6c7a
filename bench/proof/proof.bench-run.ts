// Proofreading costs in the real interface:
// - typing in Chromium, per keystroke (keydown to the editor's transaction applied, as
//   bench/editor times it), 150 characters at a time into a 10,000-word chapter of 400
//   paragraphs, alternating proof mode off ("Shelved") and on ("Editing"), three rounds each;
// - "Mark all proofread" on that chapter (400 paragraphs not proofread), from "Saving…" to
//   "Saved" and to the bar's count reading 400 / 400, and "Reset" back, in Chromium and in
//   the desktop application;
// - the story service alone marking 400 blocks: one transaction (recordPasses) against one
//   call per block (recordPass), browser store over memory and device store through the
//   real host (probe flavour).
import { afterAll, it, vi } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, createStory, currentRoute, editorText, pasteHtml, saveIndicator } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { alteredFile, prose, storyFile } from '../../e2e/support/seed'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { wrapContent } from '../../web/story-db/index'
import { createBrowserFileStore, createStoryService, deviceFileStore, sealContent, type KeyValueStorage, type StoryService } from '../../web/storage/index'
import { probeExecutable, startProbeHost } from '../../web/storage/testing/probe-host'
import { median, ms, quantile } from '../storage/figures'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const PARAGRAPHS = 400
const WORDS = 25
const KEYS = 150
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS || 3)
const MARKS = Number(process.env.QV_BENCH_MARKS || 5)
const TYPED = 'and the lamps went out one by one along the quay while she waited for the ferry '
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

const chapter = prose(PARAGRAPHS, WORDS)
const chapterHtml = chapter.map((p) => `<p>${p}</p>`).join('')
const figure = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))}`

/** Types KEYS characters at the caret; per keystroke, keydown to the editor's transaction applied. */
async function typingCost(page: Page): Promise<number[]> {
  await editorText(page).evaluate((el) => {
    const w = window as unknown as { __qvKeys: number[]; __qvObserver?: MutationObserver }
    w.__qvKeys = []
    w.__qvObserver?.disconnect()
    let pending: number | null = null
    window.addEventListener('keydown', () => (pending = performance.now()), true)
    w.__qvObserver = new MutationObserver(() => {
      if (pending === null) return
      w.__qvKeys.push(performance.now() - pending)
      pending = null
    })
    w.__qvObserver.observe(el, { subtree: true, childList: true, characterData: true })
  })
  const text = TYPED.repeat(Math.ceil(KEYS / TYPED.length)).slice(0, KEYS)
  await page.keyboard.type(text, { delay: 40 })
  return page.evaluate(() => (window as unknown as { __qvKeys: number[] }).__qvKeys)
}

async function chooseStatus(page: Page, label: string): Promise<void> {
  await page.getByRole('button', { name: 'Status' }).click()
  await page.getByRole('list', { name: 'Story status' }).getByText(label, { exact: true }).click()
  await page.getByRole('list', { name: 'Story status' }).waitFor({ state: 'hidden' })
}

/** Runs `click` and answers the times from the click to "Saving…"→"Saved" and to the bar's count reading `count`. */
async function timedProofOp(page: Page, click: () => Promise<void>, count: string): Promise<{ save: number; shown: number }> {
  await page.evaluate((want) => {
    const w = window as unknown as { __qvOp: { start: number; saving?: number; saved?: number; shown?: number }; __qvOff?: () => void }
    w.__qvOff?.()
    w.__qvOp = { start: 0 }
    const note = () => {
      const op = w.__qvOp
      const text = document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim()
      if (text === 'Saving…' && op.saving === undefined) op.saving = performance.now()
      if (text === 'Saved' && op.saving !== undefined && op.saved === undefined) op.saved = performance.now()
      const bar = document.querySelector('[data-testid="proof-bar-count"]')?.textContent?.replace(/\s+/g, '')
      if (bar === want && op.shown === undefined) op.shown = performance.now()
    }
    const observer = new MutationObserver(note)
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    const onClick = () => (w.__qvOp.start ||= performance.now())
    window.addEventListener('click', onClick, true)
    w.__qvOff = () => {
      observer.disconnect()
      window.removeEventListener('click', onClick, true)
    }
  }, count)
  await click()
  await page.waitForFunction(() => {
    const op = (window as unknown as { __qvOp: { saved?: number; shown?: number } }).__qvOp
    return op.saved !== undefined && op.shown !== undefined
  }, undefined, { timeout: 60_000 })
  return page.evaluate(() => {
    const op = (window as unknown as { __qvOp: { start: number; saving: number; saved: number; shown: number } }).__qvOp
    return { save: op.saved - op.saving, shown: op.shown - op.start }
  })
}

it('Chromium: typing with proof mode off and on, and "Mark all proofread" on 400 paragraphs', async () => {
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    const route = await createStory(page)
    await editorText(page).click()
    await pasteHtml(page, chapterHtml, chapter.join('\n\n'))
    await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 60_000 })
    await page.evaluate(() => localStorage.setItem('qv-proof-legend-seen', '1'))
    await page.reload()
    await booted(page)
    if ((await currentRoute(page)) !== route) throw new Error(`reloaded onto ${await currentRoute(page)}`)
    await page.waitForFunction((n) => (document.querySelector('.qv-prosemirror')?.children.length ?? 0) >= n, PARAGRAPHS, { timeout: 60_000 })

    const off: number[] = []
    const on: number[] = []
    for (let round = 0; round < ROUNDS; round++) {
      for (const [label, into] of [['Shelved', off], ['Editing', on]] as const) {
        await chooseStatus(page, label)
        await caretAtEndOfBlock(page, 150 + round * 20 + (label === 'Editing' ? 10 : 0))
        into.push(...(await typingCost(page)))
        await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 60_000 })
      }
    }
    lines.push(
      `typing in Chromium, ${PARAGRAPHS}-paragraph chapter (${(PARAGRAPHS * WORDS).toLocaleString('en-US')} words), keydown to transaction applied, ${ROUNDS} rounds of ${KEYS} characters each way (goal: on <= 1.5 x off):`,
      `  proof mode off: ${figure(off)} (${off.length} keystrokes)`,
      `  proof mode on:  ${figure(on)} (${on.length} keystrokes)`,
      `  on / off: median ${(median(on) / median(off)).toFixed(2)} x, p95 ${(quantile(on, 0.95) / quantile(off, 0.95)).toFixed(2)} x`,
    )

    const bar = page.getByRole('navigation', { name: 'Proofreading' })
    const marks: { save: number; shown: number }[] = []
    const resets: { save: number; shown: number }[] = []
    for (let i = 0; i < MARKS; i++) {
      marks.push(await timedProofOp(page, () => bar.getByRole('button', { name: 'Mark all proofread' }).click(), `${PARAGRAPHS}/${PARAGRAPHS}`))
      await bar.getByRole('button', { name: 'Reset proofreading' }).click()
      const ask = page.getByRole('dialog').filter({ hasText: 'Read this chapter again?' })
      resets.push(await timedProofOp(page, () => ask.getByRole('button', { name: 'Reset' }).click(), `0/${PARAGRAPHS}`))
      await ask.waitFor({ state: 'hidden' })
    }
    lines.push(
      `"Mark all proofread" in Chromium, ${PARAGRAPHS} paragraphs, ${MARKS} times: "Saving…" to "Saved" ${figure(marks.map((m) => m.save))}; click to the bar's ${PARAGRAPHS} / ${PARAGRAPHS} ${figure(marks.map((m) => m.shown))}`,
      `"Reset" in Chromium, the same: "Saving…" to "Saved" ${figure(resets.map((m) => m.save))}; click to 0 / ${PARAGRAPHS} ${figure(resets.map((m) => m.shown))}`,
    )
  } finally {
    await session.close()
    await server.close()
  }
})

/** A story of PARAGRAPHS blocks through the service, and its chapter and block ids. */
async function seeded(service: StoryService) {
  const story = await service.createStory({ title: 'Bench' })
  const chapterId = story.segment_order[0]
  const doc = await service.fetchChapterDoc(story.id, chapterId)
  const ids = chapter.map(() => crypto.randomUUID())
  const changed = await Promise.all(
    chapter.map(async (text, i) => ({
      blockId: ids[i],
      content: await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: ids[i] }, content: [{ type: 'text', text }] }), null),
      wordCount: WORDS,
    })),
  )
  const first = await service.saveChapterEdit(story.id, chapterId, { order: ids, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
  if (!first.ok) throw new Error('seeding conflicted')
  await service.saveStoryMeta(story.id, { status: 'proofreading' })
  return { storyId: story.id, chapterId, ids }
}

const SINGLES = 40

/**
 * Marks every block `times` times in one transaction each; then SINGLES blocks with one call
 * each (a whole chapter that way would take minutes in the browser store), per call.
 */
async function serviceMarks(service: StoryService, times: number) {
  const { storyId, chapterId, ids } = await seeded(service)
  const batch: number[] = []
  for (let i = 0; i < times; i++) {
    const t0 = performance.now()
    await service.recordPasses(storyId, chapterId, ids)
    batch.push(performance.now() - t0)
    await service.removePasses(storyId, chapterId, ids)
  }
  const single: number[] = []
  for (const id of ids.slice(0, SINGLES)) {
    const t0 = performance.now()
    await service.recordPass(storyId, chapterId, id)
    single.push(performance.now() - t0)
  }
  return { batch, single }
}

const perBlock = (single: number[]) =>
  `one call per block ${figure(single)} per call (${SINGLES} calls), about ${ms(median(single) * PARAGRAPHS)} for ${PARAGRAPHS}`

it('story service alone, browser store: marking 400 blocks in one transaction and one call per block', async () => {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  const { batch, single } = await serviceMarks(createStoryService(createBrowserFileStore(storage)), 5)
  lines.push(`marking ${PARAGRAPHS} blocks through the story service, browser store over memory, 5 times: one transaction ${figure(batch)}; ${perBlock(single)}`)
})

const probeExe = probeExecutable()
it.skipIf(!probeExe || !testDisplay())('story service alone, device store through the real host: the same', async () => {
  const host = await startProbeHost(probeExe!, testDisplay()!)
  try {
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    const { batch, single } = await serviceMarks(createStoryService(deviceFileStore), 3)
    lines.push(
      `marking ${PARAGRAPHS} blocks through the story service, device store through the real host (probe flavour; each command also crosses its HTTP step server), 3 times: one transaction ${figure(batch)}; ${perBlock(single)}`,
    )
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
  }
})

const exe = e2eExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('desktop: "Mark all proofread" and "Reset" on 400 paragraphs', async () => {
  const app = await DesktopApp.create(exe!, display!)
  try {
    const story = await storyFile('Mark bench', chapter)
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(join(app.appData, 'vorls', `${story.id}.vorl`), await alteredFile(story.bytes, "UPDATE story SET phase = 'proofreading'"))
    await app.start()
    await app.waitHandedOver() // "main" shown: closing it ends the app
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${story.id}` })
    await app.step('storage', { key: 'qv-proof-legend-seen', set: '1' })
    await app.close()
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${PARAGRAPHS})`, timeout_ms: 60_000 })
    const spans = async (count: string) => {
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Array<{ text: string | null; at: number }>>('watched', { name: 'indicator' })
        return s.some((x) => x.text === 'Saving…') && s[s.length - 1].text === 'Saved' ? s : undefined
      }, '"Saved"', 60_000)
      const bar = await DesktopApp.eventually(async () => {
        const s = await app.step<Array<{ text: string | null; at: number }>>('watched', { name: 'bar' })
        return s.find((x) => x.text?.replace(/\s+/g, '') === count)
      }, `the bar at ${count}`, 60_000)
      const saving = seen.find((x) => x.text === 'Saving…')!.at
      const saved = seen[seen.length - 1].at
      return { save: saved - saving, shown: bar.at - saving }
    }
    const marks: { save: number; shown: number }[] = []
    const resets: { save: number; shown: number }[] = []
    for (let i = 0; i < MARKS; i++) {
      await app.step('watch', { name: 'indicator', selector: '[data-testid="save-indicator"]' })
      await app.step('watch', { name: 'bar', selector: '[data-testid="proof-bar-count"]' })
      await app.step('click', { selector: 'button[aria-label="Mark all proofread"]' })
      marks.push(await spans(`${PARAGRAPHS}/${PARAGRAPHS}`))
      await app.step('click', { selector: 'button[aria-label="Reset proofreading"]' })
      await app.step('waitFor', { selector: '.v-overlay-container button', text: 'Reset', exact: true })
      await app.step('watch', { name: 'indicator', selector: '[data-testid="save-indicator"]' })
      await app.step('watch', { name: 'bar', selector: '[data-testid="proof-bar-count"]' })
      await app.step('click', { selector: '.v-overlay-container button', text: 'Reset', exact: true })
      resets.push(await spans(`0/${PARAGRAPHS}`))
      await app.step('waitFor', { selector: '.v-overlay-container button', text: 'Reset', exact: true, gone: true })
    }
    lines.push(
      `"Mark all proofread" in the desktop application, ${PARAGRAPHS} paragraphs, ${MARKS} times (goal <= 200 ms): "Saving…" to "Saved" ${figure(marks.map((m) => m.save))}; "Saving…" to the bar's ${PARAGRAPHS} / ${PARAGRAPHS} ${figure(marks.map((m) => m.shown))}`,
      `"Reset" in the desktop application, the same: "Saving…" to "Saved" ${figure(resets.map((m) => m.save))}; to 0 / ${PARAGRAPHS} ${figure(resets.map((m) => m.shown))}`,
    )
    await app.close()
  } finally {
    await app.dispose()
  }
})
