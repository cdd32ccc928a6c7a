// Editor commands shared by the key map and the toolbar, each in the toolkit's
// command form `(state, dispatch?, view?) => boolean`, plus the "is active" tests
// the toolbar shows.
import { toggleMark, wrapIn } from 'prosemirror-commands'
import type { MarkType, NodeType } from 'prosemirror-model'
import type { Command, EditorState } from 'prosemirror-state'
import { chapterSchema } from '../schema/chapter-schema'

export const toggleStrong: Command = toggleMark(chapterSchema.marks.strong)
export const toggleEm: Command = toggleMark(chapterSchema.marks.em)
export const toggleUnderline: Command = toggleMark(chapterSchema.marks.underline)
export const toggleStrikethrough: Command = toggleMark(chapterSchema.marks.strikethrough)
export const toggleSubscript: Command = toggleMark(chapterSchema.marks.subscript)
export const toggleSuperscript: Command = toggleMark(chapterSchema.marks.superscript)
export const wrapInBlockquote: Command = wrapIn(chapterSchema.nodes.blockquote)

function sameKind(node: { type: NodeType; attrs: Record<string, unknown> }, type: NodeType, level: number | null): boolean {
  return node.type === type && (level === null || node.attrs.level === level)
}

/**
 * Makes the selected text blocks `type` (with `level` for headings). Blocks are
 * compared by type and level only: one that already has them is left alone, and
 * the command does nothing when all have them. A changed block is a new node
 * without the old attributes, so it gets a new identity.
 */
export function setTextBlocks(type: NodeType, level: number | null = null): Command {
  return (state, dispatch) => {
    const targets: number[] = []
    for (const range of state.selection.ranges) {
      state.doc.nodesBetween(range.$from.pos, range.$to.pos, (node, pos, parent, index) => {
        if (!node.isTextblock) return true
        if (node.type.spec.code) return false
        if (sameKind(node, type, level)) return false
        if (parent && parent.canReplaceWith(index, index + 1, type)) targets.push(pos)
        return false
      })
    }
    if (targets.length === 0) return false
    if (dispatch) {
      const tr = state.tr
      const attrs = level === null ? {} : { level }
      for (const pos of targets) tr.setNodeMarkup(pos, type, attrs)
      dispatch(tr.scrollIntoView())
    }
    return true
  }
}

export const setParagraph: Command = setTextBlocks(chapterSchema.nodes.paragraph)
export const setHeading = (level: number): Command => setTextBlocks(chapterSchema.nodes.heading, level)

/** True when the selection lies in one text block that is a heading of `level`. */
export function isHeadingActive(state: EditorState, level: number): boolean {
  const { $from, $to } = state.selection
  return $from.sameParent($to) && $from.parent.type === chapterSchema.nodes.heading && $from.parent.attrs.level === level
}

/** Heading button: paragraphs when the heading is active, else headings of `level`. */
export function toggleHeading(level: number): Command {
  return (state, dispatch, view) => (isHeadingActive(state, level) ? setParagraph(state, dispatch, view) : setHeading(level)(state, dispatch, view))
}

/** True when the block holding the selection's start stands directly in a blockquote. */
export function isBlockquoteActive(state: EditorState): boolean {
  const { $from } = state.selection
  const depth = $from.parent.isTextblock ? $from.depth - 1 : $from.depth
  return depth >= 0 && $from.node(depth).type === chapterSchema.nodes.blockquote
}

/** Empty selection: stored marks or the marks at the cursor; else anywhere in the range. */
export function isMarkActive(state: EditorState, type: MarkType): boolean {
  const { empty, $from, ranges } = state.selection
  if (empty) return !!type.isInSet(state.storedMarks ?? $from.marks())
  return ranges.some((r) => state.doc.rangeHasMark(r.$from.pos, r.$to.pos, type))
}
