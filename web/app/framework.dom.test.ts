import { afterEach, describe, expect, it, vi } from 'vitest'
import { clearReloadMark, isChunkLoadError, reloadOnce, reloadOnPreloadError } from './chunk-reload'
import { nextRepaint, REPAINT_FALLBACK_MS } from './repaint'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  sessionStorage.clear()
})

describe('reload after a failed chunk load', () => {
  it.each([
    ['Failed to fetch dynamically imported module: http://x/assets/Editor-1.js', true],
    ['error loading dynamically imported module', true],
    ['Importing a module script failed.', true],
    ['Cannot read properties of undefined', false],
  ])('"%s" is a chunk failure: %s', (message, expected) => {
    expect(isChunkLoadError(new TypeError(message))).toBe(expected)
  })

  it('reloads once per target, and again after a navigation that loaded', () => {
    const reload = vi.fn()
    const win = { sessionStorage, location: { hash: '', reload } } as unknown as Window
    expect(reloadOnce('/stories/a', win)).toBe(true)
    expect(win.location.hash).toBe('#/stories/a')
    expect(reloadOnce('/stories/a', win)).toBe(false)
    clearReloadMark(win)
    expect(reloadOnce('/stories/a', win)).toBe(true)
    expect(reload).toHaveBeenCalledTimes(2)
  })

  // The loader's event also carries failures of the code run after an import (a refused file).
  it.each([
    [new TypeError('Failed to fetch dynamically imported module: http://x/assets/Editor-1.js'), true],
    [new Error('Unable to preload CSS for assets/Editor-1.css'), true],
    [new Error("That story can't be imported: it is not a story file"), false],
    [undefined, false],
  ])('a loader failure of %s reloads: %s', (payload, reloads) => {
    const reload = vi.fn()
    const win = { sessionStorage, location: { hash: '', reload } } as unknown as Window
    const event = Object.assign(new Event('vite:preloadError', { cancelable: true }), { payload })
    reloadOnPreloadError(event, '/stories/a', win)
    expect(reload).toHaveBeenCalledTimes(reloads ? 1 : 0)
    expect(event.defaultPrevented).toBe(reloads)
  })
})

describe('repaint wait', () => {
  it('ends after a short time when no repaint comes to a visible page', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    let done = false
    void nextRepaint(REPAINT_FALLBACK_MS, { visibilityState: 'visible' }).then(() => (done = true))
    await vi.advanceTimersByTimeAsync(REPAINT_FALLBACK_MS - 1)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
  })

  it('does not wait in a hidden document, which never repaints', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    let done = false
    void nextRepaint(REPAINT_FALLBACK_MS, { visibilityState: 'hidden' }).then(() => (done = true))
    await Promise.resolve()
    expect(done).toBe(true)
    expect(frame).not.toHaveBeenCalled()
  })
})
