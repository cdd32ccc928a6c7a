// Focus mode: the shared "focus-mode" state with the web view's fullscreen. Entering asks
// for fullscreen (a refusal keeps focus mode on); Esc, the exit button, leaving fullscreen
// by any means and leaving the component all end it.
import { onBeforeUnmount, onMounted, type Ref } from 'vue'
import { useSharedState } from '../../shell/index'

export const FOCUS_MODE_STATE = 'focus-mode'

export interface FocusControls {
  focusMode: Ref<boolean>
  enterFocus(): void
  exitFocus(): void
}

/** Registers a key and a fullscreen-change listener on the document for the calling component's life. */
export function useFocusControls(): FocusControls {
  const focusMode = useSharedState(FOCUS_MODE_STATE, () => false)

  function enterFocus(): void {
    focusMode.value = true
    try {
      const asked = document.documentElement.requestFullscreen?.()
      if (asked && typeof asked.catch === 'function') asked.catch(() => undefined)
    } catch {
      // no fullscreen here: focus mode without it
    }
  }

  function exitFocus(): void {
    focusMode.value = false
    if (!document.fullscreenElement) return
    try {
      const left = document.exitFullscreen?.()
      if (left && typeof left.catch === 'function') left.catch(() => undefined)
    } catch {
      // already left
    }
  }

  function onKey(event: KeyboardEvent): void {
    if (event.key === 'Escape' && focusMode.value) exitFocus()
  }

  function onFullscreenChange(): void {
    if (!document.fullscreenElement) focusMode.value = false
  }

  onMounted(() => {
    document.addEventListener('keydown', onKey)
    document.addEventListener('fullscreenchange', onFullscreenChange)
  })
  onBeforeUnmount(() => {
    document.removeEventListener('keydown', onKey)
    document.removeEventListener('fullscreenchange', onFullscreenChange)
    // The next screen starts outside focus mode, and outside fullscreen too.
    exitFocus()
  })

  return { focusMode, enterFocus, exitFocus }
}
