// Keyed page-wide state: every caller of one key shares one ref for the life of the page.
import { ref, type Ref } from 'vue'

const states = new Map<string, Ref<unknown>>()

/** The shared ref of `key`, made with `init()` by its first user. */
export function useSharedState<T>(key: string, init: () => T): Ref<T> {
  let state = states.get(key) as Ref<T> | undefined
  if (!state) {
    state = ref(init()) as Ref<T>
    states.set(key, state as Ref<unknown>)
  }
  return state
}

/** Drops every shared state (tests only). */
export function resetSharedState(): void {
  states.clear()
}
