// Widgets made on first use (LazyTooltip, LazyMenu): the activator's first waking event
// loads the widget's code and makes the widget, which is handed that event again once it
// listens, unless it was undone meanwhile (the pointer left, the focus went). Neither the
// widget nor its code is part of the screen's first render.
import { markRaw, shallowRef, type Component, type ShallowRef } from 'vue'

export interface WakingEvent {
  /** The event that ends this one before the widget could see it. */
  undoneBy?: string
  /** Only events that pass wake the widget. */
  when?: (event: Event) => boolean
}

const handler = (type: string) => 'on' + type.charAt(0).toUpperCase() + type.slice(1)

function copyOf(event: Event): Event {
  if (event instanceof KeyboardEvent) return new KeyboardEvent(event.type, { key: event.key, code: event.code, shiftKey: event.shiftKey, cancelable: true })
  if (event instanceof FocusEvent) return new FocusEvent(event.type)
  if (event instanceof MouseEvent) return new MouseEvent(event.type, { clientX: event.clientX, clientY: event.clientY })
  return new Event(event.type)
}

export interface LazyActivatorOptions {
  /** Hands the waking event to the widget itself (true), instead of a copy of it dispatched on the activator. */
  handOn?: (event: Event) => boolean
}

let activators = 0

/**
 * Invariants:
 * 1. The widget is made once, on the first waking event; until its code is there the last
 *    waking event waits (`pending`), or nothing once it was undone.
 * 2. The widget follows the activator's element: when the slot draws it anew (the element
 *    the widget listens on is gone), the next event on the new element moves the widget
 *    there and is handed on, so no click falls between the two.
 * 3. A waking event is handed on only once the widget listens on the element it came from.
 */
export function useLazyActivator(
  events: Readonly<Record<string, WakingEvent>>,
  load: () => Promise<Component>,
  options: LazyActivatorOptions = {},
): {
  /** The activator, once woken and the widget's code is loaded. */
  target: ShallowRef<HTMLElement | null>
  widget: ShallowRef<Component | null>
  activatorProps: Record<string, unknown>
} {
  const target = shallowRef<HTMLElement | null>(null)
  const widget = shallowRef<Component | null>(null)
  const id = `qv-lazy-${++activators}`
  let pending: Event | null = null
  let from: HTMLElement | null = null
  let loading = false

  /** The activator's element now: the one the event came from, or the slot's new drawing of it. */
  const current = (): HTMLElement | null =>
    from?.isConnected ? from : document.querySelector<HTMLElement>(`[data-qv-activator="${id}"]`)

  const handOn = () => {
    const el = current()
    if (!el) return
    target.value = el
    // After the widget has bound its own listeners to the element (a tick after its update).
    setTimeout(() => {
      const waking = pending
      pending = null
      if (!waking || target.value !== el || !el.isConnected) return
      if (!options.handOn?.(waking)) el.dispatchEvent(copyOf(waking))
    }, 0)
  }

  const wake = () => {
    loading = true
    load().then(
      (component) => {
        widget.value = markRaw(component)
        handOn()
      },
      (error: unknown) => {
        // The next waking event tries again.
        loading = false
        pending = null
        console.error('A widget could not be loaded:', error)
      },
    )
  }
  const activatorProps: Record<string, unknown> = { 'data-qv-activator': id }
  for (const [type, { undoneBy, when }] of Object.entries(events)) {
    activatorProps[handler(type)] = (event: Event) => {
      const el = event.currentTarget as HTMLElement
      // The widget listens on this element itself.
      if (target.value === el && el.isConnected) return
      if (when && !when(event)) return
      pending = event
      from = el
      if (widget.value) handOn()
      else if (!loading) wake()
    }
    if (undoneBy)
      activatorProps[handler(undoneBy)] = () => {
        if (pending?.type === type) pending = null
      }
  }
  return { target, widget, activatorProps }
}
