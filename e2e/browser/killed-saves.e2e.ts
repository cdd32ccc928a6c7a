// Nothing typed is lost when Chromium is killed: a word is typed, and the moment the save's
// IndexedDB transaction has completed ("Saved" shown) the browser is killed with SIGKILL and
// started again on the same profile. After every kill the story file passes SQLite's
// integrity check and holds every word typed so far, and the editor shows them.
import { afterAll, describe, expect, inject, it } from 'vitest'
import { execFile as execFileCb, execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { CHROMIUM } from '../support/browser'
import { caretAtEndOfBlock, createStory, editorText, indicatorTexts, openRoute, recordIndicator } from '../support/app'
import { storedStories } from '../support/browser-store'
import { activeBlocks } from '../support/story-file'

const execFile = promisify(execFileCb)
const WORDS = ['Harbour', 'lights', 'went', 'out', 'slowly']

describe('Chromium killed after each save', () => {
  const profile = mkdtempSync(join(tmpdir(), 'qv-killed-saves-'))
  const files = mkdtempSync(join(tmpdir(), 'qv-killed-saves-files-'))
  let context: BrowserContext | null = null
  afterAll(async () => {
    await context?.close().catch(() => undefined)
    rmSync(profile, { recursive: true, force: true })
    rmSync(files, { recursive: true, force: true })
  })

  async function start(): Promise<Page> {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      baseURL: inject('webUrl'),
    })
    await context.addInitScript(() => {
      if (localStorage.getItem('qv-local-stories') === null) localStorage.setItem('qv-local-stories', '1')
    })
    return context.pages()[0] ?? (await context.newPage())
  }

  /** SIGKILL to this profile's browser process (not its helpers, which follow it). */
  async function kill(): Promise<void> {
    const own = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' })
      .split('\n')
      .filter((line) => line.includes(`--user-data-dir=${profile}`) && !line.includes('--type='))
      .map((line) => Number(line.trim().split(/\s+/)[0]))
    expect(own).toHaveLength(1)
    process.kill(own[0], 'SIGKILL')
    const gone = context!.waitForEvent('close').catch(() => undefined)
    await gone
    context = null
  }

  /** The story file as the profile holds it: SQLite's verdict and its paragraphs. */
  async function stored(page: Page, id: string) {
    const image = (await storedStories(page)).find((s) => s.id === id)?.image
    expect(image).toBeTruthy()
    const file = join(files, `${id}-${Date.now()}.vorl`)
    writeFileSync(file, Buffer.from(image!, 'base64'))
    const { stdout } = await execFile('sqlite3', [`file:${file}?mode=ro`, 'PRAGMA integrity_check'])
    return { check: stdout.trim(), text: (await activeBlocks(file)).map((b) => b.text).join('\n') }
  }

  it('every word typed before a kill is in a whole story file after it', async () => {
    let page = await start()
    const route = await createStory(page)
    const id = route.split('/').pop()!
    const typed: string[] = []
    for (const word of WORDS) {
      await editorText(page).waitFor()
      await caretAtEndOfBlock(page, 0)
      await recordIndicator(page)
      await page.keyboard.type(typed.length ? ` ${word}` : word, { delay: 10 })
      typed.push(word)
      await expect.poll(() => indicatorTexts(page).then((t) => t.includes('Saving…') && t.at(-1)), { timeout: 15_000, interval: 5 }).toBe('Saved')
      await kill()
      page = await start()
      await openRoute(page, route)
      expect(await stored(page, id)).toEqual({ check: 'ok', text: typed.join(' ') })
      await expect.poll(() => editorText(page).innerText().then((t) => t.trim())).toBe(typed.join(' '))
    }
  })
})
