// What the editor component computes from the toolkit's state: touched block ids of
// a transaction, the selection's blocks and text, the chapter split, comments and
// meta fields. Pure over states and transactions; the component dispatches.
import { Node as PMNode } from 'prosemirror-model'
import { Selection, TextSelection } from 'prosemirror-state'
import type { EditorState, Transaction } from 'prosemirror-state'
import { isBlockType, stampBlockIds } from '../../story-db/index'
import { chapterSchema } from '../schema/chapter-schema'

type DocJSON = Record<string, unknown>

function blockIdOf(node: PMNode): string | null {
  if (!isBlockType(node.type.name)) return null
  const id = node.attrs.block_id
  return typeof id === 'string' && id !== '' ? id : null
}

/** Top-level blocks overlapping from..to (an empty range: the block strictly around it), each id once. */
function collectTopLevel(doc: PMNode, from: number, to: number, out: string[], seen: Set<string>): void {
  const $from = doc.resolve(from)
  let index = $from.index(0)
  let pos = index < doc.childCount ? $from.posAtIndex(index, 0) : doc.content.size
  for (; index < doc.childCount && pos < to; index++) {
    const child = doc.child(index)
    const end = pos + child.nodeSize
    if (end > from) {
      const id = blockIdOf(child)
      if (id !== null && !seen.has(id)) {
        seen.add(id)
        out.push(id)
      }
    }
    pos = end
  }
}

/**
 * Ids of the top-level blocks the transaction's changes touch, in order of discovery,
 * read from the transaction's own document (blocks without an id are left out).
 */
export function touchedBlockIds(tr: Transaction): string[] {
  const out: string[] = []
  const seen = new Set<string>()
  const doc = tr.doc
  const size = doc.content.size
  tr.steps.forEach((step, i) => {
    const later = tr.mapping.slice(i + 1)
    step.getMap().forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const from = Math.min(Math.max(later.map(newStart, -1), 0), size)
      const to = Math.min(Math.max(later.map(newEnd, 1), from), size)
      collectTopLevel(doc, from, to, out, seen)
    })
  })
  return out
}

/** Ids of the top-level blocks the selection touches; an empty selection gives the block at the cursor. */
export function selectionBlockIds(state: EditorState): string[] {
  const out: string[] = []
  const seen = new Set<string>()
  const { from, to, empty } = state.selection
  if (empty) {
    const $pos = state.doc.resolve(from)
    if ($pos.depth > 0) {
      const id = blockIdOf($pos.node(1))
      if (id !== null) out.push(id)
    }
    return out
  }
  state.doc.nodesBetween(from, to, (node) => {
    const id = blockIdOf(node)
    if (id !== null && !seen.has(id)) {
      seen.add(id)
      out.push(id)
    }
    return false
  })
  return out
}

/** "" for an empty selection, else its text with a blank between blocks. */
export function selectionText(state: EditorState): string {
  const { from, to, empty } = state.selection
  return empty ? '' : state.doc.textBetween(from, to, ' ')
}

/** Id of the top-level block holding the selection's start, or null. */
export function currentBlockId(state: EditorState): string | null {
  const $from = state.selection.$from
  return $from.depth > 0 ? blockIdOf($from.node(1)) : null
}

/** Where the chapter is split: the index of the first top-level node of the after part. */
export function splitIndex(state: EditorState): number {
  const $c = state.selection.$from
  if ($c.depth === 0) return $c.index(0)
  const i = $c.index(0)
  if ($c.parentOffset === $c.parent.content.size) return i + 1
  if ($c.parentOffset === 0) return i
  return -1
}

function partDoc(nodes: PMNode[]): DocJSON {
  const content = nodes.length > 0 ? nodes.map((n) => n.toJSON()) : [{ type: 'paragraph', attrs: { block_id: null } }]
  return { type: 'doc', content }
}

/**
 * The two parts of the document at `index`: before keeps its identities (duplicates
 * re-issued), after gets new ones; an empty part is one empty paragraph.
 */
export function splitParts(doc: PMNode, index: number): { before: DocJSON; after: DocJSON } {
  const nodes: PMNode[] = []
  doc.forEach((n) => nodes.push(n))
  return {
    before: stampBlockIds(partDoc(nodes.slice(0, index))),
    after: stampBlockIds(partDoc(nodes.slice(index)), { fresh: true }),
  }
}

/** The transaction that splits the text block (and its ancestors) at the cursor. */
export function splitTransaction(state: EditorState): Transaction {
  const $c = state.selection.$from
  return state.tr.split($c.pos, $c.depth)
}

/** Adds the comment mark over a non-empty selection; null for an empty one. */
export function applyCommentTransaction(state: EditorState, id: string): Transaction | null {
  const { from, to, empty } = state.selection
  if (empty) return null
  return state.tr.addMark(from, to, chapterSchema.marks.comment.create({ id }))
}

/** Every run carrying the comment, in document order. */
function commentRuns(doc: PMNode, id: string): { from: number; to: number; mark: ReturnType<typeof chapterSchema.marks.comment.create> }[] {
  const runs: { from: number; to: number; mark: ReturnType<typeof chapterSchema.marks.comment.create> }[] = []
  doc.descendants((node, pos) => {
    if (!node.isInline) return true
    const mark = node.marks.find((m) => m.type === chapterSchema.marks.comment && m.attrs.id === id)
    if (mark) runs.push({ from: pos, to: pos + node.nodeSize, mark })
    return false
  })
  return runs
}

/** Removes every mark of the comment in one transaction; null when nothing carries it. */
export function removeCommentTransaction(state: EditorState, id: string): Transaction | null {
  const runs = commentRuns(state.doc, id)
  if (runs.length === 0) return null
  const tr = state.tr
  for (const run of runs) tr.removeMark(run.from, run.to, run.mark)
  return tr
}

/** Selection from the first to the last position carrying the comment, or null. */
export function commentSelection(state: EditorState, id: string): TextSelection | null {
  const runs = commentRuns(state.doc, id)
  if (runs.length === 0) return null
  return TextSelection.create(state.doc, runs[0].from, runs[runs.length - 1].to)
}

/** A cursor just inside the first top-level block with the id, or null. */
export function blockSelection(state: EditorState, blockId: string): Selection | null {
  let found: number | null = null
  state.doc.forEach((node, offset) => {
    if (found === null && blockIdOf(node) === blockId) found = offset
  })
  if (found === null) return null
  return TextSelection.near(state.doc.resolve((found as number) + 1))
}

/** Replaces the selection with a meta-field atom. */
export function insertMetaFieldTransaction(state: EditorState, field: string, round: string | null = null): Transaction {
  return state.tr.replaceSelectionWith(chapterSchema.nodes.metaField.create({ field, round })).scrollIntoView()
}

/** True when the document is one empty paragraph. */
export function isEmptyDoc(doc: PMNode): boolean {
  return doc.childCount === 1 && doc.firstChild!.type === chapterSchema.nodes.paragraph && doc.firstChild!.content.size === 0
}
