// The download page in Chromium without sign-in, against the release list of the local
// web API: the installer of the visitor's platform, the other platforms, the previous
// editions, and release notes whose script and javascript: link stay inert.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Request } from 'playwright-core'
import { openSession, type BrowserSession } from '../support/browser'
import { openRoute } from '../support/app'
import { startReleaseApi, type ReleaseApi } from '../support/releases'
import { serveStatic, webDist, type StaticServer } from '../support/static-server'

const MB = 1048576
const asset = (name: string, size: number) => ({ name, size, download: `/api/release/download/${name}` })
const HOSTILE_NOTES = [
  '## What is new',
  '<script>window.__pwned = "script"</script>',
  '[Read more](javascript:window.__pwned="link")',
  '<img src="x" onerror="window.__pwned=\'img\'">',
  'Details at https://quorvel.app/notes',
].join('\n')
const RELEASES = [
  {
    name: 'Quorvel 0.1.4',
    published_at: '2026-01-05T12:00:00',
    notes: HOSTILE_NOTES,
    version: '0.1.4',
    assets: [asset('Quorvel_0.1.4.dmg', 70 * MB), asset('Quorvel_0.1.4.msi', 60 * MB), asset('Quorvel_0.1.4.AppImage', 80 * MB), asset('SHA256SUMS.txt', 300)],
  },
  { name: 'Quorvel 0.1.3', published_at: '2025-11-20T12:00:00', notes: 'First edition.', version: '0.1.3', assets: [asset('Quorvel_0.1.3.deb', 50 * MB)] },
]

describe('download page', () => {
  let api: ReleaseApi
  let site: StaticServer
  let session: BrowserSession
  const apiRequests: Request[] = []

  beforeAll(async () => {
    // The page of the shared build, with the web API base of this scenario.
    let apiBase = ''
    site = await serveStatic(webDist(), { rewriteIndex: (html) => html.replace('"apiBase":""', `"apiBase":${JSON.stringify(apiBase)}`) })
    api = await startReleaseApi([site.url])
    apiBase = api.apiBase
    await api.seed({ releases: RELEASES, files: { 'Quorvel_0.1.4.AppImage': Buffer.from('installer').toString('base64') } })
    session = await openSession(site.url)
    session.page.on('request', (r) => {
      if (r.url().startsWith(api.apiBase)) apiRequests.push(r)
    })
  })
  afterAll(async () => {
    await session?.close()
    await site?.close()
    await api?.stop()
  })

  it('lists the releases without a token, the Linux installer first', async () => {
    const page = session.page
    await openRoute(page, '/download')
    await page.getByText('Start weaving your yarn.').waitFor()
    expect(await page.title()).toBe('Download Quorvel')
    expect(apiRequests.length).toBeGreaterThan(0)
    for (const r of apiRequests) {
      expect(`${r.method()} ${new URL(r.url()).pathname}`).toBe('GET /api/release/list')
      expect(r.headers()['authorization']).toBeUndefined()
    }
    const card = page.getByTestId('latest-edition')
    expect((await card.innerText()).replace(/\s+/g, ' ')).toContain('Quorvel 0.1.4 — published January 5, 2026')
    const button = page.getByTestId('primary-download')
    expect((await button.innerText()).trim()).toBe('Download for Linux')
    expect(await button.getAttribute('href')).toBe(`${api.apiBase}/api/release/download/Quorvel_0.1.4.AppImage`)
    expect(await button.locator('.mdi-linux').count()).toBe(1)
    expect((await card.innerText()).replace(/\s+/g, ' ')).toContain('.AppImage · 80.0 MB')
    const others = page.getByTestId('other-platforms').locator('a')
    expect((await others.allInnerTexts()).map((t) => t.trim())).toEqual(['macOS (.dmg)', 'Windows (.msi)'])
    // The installer link really downloads from the web API.
    const res = await fetch((await button.getAttribute('href'))!)
    expect(await res.text()).toBe('installer')
    await session.screenshot('download-page-loaded.png')
  })

  it('renders a release note holding a script or a javascript: link inert', async () => {
    const page = session.page
    await page.getByText('Release notes — Quorvel 0.1.4').click()
    const notes = page.locator('.qv-release-notes').first()
    await notes.getByText('What is new').waitFor()
    expect(await notes.locator('script, img, [onerror]').count()).toBe(0)
    expect(await notes.innerText()).toContain('<script>window.__pwned = "script"</script>')
    expect(await notes.locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))).toEqual(['https://quorvel.app/notes'])
    expect(await notes.innerText()).toContain('[Read more](javascript:window.__pwned="link")')
    await notes.getByText('[Read more]', { exact: false }).click()
    expect(await page.evaluate(() => (window as { __pwned?: string }).__pwned)).toBeUndefined()
    expect(session.errors).toEqual([])
    await session.screenshot('download-page.png')
  })

  it('lists the previous editions with their visible installers', async () => {
    const page = session.page
    await page.getByText('Previous editions').click()
    const row = page.locator('.qv-download-previous')
    await row.getByText('Quorvel 0.1.3 — November 20, 2025').waitFor()
    expect((await row.locator('.qv-download-assets a').allInnerTexts()).map((t) => t.trim())).toEqual(['.deb · 50.0 MB'])
  })

  it('shows "Coming soon" when the release list fails', async () => {
    const page = session.page
    await page.route(`${api.apiBase}/api/release/list`, (route) => route.fulfill({ status: 503, body: 'down' }))
    await openRoute(page, '/download')
    await page.getByText('Coming soon').waitFor()
    expect(await page.getByTestId('other-platforms').count()).toBe(0)
    await page.unroute(`${api.apiBase}/api/release/list`)
  })
})
