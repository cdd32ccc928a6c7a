// Whether the chapter rail is open: local storage "qv-chapter-rail" holds "open" or
// "closed"; open unless it holds "closed". Every change writes the key.
import { ref, watch, type Ref } from 'vue'

export const CHAPTER_RAIL_KEY = 'qv-chapter-rail'

function read(): boolean {
  try {
    return localStorage.getItem(CHAPTER_RAIL_KEY) !== 'closed'
  } catch {
    return true
  }
}

/** The rail's open flag, read now and written on every change. */
export function useRailVisibility(): { open: Ref<boolean>; toggle: () => void } {
  const open = ref(read())
  watch(open, (value) => {
    try {
      localStorage.setItem(CHAPTER_RAIL_KEY, value ? 'open' : 'closed')
    } catch {
      // storage refused: the flag still holds for this screen
    }
  })
  return { open, toggle: () => (open.value = !open.value) }
}
