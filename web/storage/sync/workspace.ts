// Which workspace a writer works in, and whether device stories exist here.
import { isDesktopShell } from '../host'

/** Workspace id of device stories and `owner_uid` of every device story. */
export const LOCAL_UID = 'local'
/** Local-storage flag: "1" offers device stories in a browser. */
export const LOCAL_STORIES_FLAG = 'qv-local-stories'

function readFlag(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null
  } catch {
    return null
  }
}

/** Inside the desktop shell always; in a browser when "qv-local-stories" holds "1" (read each time). */
export function localStoriesEnabled(): boolean {
  return isDesktopShell() || readFlag(LOCAL_STORIES_FLAG) === '1'
}

/** A guest: no user id, and device stories exist here. */
export function isGuestWorkspace(uid: string | null | undefined, localEnabled: boolean): boolean {
  return !uid && localEnabled
}

/** The user id when signed in; else "local" when device stories exist; else null. */
export function workspaceUidFor(uid: string | null | undefined, localEnabled: boolean): string | null {
  if (uid) return uid
  return localEnabled ? LOCAL_UID : null
}
