// The desktop update check, started once per start after the splash hand-over.
// Not built yet: `checkForUpdate` does nothing, so the start-up road is already in place.

export interface DesktopUpdater {
  /** Never fails: every failure is reported on the console. Today it does nothing. */
  checkForUpdate: () => Promise<void>
}

export function useDesktopUpdater(): DesktopUpdater {
  return { checkForUpdate: async () => undefined }
}
