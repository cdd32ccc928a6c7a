// `useWorkspace`: the read-only workspace view most screens use instead of the store.
import { computed, type ComputedRef } from 'vue'
import { useUserState } from './user-state'

export interface Workspace {
  /** The signed-in uid, "local" for a guest, or null while there is none. */
  uid: ComputedRef<string | null>
  isGuest: ComputedRef<boolean>
}

export function useWorkspace(): Workspace {
  const store = useUserState()
  return { uid: computed(() => store.workspaceUid), isGuest: computed(() => store.isGuest) }
}
