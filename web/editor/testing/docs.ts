// Small builders for chapter documents and editor states in tests.
import { EditorState, TextSelection, type Plugin } from 'prosemirror-state'
import { chapterSchema } from '../schema/chapter-schema'

export type DocJSON = Record<string, unknown>

export const text = (value: string, marks?: string[]): DocJSON =>
  marks ? { type: 'text', text: value, marks: marks.map((type) => ({ type })) } : { type: 'text', text: value }

/** A paragraph JSON node; a string child is a text node. */
export function p(id: string | null, ...children: (string | DocJSON)[]): DocJSON {
  const content = children.map((c) => (typeof c === 'string' ? text(c) : c))
  const node: DocJSON = { type: 'paragraph', attrs: { block_id: id } }
  if (content.length > 0) node.content = content
  return node
}

export function h(level: number, id: string | null, ...children: (string | DocJSON)[]): DocJSON {
  const node: DocJSON = { type: 'heading', attrs: { level, block_id: id } }
  const content = children.map((c) => (typeof c === 'string' ? text(c) : c))
  if (content.length > 0) node.content = content
  return node
}

export const doc = (...blocks: DocJSON[]): DocJSON => ({ type: 'doc', content: blocks })

/** The state of `json` with the cursor at `pos` (default: the end), or a selection from..to. */
export function stateOf(json: DocJSON, plugins: Plugin[] = [], pos?: number, to?: number): EditorState {
  const node = chapterSchema.nodeFromJSON(json)
  const anchor = pos ?? node.content.size - 1
  return EditorState.create({ doc: node, plugins, selection: TextSelection.create(node, anchor, to ?? anchor) })
}

/** Top-level block ids of a state's document. */
export const blockIds = (state: EditorState): (string | null)[] => {
  const ids: (string | null)[] = []
  state.doc.forEach((n) => ids.push((n.attrs.block_id as string | null) ?? null))
  return ids
}

/** Texts of the top-level blocks. */
export const blockTexts = (state: EditorState): string[] => {
  const out: string[] = []
  state.doc.forEach((n) => out.push(n.textContent))
  return out
}
