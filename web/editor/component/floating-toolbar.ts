// The floating toolbar's place over the selection, and its state in the editor: shown
// once the selection has been still for TOOLBAR_DELAY_MS, then following it at once;
// a drag offset the writer adds by its handle.
import { ref, shallowRef } from 'vue'
import { TOOLBAR_DELAY_MS } from './toolbar-mode'

export interface CaretBox {
  left: number
  top: number
  bottom: number
}

export interface WrapperBox {
  left: number
  top: number
  width: number
}

export interface FloatingPlace {
  left: number
  top: number
  /** Drawn below the selection (it starts too near the wrapper's top). */
  below: boolean
}

export const FLOAT_HALF_WIDTH_MAX = 220
export const FLOAT_BELOW_WITHIN = 72

/** Centred between the selection's ends, kept inside the wrapper; below when near its top. */
export function floatingPlace(start: CaretBox, end: CaretBox, wrapper: WrapperBox): FloatingPlace {
  const half = Math.min(wrapper.width / 2, FLOAT_HALF_WIDTH_MAX)
  const mid = (start.left + end.left) / 2 - wrapper.left
  const left = Math.min(Math.max(mid, half), wrapper.width - half)
  const below = start.top - wrapper.top < FLOAT_BELOW_WITHIN
  return { left, top: below ? end.bottom - wrapper.top : start.top - wrapper.top, below }
}

export function useFloatingToolbar(delayMs = TOOLBAR_DELAY_MS) {
  const place = shallowRef<FloatingPlace | null>(null)
  const visible = ref(false)
  const offset = ref({ x: 0, y: 0 })
  let timer: ReturnType<typeof setTimeout> | null = null
  let drag: { x: number; y: number; from: { x: number; y: number } } | null = null

  function stopTimer(): void {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  function hide(): void {
    stopTimer()
    drag = null
    // Called on every transaction while hidden: write only what changes.
    if (place.value !== null) place.value = null
    if (visible.value) visible.value = false
    if (offset.value.x !== 0 || offset.value.y !== 0) offset.value = { x: 0, y: 0 }
  }

  /** A new place for the selection: shown after the delay, or moved at once once shown. */
  function show(next: FloatingPlace): void {
    place.value = next
    if (visible.value) return
    stopTimer()
    timer = setTimeout(() => {
      timer = null
      visible.value = true
    }, delayMs)
  }

  function startDrag(event: PointerEvent): void {
    event.preventDefault()
    drag = { x: event.clientX, y: event.clientY, from: { ...offset.value } }
    ;(event.currentTarget as Element | null)?.setPointerCapture?.(event.pointerId)
  }

  function moveDrag(event: PointerEvent): void {
    if (!drag) return
    offset.value = { x: drag.from.x + event.clientX - drag.x, y: drag.from.y + event.clientY - drag.y }
  }

  function endDrag(event: PointerEvent): void {
    drag = null
    ;(event.currentTarget as Element | null)?.releasePointerCapture?.(event.pointerId)
  }

  return { place, visible, offset, show, hide, startDrag, moveDrag, endDrag, dispose: stopTimer }
}
