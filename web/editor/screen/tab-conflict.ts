// A device story saved in another tab of this browser since this tab read it: the store
// refused this tab's save and now holds the other tab's file. Until the writer reloads,
// the editor is read-only and keeps showing the text that was not saved, and no further
// chapter save is tried (it would meet the newer chapter and replace the editor's text).
import { ref, type Ref } from 'vue'
import { isStaleImageError } from '../../storage/index'

export const CHANGED_IN_ANOTHER_TAB =
  'This story was changed in another tab, so your latest changes here were not saved. They are still shown below: copy what you want to keep, then reload to go on with the newer version.'
export const DELETED_IN_ANOTHER_TAB =
  'This story was deleted in another tab, so your latest changes here were not saved. They are still shown below: copy what you want to keep.'

export interface TabConflict {
  /** What the writer is told; null while there is no conflict. */
  message: Ref<string | null>
  /** The story is gone: there is nothing to reload. */
  deleted: Ref<boolean>
  /** Takes note of a save failure; true when it was a refusal over another tab's file. */
  note(error: unknown): boolean
  /** The error every chapter save fails with while the conflict stands, else null. */
  refusal(): Error | null
  clear(): void
}

export function useTabConflict(): TabConflict {
  const message = ref<string | null>(null)
  const deleted = ref(false)
  let first: Error | null = null
  return {
    message,
    deleted,
    note(error) {
      if (!isStaleImageError(error)) return false
      first ??= error
      deleted.value ||= error.removed
      message.value = deleted.value ? DELETED_IN_ANOTHER_TAB : CHANGED_IN_ANOTHER_TAB
      return true
    },
    refusal: () => first,
    clear() {
      first = null
      deleted.value = false
      message.value = null
    },
  }
}
