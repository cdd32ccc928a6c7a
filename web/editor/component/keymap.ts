// The editor's own key bindings, installed before the toolkit's base key map.
// Bindings that report to the host take their callbacks from `EditorKeyHandlers`.
import { redo, undo } from 'prosemirror-history'
import { keymap } from 'prosemirror-keymap'
import type { Command, Plugin } from 'prosemirror-state'
import { setHeading, setParagraph, toggleEm, toggleStrong, toggleUnderline } from './commands'

export interface EditorKeyHandlers {
  splitChapter: () => void
  /** Ids of the blocks the selection touches (`selectionBlockIds`). */
  selectionBlockIds: () => string[]
  markProofread: (blockIds: string[]) => void
  proofNavigate: (direction: 1 | -1) => void
}

/** Key names and what they do, in the order of the bindings. */
export const EDITOR_KEYMAP: readonly { keys: string; action: string }[] = [
  { keys: 'Mod-z', action: 'undo' },
  { keys: 'Mod-y', action: 'redo' },
  { keys: 'Mod-b', action: 'toggle strong' },
  { keys: 'Mod-i', action: 'toggle em' },
  { keys: 'Mod-u', action: 'toggle underline' },
  { keys: 'Shift-Mod-1', action: 'heading 1' },
  { keys: 'Shift-Mod-2', action: 'heading 2' },
  { keys: 'Shift-Mod-0', action: 'paragraph' },
  { keys: 'Mod-Enter', action: 'split chapter' },
  { keys: 'Shift-Mod-p', action: 'mark proofread' },
  { keys: 'Shift-Mod-]', action: 'next proof block' },
  { keys: 'Shift-Mod-[', action: 'previous proof block' },
]

function commandFor(action: string, h: EditorKeyHandlers): Command {
  switch (action) {
    case 'undo':
      return undo
    case 'redo':
      return redo
    case 'toggle strong':
      return toggleStrong
    case 'toggle em':
      return toggleEm
    case 'toggle underline':
      return toggleUnderline
    case 'heading 1':
      return setHeading(1)
    case 'heading 2':
      return setHeading(2)
    case 'paragraph':
      return setParagraph
    case 'split chapter':
      return () => {
        h.splitChapter()
        return true
      }
    case 'mark proofread':
      return () => {
        const ids = h.selectionBlockIds()
        if (ids.length === 0) return false
        h.markProofread(ids)
        return true
      }
    case 'next proof block':
      return () => {
        h.proofNavigate(1)
        return true
      }
    case 'previous proof block':
      return () => {
        h.proofNavigate(-1)
        return true
      }
    default:
      throw new Error(`unknown editor key action ${action}`)
  }
}

/** The key-map plugin of `EDITOR_KEYMAP` with the host's callbacks. */
export function editorKeymap(handlers: EditorKeyHandlers): Plugin {
  const bindings: Record<string, Command> = {}
  for (const { keys, action } of EDITOR_KEYMAP) bindings[keys] = commandFor(action, handlers)
  return keymap(bindings)
}
