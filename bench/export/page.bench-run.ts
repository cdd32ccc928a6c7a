// Markdown export of the 100,000-word story where the writer sees it, beside the same
// builder (buildMarkdown) run in Node on the same chapters, alternated. In Chromium (the
// browser build, a guest's story imported from its bundle): from the click on the export
// dialog's Markdown row to the file offered (the download link clicked), by the page's own
// clock. In the desktop application (the story as a device story file): from the row's
// click to the file ready (the export's own measure in the page), and to the host's save
// dialog shown (polled through X every few ms), then cancelled.
// Prints medians, the ratio and the load.
import { afterAll, it } from 'vitest'
import { cpus, loadavg, tmpdir } from 'node:os'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { editorText, openRoute } from '../../e2e/support/app'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { unwrapContent, type DocNode } from '../../web/story-db/index'
import { base64ToBytes, createBrowserFileStore, createStoryService, openStoredContent, type KeyValueStorage } from '../../web/storage/index'
import { buildMarkdown } from '../../web/io/export/markdown'
import { exportChaptersOf } from '../../web/io/export/hand-off'
import { buildWordBundle } from '../../web/io/import/word-bundle'
import { median } from '../storage/figures'
import { novel } from './novel'

const ROUNDS = Number(process.env.QV_BENCH_EXPORT_ROUNDS || 9)
const RUNS = Number(process.env.QV_BENCH_RUNS || 3)
const lines: string[] = []
const exe = e2eExecutable()
const display = testDisplay()
afterAll(() => console.log(lines.join('\n')))
const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores`

/** Page-clock times of the next Markdown row click and of the next download link clicked. */
async function watchExport(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvExport: { chosen?: number; offered?: number; size?: number }; __qvWatching?: boolean }
    w.__qvExport = {}
    if (w.__qvWatching) return
    w.__qvWatching = true
    document.addEventListener(
      'click',
      (e) => {
        if ((e.target as Element).closest?.('[data-test="export-markdown"]')) w.__qvExport.chosen = performance.now()
      },
      true,
    )
    const click = HTMLAnchorElement.prototype.click
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      if (this.download) w.__qvExport.offered = performance.now()
      return click.call(this)
    }
  })
}

async function pageExport(page: Page, dir: string): Promise<{ ms: number; text: string }> {
  await watchExport(page)
  const download = page.waitForEvent('download')
  await page.getByRole('button', { name: 'Export' }).click()
  await page.locator('[data-test="export-markdown"]').click()
  const file = await download
  const path = join(dir, 'export.md')
  await file.saveAs(path)
  const t = await page.evaluate(() => (window as unknown as { __qvExport: { chosen: number; offered: number } }).__qvExport)
  return { ms: t.offered - t.chosen, text: readFileSync(path, 'utf8') }
}

type Bundle = Awaited<ReturnType<typeof buildWordBundle>>

async function benchChapters(bundle: Bundle) {
  return exportChaptersOf(bundle, {
    meta: { title: 'Bench', totalWords: 0, bookMeta: {}, contact: null },
    openRevision: async (c) => unwrapContent(await openStoredContent(c, null)) as DocNode,
  })
}

function nodeBuilder(chapters: Awaited<ReturnType<typeof benchChapters>>) {
  return async () => {
    const t0 = performance.now()
    const text = await (await buildMarkdown(chapters)).text()
    return { ms: performance.now() - t0, text }
  }
}

/** The bundle imported as a story file through the story service (sql.js), as the desktop keeps it. */
async function storyFileOf(bundle: Bundle): Promise<{ id: string; bytes: Uint8Array }> {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => void map.set(k, v),
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
  const story = await createStoryService(createBrowserFileStore(storage)).importPortableStory(bundle)
  const image = map.get(`qv-vorls:${story.id}`)
  if (!image) throw new Error('the story service kept no image of the story')
  return { id: story.id, bytes: base64ToBytes(image) }
}

async function rounds(label: string, inPageLabel: string, nodeBuild: () => Promise<{ ms: number }>, pageExport: () => Promise<number>, ratios: number[], only?: number) {
  for (let run = only ?? 1; run <= (only ?? RUNS); run++) {
    const before = load()
    const inPage: number[] = []
    const inNode: number[] = []
    for (let round = 0; round < ROUNDS; round++) {
      if (round % 2 === 0) inNode.push((await nodeBuild()).ms)
      inPage.push(await pageExport())
      if (round % 2 === 1) inNode.push((await nodeBuild()).ms)
    }
    const ratio = median(inPage) / median(inNode)
    ratios.push(ratio)
    lines.push(
      `${label} run ${run}/${RUNS}, Markdown export of 50 chapters (100,000 words), ${ROUNDS} alternated rounds (${before}, after: ${load()}):`,
      `  ${inPageLabel}: median ${median(inPage).toFixed(1)} ms (${inPage.map((v) => v.toFixed(0)).join(', ')})`,
      `  Node, buildMarkdown of the same chapters: median ${median(inNode).toFixed(1)} ms; ratio ${ratio.toFixed(2)}x (goal <= 3x)`,
    )
  }
  if (only === undefined) lines.push(`${label} ratios of the ${RUNS} runs: ${ratios.map((r) => r.toFixed(2)).join(', ')}`)
}

it.skipIf(!exe || !display)('desktop: Markdown export of the 100,000-word story against its builder in Node', async () => {
  const bundle = await buildWordBundle('Bench', novel(), 1_000)
  const nodeBuild = nodeBuilder(await benchChapters(bundle))
  const file = await storyFileOf(bundle)
  const app = await DesktopApp.create(exe!, display!)
  try {
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(join(app.appData, 'vorls', `${file.id}.vorl`), file.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(120_000)
    await app.step('navigate', { hash: `#/stories/${file.id}` })
    await app.step('waitFor', { selector: '.qv-prosemirror[contenteditable="true"] > :nth-child(200)', timeout_ms: 120_000 })
    const chooser = async () => {
      try {
        const ids = await app.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Save file$'])
        return ids.split('\n').filter(Boolean)[0]
      } catch {
        return undefined
      }
    }
    const desktopExport = async () => {
      await app.step('click', { selector: 'button[aria-label="Export"]' })
      await app.step('waitFor', { selector: '[data-test="export-markdown"]', timeout_ms: 20_000 })
      const t0 = Date.now()
      await app.step('click', { selector: '[data-test="export-markdown"]' })
      let id: string | undefined
      while (!(id = await chooser())) {
        if (Date.now() - t0 > 60_000) throw new Error('no save dialog')
      }
      const shown = Date.now() - t0
      const measures = await app.step<Array<{ duration: number }>>('marks', { type: 'measure', prefix: 'qv-format-export-ready' })
      dialogShown.push(shown)
      await app.x('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'Escape'])
      await DesktopApp.eventually(async () => (await chooser()) === undefined, 'the save dialog closed', 20_000)
      await app.step('waitFor', { selector: 'button[aria-label="Export"]:not(.v-btn--loading)', timeout_ms: 20_000 })
      await app.step('waitFor', { selector: '[data-test="export-markdown"]', gone: true, timeout_ms: 20_000 })
      return measures[measures.length - 1].duration
    }
    const dialogShown: number[] = []
    const ratios: number[] = []
    await desktopExport()
    for (let run = 1; run <= RUNS; run++) {
      dialogShown.length = 0
      await rounds('desktop', 'desktop, Markdown row clicked to the file ready (the page\'s own measure)', nodeBuild, desktopExport, ratios, run)
      lines.push(`  desktop, Markdown row clicked to the host's save dialog shown (polled through X): median ${median(dialogShown).toFixed(1)} ms`)
    }
    lines.push(`desktop ratios of the ${RUNS} runs: ${ratios.map((r) => r.toFixed(2)).join(', ')}`)
    await app.close()
  } finally {
    await app.dispose()
  }
})

it('Chromium: Markdown export of the 100,000-word story against its builder in Node', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-export-bench-'))
  const bundle = await buildWordBundle('Bench', novel(), 1_000)
  const bundleFile = join(dir, 'bench.json')
  writeFileSync(bundleFile, JSON.stringify(bundle))
  const nodeBuild = nodeBuilder(await benchChapters(bundle))
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    await openRoute(page, '/stories')
    await page.getByRole('main').locator('[data-test="import-input"]').setInputFiles(bundleFile)
    await page.waitForURL(/#\/stories\/[0-9a-f-]{36}/, { timeout: 120_000 })
    await editorText(page).waitFor({ timeout: 120_000 })
    // Warm-up of both sides; the page's file must be the builder's, byte for byte.
    const first = await pageExport(page, dir)
    const expected = (await nodeBuild()).text
    if (first.text !== expected) throw new Error('the page exported another Markdown text than the builder makes')
    await rounds('Chromium', 'Chromium, Markdown row clicked to the file offered', nodeBuild, async () => (await pageExport(page, dir)).ms, [])
  } finally {
    await session.close()
    await server.close()
    rmSync(dir, { recursive: true, force: true })
  }
})

