// After mounting, in the desktop shell only: the splash hand-over, then the update check
// (started, not awaited; it reports its own failures). The host bridge is part of the entry:
// the hand-over must not wait behind the first screen's rendering for a module to load.
import { invoke, isDesktopShell } from '../../storage/host'
import type { StartupPlugin } from '../startup'

export interface DesktopSteps {
  isDesktopShell: () => boolean
  invoke: (command: string) => Promise<unknown>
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
  void steps.loadUpdater().then((updater) => updater.checkForUpdate(), (error) => console.error('Desktop update check failed:', error))
}

export const desktopPlugin: StartupPlugin = ({ onAppMounted }) => {
  onAppMounted(async () => {
    await handOverFromSplash({
      isDesktopShell,
      invoke: (command) => invoke(command),
      loadUpdater: () => import('../../shell/update/desktop-updater').then((m) => m.useDesktopUpdater()),
    })
  })
}
