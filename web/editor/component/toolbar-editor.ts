// What the toolbar needs of an editor: a way to run a command, and its current state.
import type { Command, EditorState } from 'prosemirror-state'

export interface ToolbarEditor {
  runCommand: (command: Command) => void
  editorState: EditorState | null
}
