// The release list of the download page: installer kinds, platforms, sizes, dates, and
// release notes rendered from Markdown without raw HTML, sanitised, links http(s) only.
import DOMPurify from 'dompurify'
import MarkdownIt from 'markdown-it'
import { withApiBase } from '../../storage/index'

export interface ReleaseAsset {
  name: string
  size: number
  download: string
}

export interface Release {
  name: string
  published_at: string
  notes: string
  assets: ReleaseAsset[]
  version: string
}

export interface ReleaseList {
  releases?: Release[]
}

export type InstallerKind = 'dmg' | 'msi' | 'exe' | 'appimage' | 'deb'
export type Platform = 'mac' | 'windows' | 'linux'

const KINDS: ReadonlyArray<{ ending: string; kind: InstallerKind; label: string }> = [
  { ending: '.dmg', kind: 'dmg', label: '.dmg' },
  { ending: '.msi', kind: 'msi', label: '.msi' },
  { ending: '.exe', kind: 'exe', label: '.exe' },
  { ending: '.appimage', kind: 'appimage', label: '.AppImage' },
  { ending: '.deb', kind: 'deb', label: '.deb' },
]

export const PLATFORM_INSTALLERS: Readonly<Record<Platform, readonly InstallerKind[]>> = {
  mac: ['dmg'],
  windows: ['msi', 'exe'],
  linux: ['appimage', 'deb'],
}
export const PLATFORM_LABEL: Readonly<Record<Platform, string>> = { mac: 'macOS', windows: 'Windows', linux: 'Linux' }
export const PLATFORM_ICON: Readonly<Record<Platform, string>> = {
  mac: 'mdi-apple',
  windows: 'mdi-microsoft-windows',
  linux: 'mdi-linux',
}
const PLATFORM_ORDER: readonly Platform[] = ['mac', 'windows', 'linux']

export function installerKind(fileName: string): InstallerKind | null {
  const name = String(fileName ?? '').toLowerCase()
  return KINDS.find((k) => name.endsWith(k.ending))?.kind ?? null
}

export function assetKindLabel(fileName: string): string {
  const kind = installerKind(fileName)
  return KINDS.find((k) => k.kind === kind)?.label ?? fileName
}

export function detectPlatform(userAgent: string): Platform | null {
  const ua = String(userAgent ?? '').toLowerCase()
  if (['iphone', 'ipad', 'ipod', 'android'].some((s) => ua.includes(s))) return null
  if (ua.includes('mac os x') || ua.includes('macintosh')) return 'mac'
  if (ua.includes('windows')) return 'windows'
  if (ua.includes('linux')) return 'linux'
  return null
}

export function pickInstaller(assets: readonly ReleaseAsset[], platform: Platform): ReleaseAsset | null {
  for (const kind of PLATFORM_INSTALLERS[platform]) {
    const found = assets.find((a) => installerKind(a.name) === kind)
    if (found) return found
  }
  return null
}

export function visibleAssets(assets: readonly ReleaseAsset[]): ReleaseAsset[] {
  return assets.filter((a) => installerKind(a.name) !== null)
}

export function formatAssetSize(bytes: number): string {
  return `${(Number(bytes) / 1048576).toFixed(1)} MB`
}

const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/

/** A release's date in words; a date without a time ("2026-01-05") is that day wherever the reader is. */
export function formatReleaseDate(value: string | number | Date | null | undefined): string {
  if (value === null || value === undefined || value === '') return ''
  const date = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(date.getTime())) return ''
  // A date alone is read as midnight UTC: shown in UTC it stays the day written.
  const dayOnly = typeof value === 'string' && DATE_ONLY.test(value.trim())
  return date.toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric', ...(dayOnly ? { timeZone: 'UTC' } : {}) })
}

/** The primary platform (the detected one, else mac) and the others in offer order. */
export function platformsFor(detected: Platform | null): { primary: Platform; others: Platform[] } {
  const primary = detected ?? 'mac'
  const order = detected ? [detected, ...PLATFORM_ORDER] : [...PLATFORM_ORDER]
  const others = order.filter((p, i) => p !== primary && order.indexOf(p) === i)
  return { primary, others }
}

const WEB_LINK = /^https?:\/\//i

/** The address of a download: the web API base before a path; only http(s) addresses
 *  (or a path on this site) are offered, anything else gives null. */
export function downloadHref(download: string): string | null {
  if (typeof download !== 'string' || download === '') return null
  const href = withApiBase(download)
  if (WEB_LINK.test(href)) return href
  if (href.startsWith('/') && !href.startsWith('//')) return href
  return null
}

const markdown = new MarkdownIt({ html: false, linkify: true, breaks: true })
// Links of the notes go to web addresses only; anything else stays text.
markdown.validateLink = (url: string) => WEB_LINK.test(url.trim())

let purifier: ReturnType<typeof DOMPurify> | null = null
function notesPurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier
  purifier = DOMPurify(window)
  // Links keep only http(s) targets; any other scheme leaves the text without a link.
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.nodeName.toUpperCase() !== 'A') return
    const href = node.getAttribute('href') ?? ''
    if (!WEB_LINK.test(href)) node.removeAttribute('href')
    else node.setAttribute('rel', 'noopener noreferrer')
  })
  return purifier
}

/** HTML of the notes, or null for empty notes. */
export function renderReleaseNotes(notes: string | null | undefined): string | null {
  if (typeof notes !== 'string' || notes.trim() === '') return null
  const html = markdown.render(notes)
  return notesPurifier().sanitize(html, { FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'] })
}

/** The releases of an answer (the empty list for a failure or a missing member). */
export function releasesOf(answer: ReleaseList | null | undefined): Release[] {
  const list = answer?.releases
  return Array.isArray(list) ? list : []
}
