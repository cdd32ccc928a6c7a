// Where the formatting toolbar sits: docked beside the sheet (the default) or floating over
// the selection, kept under local storage "qv-toolbar-mode" as "dock" or "float".

export const TOOLBAR_MODE_KEY = 'qv-toolbar-mode'
/** A floating toolbar shows once the selection has been still this long. */
export const TOOLBAR_DELAY_MS = 350

export function readToolbarDocked(): boolean {
  try {
    return localStorage.getItem(TOOLBAR_MODE_KEY) !== 'float'
  } catch {
    return true
  }
}

export function storeToolbarDocked(docked: boolean): void {
  try {
    localStorage.setItem(TOOLBAR_MODE_KEY, docked ? 'dock' : 'float')
  } catch {
    // storage refused: the mode holds for this editor
  }
}
