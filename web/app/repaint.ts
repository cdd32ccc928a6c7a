// The next repaint, or a short time when none comes. A hidden document (the desktop host's
// "main" before the hand-over) never repaints, so there is nothing to wait for.
export const REPAINT_FALLBACK_MS = 50

export function nextRepaint(fallbackMs = REPAINT_FALLBACK_MS, doc: Pick<Document, 'visibilityState'> = document): Promise<void> {
  if (doc.visibilityState === 'hidden') return Promise.resolve()
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, fallbackMs)
    requestAnimationFrame(() => {
      clearTimeout(timer)
      resolve()
    })
  })
}
