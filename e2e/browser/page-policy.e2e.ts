// The browser build's content security policy in Chromium: a script the page did not ship
// (an inline script or handler, a string run through eval, a script from another origin)
// is refused, while the app itself runs under it without one refusal: a story opens,
// takes typing, saves and comes back after a reload.
// Screenshot: browser-page-policy.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { createStory, editorText, saveIndicator } from '../support/app'
import { artifactPath } from '../support/artifacts'
import { serveStatic, webDist, type StaticServer } from '../support/static-server'

type Probe = { __qvViolations: string[]; __qvRan: string[]; __qvEval?: string }

// A script of the page's own origin (allowed), trying what a hostile one would: code made
// from strings is a page script's doing, so it must be tried from one.
const PROBE = `
const made = document.createElement('script')
made.textContent = "window.__qvRan.push('inline')"
document.head.append(made)
const img = document.createElement('img')
img.setAttribute('onerror', "window.__qvRan.push('handler')")
img.src = 'data:,not an image'
document.body.append(img)
try {
  ;(0, eval)("window.__qvRan.push('eval')")
  window.__qvEval = 'ran'
} catch (err) {
  window.__qvEval = err.name
}
`

describe('the page policy', () => {
  let session: BrowserSession
  let page: Page
  let site: StaticServer
  let dir: string
  let foreign: Server
  let foreignUrl: string
  let foreignHits = 0

  beforeAll(async () => {
    // The build as it is, beside one more file of its origin: the probe.
    dir = mkdtempSync(join(tmpdir(), 'qv-policy-e2e-'))
    for (const name of readdirSync(webDist())) symlinkSync(join(webDist(), name), join(dir, name))
    writeFileSync(join(dir, 'policy-probe.js'), PROBE)
    site = await serveStatic(dir)
    // Another origin (another port) serving a script that would record that it ran.
    foreign = createServer((_req, res) => {
      foreignHits++
      res.writeHead(200, { 'Content-Type': 'text/javascript' })
      res.end("window.__qvRan.push('foreign')")
    })
    await new Promise<void>((ok) => foreign.listen(0, '127.0.0.1', () => ok()))
    foreignUrl = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}/evil.js`
    session = await openSession(site.url, { guest: true })
    page = session.page
    // Injected by the test driver, outside the page's policy: records every refusal.
    await session.context.addInitScript(() => {
      const w = window as unknown as Probe
      w.__qvViolations = []
      w.__qvRan = []
      document.addEventListener('securitypolicyviolation', (e) => w.__qvViolations.push(e.effectiveDirective))
    })
  })
  afterAll(async () => {
    await session?.close()
    await site?.close()
    await new Promise<void>((ok) => foreign.close(() => ok()))
    rmSync(dir, { recursive: true, force: true })
  })

  const probe = () =>
    page.evaluate(() => {
      const w = window as unknown as Probe
      return { ran: w.__qvRan, violations: w.__qvViolations, evaluated: w.__qvEval }
    })

  it('a story opens, takes typing and saves with nothing refused', async () => {
    await createStory(page)
    await editorText(page).click()
    await page.keyboard.type('Under a strict policy.', { delay: 10 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 15_000 })
    await page.reload()
    await expect.poll(() => editorText(page).innerText().then((t) => t.trim()), { timeout: 20_000 }).toBe('Under a strict policy.')
    await page.screenshot({ path: artifactPath('browser-page-policy.png') })
    expect((await probe()).violations).toEqual([])
    expect(session.errors).toEqual([])
  })

  it('an inline script, an inline handler, eval and a script from another origin are refused', async () => {
    // The probe is loaded by a script element of our own: playwright's addScriptTag fails
    // on the refusals it is there to cause.
    await page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const w = window as unknown as Probe
          w.__qvRan = []
          w.__qvViolations = []
          const tag = document.createElement('script')
          tag.src = '/policy-probe.js'
          tag.onload = () => resolve()
          tag.onerror = () => reject(new Error('the probe did not load'))
          document.head.append(tag)
        }),
    )
    const foreignScript = await page.evaluate(
      (src) =>
        new Promise<string>((resolve) => {
          const tag = document.createElement('script')
          tag.src = src
          tag.onload = () => resolve('loaded')
          tag.onerror = () => resolve('refused')
          document.head.append(tag)
        }),
      foreignUrl,
    )
    await expect.poll(async () => (await probe()).violations.length).toBe(4)
    const seen = await probe()
    expect({ ran: seen.ran, evaluated: seen.evaluated, foreignScript, foreignHits }).toEqual({ ran: [], evaluated: 'EvalError', foreignScript: 'refused', foreignHits: 0 })
    expect([...seen.violations].sort()).toEqual(['script-src', 'script-src-attr', 'script-src-elem', 'script-src-elem'])
  })
})
