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

export function useLazyActivator(
  events: Readonly<Record<string, WakingEvent>>,
  load: () => Promise<Component>,
): {
  /** The activator, once woken and the widget's code is loaded. */
  target: ShallowRef<HTMLElement | null>
  widget: ShallowRef<Component | null>
  activatorProps: Record<string, (event: Event) => void>
} {
  const target = shallowRef<HTMLElement | null>(null)
  const widget = shallowRef<Component | null>(null)
  let pending: Event | null = null
  let loading = false
  const wake = (el: HTMLElement) => {
    loading = true
    load().then(
      (component) => {
        widget.value = markRaw(component)
        target.value = el
        // After the widget's mount, once it has bound its own listeners.
        setTimeout(() => {
          const waking = pending
          pending = null
          if (el.isConnected && waking) el.dispatchEvent(copyOf(waking))
        }, 0)
      },
      (error: unknown) => {
        // The next waking event tries again.
        loading = false
        pending = null
        console.error('A widget could not be loaded:', error)
      },
    )
  }
  const activatorProps: Record<string, (event: Event) => void> = {}
  for (const [type, { undoneBy, when }] of Object.entries(events)) {
    activatorProps[handler(type)] = (event) => {
      if (target.value || (when && !when(event))) return
      pending = event
      if (!loading) wake(event.currentTarget as HTMLElement)
    }
    if (undoneBy)
      activatorProps[handler(undoneBy)] = () => {
        if (pending?.type === type) pending = null
      }
  }
  return { target, widget, activatorProps }
}
