// The shell's updater and message-box commands, through the host bridge.
import { invoke } from '../../storage/host'

/** The update the shell's updater offers. */
export interface OfferedUpdate {
  rid: number
  currentVersion: string
  version: string
  date?: string
  body?: string
  rawJson?: unknown
}

export interface MessageOptions {
  title: string
  kind: 'info' | 'warning' | 'error'
  buttons: string[]
}

export interface UpdaterBindings {
  check: () => Promise<OfferedUpdate | null>
  downloadAndInstall: (rid: number) => Promise<void>
  message: (message: string, options: MessageOptions) => Promise<string | null>
}

export const updaterBindings: UpdaterBindings = {
  check: async () => (await invoke<OfferedUpdate | null>('plugin:updater|check')) ?? null,
  // Progress goes to a channel nobody listens to.
  downloadAndInstall: async (rid) => {
    await invoke('plugin:updater|download_and_install', { onEvent: { __channel: 0 }, rid })
  },
  message: (message, options) =>
    invoke<string | null>('plugin:dialog|message', { message, title: options.title, kind: options.kind, buttons: options.buttons }),
}
