// Chromium (Debian's /usr/bin/chromium, never a downloaded one) through playwright-core:
// one persistent context per session with a fresh user-data folder, so local storage and
// IndexedDB survive reloads within a session and nothing leaks between sessions.
import type { EventEmitter } from 'node:events'
import { chromium, type BrowserContext, type ConsoleMessage, type Page } from 'playwright-core'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { artifactPath } from './artifacts'

export const CHROMIUM = process.env.QV_CHROMIUM || '/usr/bin/chromium'
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export interface SessionOptions {
  /** A guest with device stories: local storage "qv-local-stories" = "1" before the first page runs. */
  guest?: boolean
  viewport?: { width: number; height: number }
}

export interface BrowserSession {
  context: BrowserContext
  page: Page
  /** Console lines and page errors seen so far, as "type: text". */
  console: string[]
  /** Uncaught page errors seen so far. */
  errors: string[]
  screenshot(name: string): Promise<string>
  close(): Promise<void>
}

export async function openSession(baseUrl: string, options: SessionOptions = {}): Promise<BrowserSession> {
  const userDataDir = mkdtempSync(join(tmpdir(), 'qv-chromium-'))
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: options.viewport ?? { width: 1280, height: 800 },
    baseURL: baseUrl,
  })
  if (options.guest) {
    // Set once for the origin before the app's first script, then left to the app.
    await context.addInitScript(() => {
      if (localStorage.getItem('qv-local-stories') === null) localStorage.setItem('qv-local-stories', '1')
    })
  }
  const page = context.pages()[0] ?? (await context.newPage())
  const consoleLines: string[] = []
  const errors: string[] = []
  page.on('console', (m: ConsoleMessage) => consoleLines.push(`${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => errors.push(e.message))
  // The editor asks before a page is left with a save still to finish. Scenarios leave as a
  // writer who answers "Leave" would, unless they listen for the question themselves.
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'beforeunload' && (page as unknown as EventEmitter).listenerCount('dialog') === 1) void dialog.accept().catch(() => undefined)
  })
  return {
    context,
    page,
    console: consoleLines,
    errors,
    async screenshot(name) {
      const file = artifactPath(name)
      await page.screenshot({ path: file })
      return file
    },
    async close() {
      await context.close()
      rmSync(userDataDir, { recursive: true, force: true })
    },
  }
}
