// The download page against a stubbed release list (no token sent), and its helpers:
// installer kinds, platforms, sizes, dates and release notes that stay inert.
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, Suspense } from 'vue'
import { setApiBase } from '../../storage/index'
import { settle, widgetMount } from '../testing/widgets'
import DownloadPage from './DownloadPage.vue'
import {
  assetKindLabel,
  detectPlatform,
  downloadHref,
  formatAssetSize,
  formatReleaseDate,
  installerKind,
  pickInstaller,
  platformsFor,
  renderReleaseNotes,
  visibleAssets,
  type Release,
} from './releases'

const UA = {
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 Safari/605.1.15',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/126.0 Safari/537.36',
  android: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36',
  iphone: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148',
}

const asset = (name: string, size = 73400320) => ({ name, size, download: `/api/release/download/${name}` })
const LATEST: Release = {
  name: 'Quorvel 0.1.4',
  published_at: '2026-01-05T12:00:00',
  notes: '## Fixes\nSaving is faster.',
  version: '0.1.4',
  assets: [asset('Quorvel.dmg'), asset('Quorvel.exe'), asset('Quorvel.msi'), asset('quorvel.deb'), asset('Quorvel.AppImage'), asset('SHA256SUMS.txt', 100)],
}
const OLDER: Release = {
  name: 'Quorvel 0.1.3',
  published_at: '2025-11-20T12:00:00',
  notes: 'First edition.',
  version: '0.1.3',
  assets: [asset('Quorvel-0.1.3.dmg', 1048576 * 2.5), asset('notes.txt', 10)],
}

let requests: Array<{ url: string; method: string; headers: Headers }>
let answer: { status: number; body: unknown }

beforeEach(() => {
  requests = []
  answer = { status: 200, body: { releases: [LATEST, OLDER] } }
  setApiBase('http://api.test')
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    requests.push({ url: String(input instanceof Request ? input.url : input), method: init?.method ?? 'GET', headers: new Headers(init?.headers) })
    return new Response(JSON.stringify(answer.body), { status: answer.status, headers: { 'Content-Type': 'application/json' } })
  })
})
afterEach(() => {
  vi.unstubAllGlobals()
  setApiBase('')
  document.body.innerHTML = ''
})

async function showPage(userAgent: string) {
  Object.defineProperty(window.navigator, 'userAgent', { value: userAgent, configurable: true })
  const Host = defineComponent({ render: () => h(Suspense, null, { default: () => h(DownloadPage) }) })
  const wrapper = mount(Host, widgetMount())
  await settle()
  return wrapper
}

// Text with each element's text kept apart by one blank.
const text = (el: { element: Element }) =>
  [...(function* walk(n: Node): Generator<string> {
    if (n.nodeType === 3) yield n.textContent ?? ''
    else for (const c of n.childNodes) { yield ' '; yield* walk(c); yield ' ' }
  })(el.element)].join('').replace(/\s+/g, ' ').trim()

describe('download page', () => {
  it('offers the latest edition for the visitor platform, the others, and the previous editions', async () => {
    const page = await showPage(UA.mac)
    expect(requests).toHaveLength(1)
    expect(requests[0].url).toBe('http://api.test/api/release/list')
    expect(requests[0].method).toBe('GET')
    expect(requests[0].headers.has('authorization')).toBe(false)
    expect(document.title).toBe('Download Quorvel')
    expect(page.text()).toContain('For macOS, Windows, and Linux')
    expect(page.text()).toContain('Start weaving your yarn.')
    expect(page.text()).toContain(
      'Installed locally, the Desktop App supports all the same features as the Web App, and can store your stories locally.',
    )
    const card = page.get('[data-testid="latest-edition"]')
    expect(text(card)).toBe('Quorvel 0.1.4 — published January 5, 2026 ❧ Download for macOS .dmg · 70.0 MB')
    expect(card.get('.qv-download-ornament').attributes('aria-hidden')).toBe('true')
    const button = page.get('[data-testid="primary-download"]')
    expect(button.attributes('href')).toBe('http://api.test/api/release/download/Quorvel.dmg')
    expect(button.find('.mdi-apple').exists()).toBe(true)
    const others = page.get('[data-testid="other-platforms"]').findAll('a')
    expect(others.map(text)).toEqual(['Windows (.msi)', 'Linux (.AppImage)'])
    expect(others.map((a) => a.attributes('href'))).toEqual([
      'http://api.test/api/release/download/Quorvel.msi',
      'http://api.test/api/release/download/Quorvel.AppImage',
    ])
    expect(page.get('[data-testid="latest-notes"]').text()).toContain('Release notes — Quorvel 0.1.4')
    await page.get('[data-testid="previous-editions"] button').trigger('click')
    await settle()
    const previous = page.get('.qv-download-previous')
    expect(text(previous.get('.qv-download-edition'))).toBe('Quorvel 0.1.3 — November 20, 2025')
    expect(previous.findAll('.qv-download-assets a').map(text)).toEqual(['.dmg · 2.5 MB'])
    expect(previous.text()).toContain('Release notes')
  })

  it.each([
    ['windows', UA.windows, 'Download for Windows', '.msi · 70.0 MB', ['macOS (.dmg)', 'Linux (.AppImage)']],
    ['linux', UA.linux, 'Download for Linux', '.AppImage · 70.0 MB', ['macOS (.dmg)', 'Windows (.msi)']],
    ['android (no platform: mac first)', UA.android, 'Download for macOS', '.dmg · 70.0 MB', ['Windows (.msi)', 'Linux (.AppImage)']],
    ['iphone', UA.iphone, 'Download for macOS', '.dmg · 70.0 MB', ['Windows (.msi)', 'Linux (.AppImage)']],
  ])('a %s visitor', async (_name, ua, primary, assetLine, others) => {
    const page = await showPage(ua)
    expect(text(page.get('[data-testid="primary-download"]'))).toBe(primary)
    expect(page.get('.qv-download-asset').text()).toBe(assetLine)
    expect(page.get('[data-testid="other-platforms"]').findAll('a').map(text)).toEqual(others)
  })

  it('says so when the latest edition has no installer for the platform', async () => {
    answer.body = { releases: [{ ...LATEST, assets: [asset('Quorvel.dmg')] }] }
    const page = await showPage(UA.linux)
    expect(text(page.get('[data-testid="no-installer"]'))).toBe(
      'Quorvel 0.1.4 No installer for your platform in this edition yet — see every download below.',
    )
    expect(page.get('[data-testid="other-platforms"]').findAll('a').map(text)).toEqual(['macOS (.dmg)'])
    expect(page.find('[data-testid="previous-editions"]').exists()).toBe(false)
  })

  it.each([
    ['a failed request', 500, { error: 'down' }],
    ['an empty list', 200, { releases: [] }],
    ['an answer without releases', 200, {}],
  ])('shows only "Coming soon" for %s', async (_name, status, body) => {
    answer = { status, body }
    const page = await showPage(UA.mac)
    expect(text(page.get('[data-testid="coming-soon"]'))).toBe(
      "Coming soon Due to an unreliable narrator, there is no download available. (That or the installer can't be found.)",
    )
    for (const id of ['latest-edition', 'no-installer', 'latest-notes', 'other-platforms', 'previous-editions'])
      expect(page.find(`[data-testid="${id}"]`).exists()).toBe(false)
  })

  it('renders hostile release notes inert', async () => {
    answer.body = {
      releases: [
        {
          ...LATEST,
          notes: '<script>window.__pwned = 1</script>\n[click](javascript:window.__pwned=2)\n<img src=x onerror="window.__pwned=3">\nSee https://quorvel.app/notes',
        },
      ],
    }
    const page = await showPage(UA.mac)
    await page.get('[data-testid="latest-notes"] button').trigger('click')
    await settle()
    const notes = page.get('.qv-release-notes')
    expect(notes.find('script').exists()).toBe(false)
    expect(notes.find('img').exists()).toBe(false)
    expect(notes.text()).toContain('<script>window.__pwned = 1</script>')
    const links = notes.findAll('a')
    expect(links.map((a) => a.attributes('href'))).toEqual(['https://quorvel.app/notes'])
    expect(notes.text()).toContain('[click](javascript:window.__pwned=2)')
    expect((window as { __pwned?: number }).__pwned).toBeUndefined()
  })
})

describe('release helpers', () => {
  it.each([
    ['Quorvel.dmg', 'dmg', '.dmg'],
    ['Quorvel.MSI', 'msi', '.msi'],
    ['setup.exe', 'exe', '.exe'],
    ['Quorvel-x86_64.appimage', 'appimage', '.AppImage'],
    ['Quorvel.AppImage', 'appimage', '.AppImage'],
    ['quorvel_0.1.4_amd64.deb', 'deb', '.deb'],
    ['SHA256SUMS.txt', null, 'SHA256SUMS.txt'],
    ['dmg', null, 'dmg'],
  ])('%s: kind %s, label %s', (name, kind, label) => {
    expect(installerKind(name)).toBe(kind)
    expect(assetKindLabel(name)).toBe(label)
  })

  it('detects platforms, phones and tablets first', () => {
    expect(Object.fromEntries(Object.entries(UA).map(([k, ua]) => [k, detectPlatform(ua)]))).toEqual({
      mac: 'mac',
      windows: 'windows',
      linux: 'linux',
      android: null,
      iphone: null,
    })
    expect(detectPlatform('Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X)')).toBeNull()
    expect(detectPlatform('curl/8.0')).toBeNull()
    expect(platformsFor(null)).toEqual({ primary: 'mac', others: ['windows', 'linux'] })
    expect(platformsFor('linux')).toEqual({ primary: 'linux', others: ['mac', 'windows'] })
  })

  it('picks the preferred installer, in list order within a kind', () => {
    expect(pickInstaller([asset('a.exe')], 'windows')?.name).toBe('a.exe')
    expect(pickInstaller([asset('a.exe'), asset('b.msi')], 'windows')?.name).toBe('b.msi')
    expect(pickInstaller([asset('a.deb'), asset('b.AppImage'), asset('c.appimage')], 'linux')?.name).toBe('b.AppImage')
    expect(pickInstaller([asset('a.deb')], 'mac')).toBeNull()
    expect(visibleAssets(LATEST.assets).map((a) => a.name)).not.toContain('SHA256SUMS.txt')
    expect(visibleAssets(LATEST.assets)).toHaveLength(5)
  })

  it('formats sizes and dates', () => {
    expect(formatAssetSize(73400320)).toBe('70.0 MB')
    expect(formatAssetSize(0)).toBe('0.0 MB')
    expect(formatReleaseDate('')).toBe('')
    expect(formatReleaseDate('2026-01-05T12:00:00')).toBe('January 5, 2026')
    expect(formatReleaseDate('not a date')).toBe('')
  })

  it('offers downloads only at web addresses', () => {
    expect(downloadHref('/api/release/download/a.dmg')).toBe('http://api.test/api/release/download/a.dmg')
    expect(downloadHref('https://cdn.example.com/a.dmg')).toBe('https://cdn.example.com/a.dmg')
    for (const bad of ['javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', ''])
      expect(downloadHref(bad)).toBeNull()
    setApiBase('')
    expect(downloadHref('/api/release/download/a.dmg')).toBe('/api/release/download/a.dmg')
    expect(downloadHref('//evil.example/a')).toBeNull()
  })

  it.each([
    ['raw HTML as text', '<b>bold</b>', '<b>bold</b>', [], 0],
    ['line breaks kept', 'one\ntwo\nthree', 'one\ntwo\nthree', [], 2],
    ['bare address linked', 'see https://quorvel.app', 'see https://quorvel.app', ['https://quorvel.app'], 0],
    ['javascript: link not linked', '[x](javascript:alert(1))', '[x](javascript:alert(1))', [], 0],
    ['mailto link not linked', '[mail](mailto:a@b.c)', '[mail](mailto:a@b.c)', [], 0],
    ['relative link not linked', '[up](../x)', '[up](../x)', [], 0],
    ['https link kept', '[notes](https://quorvel.app/n)', 'notes', ['https://quorvel.app/n'], 0],
    ['data: link not linked', '[d](data:text/html,hi)', '[d](data:text/html,hi)', [], 0],
    ['script tag as text', '<script>alert(1)</script>', '<script>alert(1)</script>', [], 0],
  ])('notes: %s', (_name, notes, shown, hrefs, breaks) => {
    const holder = document.createElement('div')
    holder.innerHTML = renderReleaseNotes(notes) ?? ''
    expect(holder.textContent?.trim()).toBe(shown)
    expect([...holder.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(hrefs)
    expect(holder.querySelectorAll('br')).toHaveLength(breaks)
    expect(holder.querySelector('script, img, b')).toBeNull()
  })

  it('renders nothing for empty notes', () => {
    expect(renderReleaseNotes('')).toBeNull()
    expect(renderReleaseNotes('  \n')).toBeNull()
  })
})
