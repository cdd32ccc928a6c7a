// Big input. In the desktop application: a story of 10,000 chapters opened from My Stories
// to an editable first chapter, and My Stories listing a story whose title is 20 MB, beside
// the same steps for a story of one chapter with a short title (the reference, alternated).
// Times are from the route change (or the page load) to the element shown, read by the
// harness, which polls every 25 ms. In Chromium: a paste of 50,000 lines (its main-thread
// long tasks and the time to "Saved") and a chapter of one 5 MB paragraph opened again.
import { afterAll, it } from 'vitest'
import { cpus, loadavg } from 'node:os'
import type { Page } from 'playwright-core'
import { openSession } from '../../e2e/support/browser'
import { booted, caretAtEndOfBlock, createStory, currentRoute, pasteHtml, saveIndicator } from '../../e2e/support/app'
import { DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { serveStatic, webDist } from '../../e2e/support/static-server'
import { alteredFile, prose, storyFile } from '../../e2e/support/seed'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { median } from '../storage/figures'

const ROUNDS = Number(process.env.QV_BENCH_BIG_ROUNDS || 3)
const CHAPTERS = 10_000
const TITLE_BYTES = 20 * 1024 * 1024
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

const exe = e2eExecutable()
const display = testDisplay()
const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')

/** A story file of one 20-paragraph chapter, then `extra` empty chapters after it, and `title`. */
async function bigFile(title: string, extra: number): Promise<{ id: string; bytes: Uint8Array }> {
  const seeded = await storyFile('Big', prose(20))
  const sql = [
    `UPDATE story SET title = '${title.replace(/'/g, "''")}';`,
    extra > 0
      ? `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
         INSERT INTO chapters (id, kind, title, position, active_manifest_id) SELECT printf('00000000-0000-4000-8000-%012d', i), 'chapter', 'Chapter ' || (i + 1), i, printf('10000000-0000-4000-8000-%012d', i) FROM n;
         WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${extra})
         INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) SELECT printf('10000000-0000-4000-8000-%012d', i), printf('00000000-0000-4000-8000-%012d', i), 'Draft', 1, 0, 0 FROM n;`
      : '',
  ].join('\n')
  return { id: seeded.id, bytes: await alteredFile(seeded.bytes, sql) }
}

async function timed(run: () => Promise<unknown>): Promise<number> {
  const t0 = Date.now()
  await run()
  return Date.now() - t0
}

it.skipIf(!exe || !display)('desktop: a 10,000-chapter story opens, a 20 MB title lists', async () => {
  const small = await bigFile('Small', 0)
  const many = await bigFile('Many chapters', CHAPTERS)
  const long = await bigFile('A'.repeat(TITLE_BYTES), 0)
  const app = await DesktopApp.create(exe!, display!)
  try {
    const vorls = join(app.appData, 'vorls')
    mkdirSync(vorls, { recursive: true })
    for (const f of [small, many]) writeFileSync(join(vorls, `${f.id}.vorl`), f.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(120_000)
    const open = async (id: string) => {
      await app.step('navigate', { hash: '#/stories' })
      await app.step('waitFor', { selector: 'main', text: 'Many chapters', timeout_ms: 120_000 }).catch(async (e) => {
        await app.screenshot('big-list.png')
        throw e
      })
      return timed(async () => {
        await app.step('navigate', { hash: `#/stories/${id}` })
        await app.step('waitFor', { selector: '.qv-prosemirror[contenteditable="true"] > :nth-child(20)', timeout_ms: 180_000 })
      })
    }
    const opened: Record<string, number[]> = { small: [], many: [] }
    for (let r = 0; r < ROUNDS; r++) {
      opened.small.push(await open(small.id))
      opened.many.push(await open(many.id))
    }
    lines.push(
      `desktop, open from My Stories to an editable first chapter, ${ROUNDS} alternated rounds; load ${load()} on ${cpus().length} cores:`,
      `  ${CHAPTERS.toLocaleString('en-US')}-chapter story: median ${median(opened.many)} ms (${opened.many.join(', ')}); one-chapter story: median ${median(opened.small)} ms; ratio ${(median(opened.many) / median(opened.small)).toFixed(2)}x (goal: 10,000 chapters <= 3,000 ms)`,
    )

    // My Stories with the long title beside a short one (page loads on "/").
    const short = await bigFile('Short title', 0)
    rmSync(join(vorls, `${many.id}.vorl`))
    const listed: Record<string, number[]> = { short: [], long: [] }
    for (let r = 0; r < ROUNDS; r++) {
      for (const [side, file, shown] of [['short', short, 'Short title'], ['long', long, 'AAAAAAAAAA']] as const) {
        rmSync(join(vorls, `${short.id}.vorl`), { force: true })
        rmSync(join(vorls, `${long.id}.vorl`), { force: true })
        writeFileSync(join(vorls, `${file.id}.vorl`), file.bytes)
        listed[side].push(
          await timed(async () => {
            await app.step('navigate', { hash: '#/download' })
            await app.step('waitFor', { selector: 'main .v-list-item-title', gone: true, timeout_ms: 60_000 })
            await app.step('navigate', { hash: '#/stories' })
            await app.step('waitFor', { selector: 'main .v-list-item-title', text: shown, raw_text: true, timeout_ms: 180_000 })
          }),
        )
      }
    }
    lines.push(
      `desktop, My Stories entered until a story's title shows, ${ROUNDS} alternated rounds; load ${load()}:`,
      `  20 MB title: median ${median(listed.long)} ms (${listed.long.join(', ')}); short title: median ${median(listed.short)} ms; difference ${median(listed.long) - median(listed.short)} ms (goal: listed <= 1,000 ms)`,
    )
    await app.close()
  } finally {
    await app.dispose()
  }
})

// --- Chromium: a 50,000-line paste and a 5 MB paragraph ----------------------------------

/** Main-thread tasks over 50 ms from now on (Chromium's long-task entries). */
async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __qvLong: number[] }
    w.__qvLong = []
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__qvLong.push(e.duration)
    }).observe({ type: 'longtask', buffered: false })
  })
}

it('Chromium: a 50,000-line paste and a story of one 5 MB paragraph', async () => {
  const server = await serveStatic(webDist())
  const session = await openSession(server.url, { guest: true })
  try {
    const { page } = session
    const route = await createStory(page)
    await caretAtEndOfBlock(page, 0)
    const lines50k = Array.from({ length: 50_000 }, (_, i) => `Line ${i + 1} of the pasted manuscript, where the lamps went out one by one along the quay.`)
    const text = lines50k.join('\n')
    await watchLongTasks(page)
    const t0 = Date.now()
    await pasteHtml(page, '', text)
    await saveIndicator(page).filter({ hasText: 'Saved' }).waitFor({ timeout: 600_000 })
    const saved = Date.now() - t0
    const long = await page.evaluate(() => (window as unknown as { __qvLong: number[] }).__qvLong)
    lines.push(
      `Chromium, paste of ${lines50k.length.toLocaleString('en-US')} lines (${(text.length / 1e6).toFixed(1)} MB) into a new chapter; load ${load()}:`,
      `  paste to "Saved" ${saved} ms; longest main-thread task ${Math.max(0, ...long).toFixed(0)} ms, ${long.length} tasks over 50 ms, ${long.reduce((a, b) => a + b, 0).toFixed(0)} ms in them (goals: no task over 250 ms, "Saved" within 5,000 ms)`,
    )

    // One paragraph of 5 MB, then the story opened again.
    await page.keyboard.press('Control+a')
    await page.keyboard.press('Delete')
    await pasteHtml(page, '', 'word '.repeat(1_000_000))
    await saveIndicator(page).filter({ hasText: /^(Saved|Save failed)$/ }).waitFor({ timeout: 600_000 })
    const state = (await saveIndicator(page).textContent())?.trim()
    if (state !== 'Saved') {
      lines.push(`Chromium, a 5 MB paragraph pasted: the save ended "${state}", so its reopening is not timed`)
      return
    }
    const opened: number[] = []
    for (let r = 0; r < ROUNDS; r++) {
      const t1 = Date.now()
      await page.reload()
      await booted(page)
      if ((await currentRoute(page)) !== route) throw new Error(`reloaded onto ${await currentRoute(page)}`)
      await page.waitForFunction(() => (document.querySelector('.qv-prosemirror > p')?.textContent?.length ?? 0) > 4_000_000, undefined, { timeout: 600_000 })
      opened.push(Date.now() - t1)
    }
    lines.push(`Chromium, a chapter of one 5 MB paragraph, page reload to the paragraph shown: median ${median(opened)} ms (${opened.join(', ')}) (goal <= 2,000 ms)`)
  } finally {
    await session.close()
    await server.close()
  }
})
