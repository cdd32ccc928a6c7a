// The save indicator: its states and what the status bar shows for each.

export type SaveIndicatorState = 'idle' | 'saving' | 'saved' | 'error' | 'offline'

export interface SaveIndicatorView {
  icon: string
  text: string
  color?: string
}

const VIEWS: Partial<Record<SaveIndicatorState, SaveIndicatorView>> = {
  saving: { icon: 'mdi-sync', text: 'Saving…' },
  saved: { icon: 'mdi-check', text: 'Saved', color: 'success' },
  error: { icon: 'mdi-alert', text: 'Save failed', color: 'error' },
  offline: { icon: 'mdi-cloud-off-outline', text: 'Offline — saved locally', color: 'warning' },
}

/** Icon, text and colour of a state; nothing for "idle" or any other state. */
export function saveIndicator(state: SaveIndicatorState | string): SaveIndicatorView | null {
  return VIEWS[state as SaveIndicatorState] ?? null
}
