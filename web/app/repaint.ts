// The next repaint, or a short time when none comes: a hidden window (the desktop host's
// "main" before the hand-over) never fires requestAnimationFrame.
export const REPAINT_FALLBACK_MS = 50

export function nextRepaint(fallbackMs = REPAINT_FALLBACK_MS): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, fallbackMs)
    requestAnimationFrame(() => {
      clearTimeout(timer)
      resolve()
    })
  })
}
