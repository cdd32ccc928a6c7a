// After mounting, in the desktop shell only: the splash hand-over, then the update check
// (started, not awaited; it reports its own failures). The host bridge is part of the entry:
// the hand-over must not wait behind the first screen's rendering for a module to load.
import { invoke, isDesktopShell } from '../../storage/host'
import type { StartupPlugin } from '../startup'

/** How long after the first render the update module is loaded: its code stays off the first screen's way. */
export const UPDATE_CHECK_DELAY_MS = 1000

export interface DesktopSteps {
  isDesktopShell: () => boolean
  invoke: (command: string) => Promise<unknown>
  /** Settles when the update check may load (the first screen is up). */
  updateCheckDue: () => Promise<void>
  loadUpdater: () => Promise<{ checkForUpdate: () => Promise<void> }>
}

export async function handOverFromSplash(steps: DesktopSteps): Promise<void> {
  try {
    if (!steps.isDesktopShell()) return
  } catch {
    return
  }
  try {
    await steps.invoke('close_splashscreen')
  } catch {
    // the splash fallback shows "main" anyway
  }
  void steps
    .updateCheckDue()
    .then(() => steps.loadUpdater())
    .then((updater) => updater.checkForUpdate(), (error) => console.error('Desktop update check failed:', error))
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export const desktopPlugin: StartupPlugin = ({ onAppMounted, firstRendered }) => {
  onAppMounted(async () => {
    await handOverFromSplash({
      isDesktopShell,
      invoke: (command) => invoke(command),
      updateCheckDue: () => firstRendered.then(() => sleep(UPDATE_CHECK_DELAY_MS)),
      loadUpdater: () => import('../../shell/update/desktop-updater').then((m) => m.useDesktopUpdater()),
    })
  })
}
