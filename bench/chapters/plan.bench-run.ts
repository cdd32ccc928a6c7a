// Planning costs on a 60-chapter, 100,500-word novel (bench/chapters/novel.ts):
// - opening the plan view, from the click to every card showing its opening lines: after a
//   fresh load (nothing read yet) and again later (only the open chapter read again), in
//   Chromium and in the desktop application;
// - moving one chapter in the rail ("Move chapter up"): to the rail showing the new order and,
//   in Chromium, to the story file written (the browser store's record in IndexedDB);
// - the story service alone: the openings' first blocks in one read against one chapter
//   document per chapter, and reordering one chapter, over the browser store in memory and
//   the device store through the real host (probe flavour), with host commands counted.
import { afterAll, it, vi } from 'vitest'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, editorText } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { createBrowserFileStore, createStoryService, deviceFileStore, type KeyValueStorage, type StoryService } from '../../web/storage/index'
import { probeExecutable, startProbeHost } from '../../web/storage/testing/probe-host'
import { median, ms, quantile } from '../storage/figures'
import { CHAPTERS, PARAGRAPHS, WORDS, makeNovel, type Novel } from './novel'

const OPENS = Number(process.env.QV_BENCH_OPENS || 5)
const MOVES = Number(process.env.QV_BENCH_MOVES || 10)
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))
const figure = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))} (${v.length} runs)`
const ROWS = '[data-testid="rail-chapters"] .qv-chapter-rail__row'
const NOVEL = `${CHAPTERS} chapters, ${(CHAPTERS * PARAGRAPHS * WORDS).toLocaleString('en-US')} words`

let novel: Novel | null = null
const theNovel = async () => (novel ??= await makeNovel())

/** Click on the plan button to every card's opening read, timed in the page. */
async function openPlan(page: Page): Promise<number> {
  await page.evaluate((chapters) => {
    const w = window as unknown as { __qvPlan: Promise<number> }
    const button = document.querySelector('button[aria-label="Plan view"]') as HTMLButtonElement
    w.__qvPlan = new Promise<number>((resolve) => {
      const t0 = performance.now()
      const done = () =>
        document.querySelectorAll('.qv-plan-card').length === chapters && document.querySelector('.qv-plan-card__opening--reading') === null
      const observer = new MutationObserver(() => {
        if (!done()) return
        observer.disconnect()
        resolve(performance.now() - t0)
      })
      observer.observe(document.body, { subtree: true, childList: true, characterData: true })
      button.click()
    })
  }, CHAPTERS)
  return page.evaluate(() => (window as unknown as { __qvPlan: Promise<number> }).__qvPlan)
}

async function closePlan(page: Page): Promise<void> {
  await page.locator('button[aria-label="Plan view"]').click()
  await editorText(page).waitFor()
}

/** "Move chapter up" on row `row` (1-based): to the rail re-ordered, and to the story image written. */
async function moveUp(page: Page, row: number, storyId: string): Promise<{ shown: number; stored: number }> {
  return page.evaluate(
    ({ row, key, rows }) =>
      new Promise<{ shown: number; stored: number }>((resolve) => {
        const list = document.querySelectorAll(rows)
        const before = list[row - 2].querySelector('.v-list-item-title')!.textContent
        const proto = IDBObjectStore.prototype
        const put = proto.put
        let shown = -1
        const t0 = performance.now()
        proto.put = function (this: IDBObjectStore, value: unknown, k?: IDBValidKey) {
          const req = put.call(this, value, k)
          if (this.name !== 'files' || k !== key) return req
          proto.put = put
          this.transaction.addEventListener('complete', () => {
            const stored = performance.now() - t0
            const wait = () => (shown >= 0 ? resolve({ shown, stored }) : setTimeout(wait, 5))
            wait()
          })
          return req
        }
        const observer = new MutationObserver(() => {
          if (document.querySelectorAll(rows)[row - 2].querySelector('.v-list-item-title')!.textContent === before) return
          observer.disconnect()
          shown = performance.now() - t0
        })
        observer.observe(document.querySelector('[data-testid="rail-chapters"]')!, { subtree: true, childList: true, characterData: true })
        ;(list[row - 1].querySelector('button[aria-label="Move chapter up"]') as HTMLButtonElement).click()
      }),
    { row, key: storyId, rows: ROWS },
  )
}

it('Chromium: plan view and one chapter moved', async () => {
  const book = await theNovel()
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    await session.context.addInitScript(
      ({ id, image }) => {
        if (localStorage.getItem(`qv-vorls:${id}`) !== null) return
        localStorage.setItem(`qv-vorls:${id}`, image)
        localStorage.setItem('qv-vorls:index', JSON.stringify([id]))
      },
      { id: book.id, image: book.image },
    )
    await page.goto(`/#/stories/${book.id}`)
    await booted(page)
    await editorText(page).waitFor({ timeout: 60_000 })
    const cold: number[] = []
    const warm: number[] = []
    for (let i = 0; i < OPENS; i++) {
      await page.reload()
      await booted(page)
      await editorText(page).waitFor({ timeout: 60_000 })
      cold.push(await openPlan(page))
      await closePlan(page)
      warm.push(await openPlan(page))
      await closePlan(page)
    }
    lines.push(
      `plan view in Chromium, ${NOVEL}, click to every opening shown (goal <= 400 ms):`,
      `  first opening after a load: ${figure(cold)}`,
      `  opened again:               ${figure(warm)}`,
    )
    const shown: number[] = []
    const stored: number[] = []
    for (let i = 0; i < MOVES; i++) {
      const t = await moveUp(page, 30 + (i % 2), book.id)
      shown.push(t.shown)
      stored.push(t.stored)
    }
    lines.push(
      `one chapter moved in Chromium ("Move chapter up", ${CHAPTERS} chapters; goal <= 80 ms):`,
      `  to the rail re-ordered:   ${figure(shown)}`,
      `  to the story file stored: ${figure(stored)} (the browser store writes the whole ${(book.bytes.length / 1e6).toFixed(1)} MB file)`,
    )
  } finally {
    await session.close()
    await server.close()
  }
})

/** The two service figures: openings (one read against a document per chapter) and one reorder. */
async function serviceFigures(service: StoryService, storyId: string, chapterIds: string[], count?: () => number) {
  const firstBlocks: number[] = []
  const perChapter: number[] = []
  const reorder: number[] = []
  const commands: number[] = []
  const order = [...chapterIds]
  for (let i = 0; i < 5; i++) {
    let t0 = performance.now()
    await service.fetchFirstBlocks(storyId)
    firstBlocks.push(performance.now() - t0)
    t0 = performance.now()
    for (const id of chapterIds) await service.fetchChapterDoc(storyId, id)
    perChapter.push(performance.now() - t0)
  }
  for (let i = 0; i < MOVES; i++) {
    const [moved] = order.splice(30, 1)
    order.splice(29 - (i % 2) * 10, 0, moved)
    const before = count?.() ?? 0
    const t0 = performance.now()
    await service.reorderSegments(storyId, order)
    reorder.push(performance.now() - t0)
    commands.push((count?.() ?? 0) - before)
  }
  return { firstBlocks, perChapter, reorder, commands }
}

it('story service alone, browser store over memory', async () => {
  const book = await theNovel()
  const map = new Map<string, string>([[`qv-vorls:${book.id}`, book.image], ['qv-vorls:index', JSON.stringify([book.id])]])
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  const service = createStoryService(createBrowserFileStore(storage))
  await service.fetchStory(book.id)
  const f = await serviceFigures(service, book.id, book.chapterIds)
  lines.push(
    `story service alone, browser store over memory, ${NOVEL}:`,
    `  first blocks of every chapter in one read: ${figure(f.firstBlocks)}; a chapter document per chapter: ${figure(f.perChapter)} (${(median(f.perChapter) / median(f.firstBlocks)).toFixed(1)}x)`,
    `  reorderSegments, one chapter moved: ${figure(f.reorder)}`,
  )
})

const probeExe = probeExecutable()
it.skipIf(!probeExe || !testDisplay())('story service alone, device store through the real host', async () => {
  const book = await theNovel()
  const host = await startProbeHost(probeExe!, testDisplay()!)
  try {
    let calls = 0
    vi.stubGlobal('window', { __QV_HOST__: { invoke: (cmd: string, args: Record<string, unknown>) => (calls++, host.bridge.invoke(cmd, args)) } })
    mkdirSync(join(host.appData, 'vorls'), { recursive: true })
    writeFileSync(join(host.appData, 'vorls', `${book.id}.vorl`), book.bytes)
    const service = createStoryService(deviceFileStore)
    await service.fetchStory(book.id)
    const f = await serviceFigures(service, book.id, book.chapterIds, () => calls)
    lines.push(
      `story service alone, device store through the real host (probe flavour; each command also crosses its HTTP step server), ${NOVEL}:`,
      `  first blocks of every chapter in one read: ${figure(f.firstBlocks)}; a chapter document per chapter: ${figure(f.perChapter)} (${(median(f.perChapter) / median(f.firstBlocks)).toFixed(1)}x)`,
      `  reorderSegments, one chapter moved: ${figure(f.reorder)}; host commands per reorder ${median(f.commands)}`,
    )
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
  }
})

const exe = e2eExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('desktop: plan view and one chapter moved', async () => {
  const book = await theNovel()
  const app = await DesktopApp.create(exe!, display!)
  try {
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(join(app.appData, 'vorls', `${book.id}.vorl`), book.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${book.id}` })
    await app.close()
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: '.qv-prosemirror', timeout_ms: 60_000 })

    // From the watch (set right before the click step) to the last opening shown.
    const openPlanDesktop = async (): Promise<number> => {
      await app.step('watch', { name: 'plan', selector: '[data-testid="plan-view"]' })
      await app.step('click', { selector: 'button[aria-label="Plan view"]' })
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Array<{ text: string | null; at: number }>>('watched', { name: 'plan' })
        const last = s[s.length - 1]
        return last.text !== null && !last.text.includes('Reading opening lines…') && (await app.step<{ count: number }>('query', { selector: '.qv-plan-card' })).count === CHAPTERS ? s : undefined
      }, 'every opening shown', 60_000)
      await app.step('watched', { name: 'plan', stop: true })
      return seen[seen.length - 1].at - seen[0].at
    }
    const closePlanDesktop = async () => {
      await app.step('click', { selector: 'button[aria-label="Plan view"]' })
      await app.step('waitFor', { selector: '.qv-prosemirror', timeout_ms: 30_000 })
    }
    const cold: number[] = []
    const warm: number[] = []
    for (let i = 0; i < OPENS; i++) {
      // A fresh start for each first opening: nothing read yet.
      if (i > 0) {
        await app.close()
        await app.start()
        await app.waitHandedOver()
        await app.step('waitFor', { selector: '.qv-prosemirror', timeout_ms: 60_000 })
      }
      cold.push(await openPlanDesktop())
      await closePlanDesktop()
      warm.push(await openPlanDesktop())
      await closePlanDesktop()
    }
    lines.push(
      `plan view in the desktop application, ${NOVEL}, click step to every opening shown (goal <= 400 ms; includes one driver step, see below):`,
      `  first opening after a start: ${figure(cold)}`,
      `  opened again:                ${figure(warm)}`,
    )
    const shown: number[] = []
    for (let i = 0; i < MOVES; i++) {
      const row = 30 + (i % 2)
      await app.step('watch', { name: 'rail', selector: '[data-testid="rail-chapters"]' })
      await app.step('click', { selector: `${ROWS}:nth-child(${row}) button[aria-label="Move chapter up"]` })
      const seen = await DesktopApp.eventually(async () => {
        const s = await app.step<Array<{ text: string | null; at: number }>>('watched', { name: 'rail' })
        return s.length > 1 ? s : undefined
      }, 'the rail re-ordered', 20_000)
      await app.step('watched', { name: 'rail', stop: true })
      shown.push(seen[1].at - seen[0].at)
      // Let the store answer before the next move.
      await new Promise((r) => setTimeout(r, 300))
    }
    // What the driver step itself adds: from a watch to the next step running in the page.
    const stepCost: number[] = []
    for (let i = 0; i < MOVES; i++) {
      const first = await app.step<{ at: number }>('watch', { name: 'idle', selector: '[data-testid="rail-chapters"]' })
      const t = await app.step<{ timeOrigin: number; now: number }>('timeline')
      await app.step('watched', { name: 'idle', stop: true })
      stepCost.push(t.now - t.timeOrigin - first.at)
    }
    lines.push(
      `one chapter moved in the desktop application ("Move chapter up"), click step to the rail re-ordered (goal <= 80 ms): ${figure(shown)}`,
      `  of which the driver step itself (watch to the next step running in the page): ${figure(stepCost)}`,
    )
    await app.close()
  } finally {
    await app.dispose()
  }
})
