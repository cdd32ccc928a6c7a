// The desktop update check, started once per start after the splash hand-over: ask the
// shell's updater, compare the versions, ask the writer, download and install.
import type { UpdaterBindings } from './bindings'
import type { UpdateDecision } from './versions'

export interface DesktopUpdater {
  /** Never fails: every failure is reported on the console. */
  checkForUpdate: () => Promise<void>
}

export interface UpdaterModules {
  isDesktopShell: () => boolean | Promise<boolean>
  load: () => Promise<{ decideUpdate: (current: string, offered: string) => UpdateDecision; bindings: UpdaterBindings }>
}

const defaultModules: UpdaterModules = {
  isDesktopShell: () => import('../../storage/host').then((m) => m.isDesktopShell()),
  load: async () => {
    const [versions, bindings] = await Promise.all([import('./versions'), import('./bindings')])
    return { decideUpdate: versions.decideUpdate, bindings: bindings.updaterBindings }
  },
}

export const updateQuestion = (version: string, current: string) =>
  `Quorvel ${version} is available (you have ${current}). Install now?`
export const UPDATE_INSTALLED = 'Update installed. Restart Quorvel to finish updating.'

export async function runUpdateCheck(modules: UpdaterModules): Promise<void> {
  try {
    if (!(await modules.isDesktopShell())) return
    const { decideUpdate, bindings } = await modules.load()
    const update = await bindings.check()
    if (!update) return
    if (decideUpdate(update.currentVersion, update.version).action !== 'install') return
    const answer = await bindings.message(updateQuestion(update.version, update.currentVersion), {
      title: 'Update available',
      kind: 'info',
      buttons: ['Yes', 'No'],
    })
    if (answer !== 'Yes') return
    // On Windows the installer starts and this process ends here.
    await bindings.downloadAndInstall(update.rid)
    await bindings.message(UPDATE_INSTALLED, { title: 'Update installed', kind: 'info', buttons: ['OK'] })
  } catch (error) {
    console.error('Desktop update check failed:', error)
  }
}

export function useDesktopUpdater(modules: UpdaterModules = defaultModules): DesktopUpdater {
  return { checkForUpdate: () => runUpdateCheck(modules) }
}
