// A code chunk that fails to load (usually a page built before an update) reloads the
// page on the target route, once: a second failure for the same target stays an error.
const RELOAD_KEY = 'qv-chunk-reload'

const CHUNK_ERRORS = [
  'Failed to fetch dynamically imported module',
  'error loading dynamically imported module',
  'Importing a module script failed',
  'Unable to preload CSS',
]

export function isChunkLoadError(error: unknown): boolean {
  const message = error instanceof Error ? error.message : String(error)
  return CHUNK_ERRORS.some((text) => message.includes(text))
}

/** Reloads on `path` unless this page load already came from a reload for it; true when reloading. */
export function reloadOnce(path: string, win: Window = window): boolean {
  try {
    if (win.sessionStorage.getItem(RELOAD_KEY) === path) return false
    win.sessionStorage.setItem(RELOAD_KEY, path)
  } catch {
    return false
  }
  win.location.hash = '#' + path
  win.location.reload()
  return true
}

/** After a navigation that loaded: the next failure may reload again. */
export function clearReloadMark(win: Window = window): void {
  try {
    win.sessionStorage.removeItem(RELOAD_KEY)
  } catch {
    // nothing kept
  }
}

/**
 * The build's loader reports any failure of an imported expression, a chunk's or the code's
 * after it (a refused file, a failed request): only a chunk failure reloads, once; the rest
 * stays the caller's error to show.
 */
export function reloadOnPreloadError(event: Event & { payload?: unknown }, path: string, win: Window = window): void {
  if (isChunkLoadError(event.payload) && reloadOnce(path, win)) event.preventDefault()
}
