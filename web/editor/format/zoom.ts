// The sheet zoom: a preference of the device kept in local storage as its number's text.
// Values are clamped and rounded to hundredths, so steps of a tenth from 1 land on tenths
// and each preset keeps its exact value.

export const ZOOM_KEY = 'qv-sheet-zoom'
export const ZOOM_MIN = 0.5
export const ZOOM_MAX = 2
export const ZOOM_STEP = 0.1
export const ZOOM_PRESETS: readonly number[] = [0.5, 0.75, 1, 1.25, 1.5, 2]

/** 1 for nothing, empty text or anything not a finite number; else clamped and free of drift. */
export function normalizeZoom(value: unknown): number {
  if (value === null || value === undefined) return 1
  if (typeof value === 'string' && value.trim() === '') return 1
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN
  if (!Number.isFinite(n)) return 1
  const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, n))
  return Math.round(clamped * 100) / 100
}

/** The stored zoom; 1 when local storage is missing, unreadable or holds no number. */
export function storedZoom(): number {
  try {
    return normalizeZoom(globalThis.localStorage?.getItem(ZOOM_KEY) ?? null)
  } catch {
    return 1
  }
}

export function storeZoom(zoom: number): void {
  try {
    globalThis.localStorage?.setItem(ZOOM_KEY, String(zoom))
  } catch {
    // no local storage: the zoom lasts for this screen only
  }
}

/** What a key press does to the zoom: step up or down, reset to 1, or nothing. */
export function zoomKeyAction(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): 1 | -1 | 0 | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null
  if (event.key === '=' || event.key === '+') return 1
  if (event.key === '-' || event.key === '_') return -1
  if (event.key === '0') return 0
  return null
}
