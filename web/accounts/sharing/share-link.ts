// Share links start at the web address the build was configured with, else, in a browser,
// at the page's own origin. Inside the desktop app the page's origin is no address anyone
// else could open, so there a link needs the configured address.
import { isDesktopShell } from '../../storage/index'

/** How long "Copied" shows after a copy. */
export const COPIED_MS = 2000

let webAddress = ''

/** The configured web address (http or https); anything else counts as none. */
export function normalizeWebAddress(address: unknown): string {
  if (typeof address !== 'string') return ''
  const text = address.trim().replace(/\/+$/, '')
  try {
    const url = new URL(text)
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return ''
    if (url.search || url.hash) return ''
  } catch {
    return ''
  }
  return text
}

/** Set once at start-up from the runtime configuration. */
export function setShareWebAddress(address: unknown): void {
  webAddress = normalizeWebAddress(address)
}

/** The configured web address, else the browser page's origin; "" on the desktop without one. */
export function getShareWebAddress(): string {
  if (webAddress || isDesktopShell() || typeof location === 'undefined') return webAddress
  return normalizeWebAddress(location.origin)
}

/** The share link of a story with a token, or "" without a token or a web address. */
export function shareLink(storyId: string, token: string | null | undefined, address: string = getShareWebAddress()): string {
  if (!token || !address) return ''
  return `${address}/shared/${encodeURIComponent(storyId)}?t=${encodeURIComponent(token)}`
}

/** True while the story is shared with a friend or has a share link. */
export function isStoryShared(story: { shared_uids?: unknown; share_token?: unknown } | null | undefined): boolean {
  if (!story) return false
  const uids = story.shared_uids
  return (Array.isArray(uids) && uids.length > 0) || (typeof story.share_token === 'string' && story.share_token !== '')
}
