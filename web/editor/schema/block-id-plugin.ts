// Block identities while the writer types: after every group of transactions that
// changed the document, each top-level block ends with a distinct `block_id` (the
// first holder of a contested id keeps it). Pasted and dropped content arrives with
// fresh ids on its top-level blocks, so an id copied from another chapter (or from
// this one) never reaches the save as a second holder, and with its link marks
// limited to the targets the schema allows.
import { Fragment, Slice } from 'prosemirror-model'
import type { Mark, Node as PMNode } from 'prosemirror-model'
import { Plugin, PluginKey } from 'prosemirror-state'
import type { EditorState, Transaction } from 'prosemirror-state'
import { AddMarkStep, RemoveMarkStep, ReplaceStep } from 'prosemirror-transform'
import { isBlockType } from '../../story-db/index'
import { isAllowedLinkHref } from './links'
import { cellsAsParagraphs, savableSlice, savableTransaction } from './savable-blocks'

export const blockIdPluginKey = new PluginKey('blockIds')

function newBlockId(): string {
  return crypto.randomUUID()
}

function hasId(id: unknown): id is string {
  return typeof id === 'string' && id !== ''
}

/**
 * The transaction that gives every unidentified or repeated top-level block a new id, or
 * null; with `tr`, those steps are added to it (over the document it leads to).
 */
export function restampTransaction(state: EditorState, newId: () => string = newBlockId, tr: Transaction | null = null): Transaction | null {
  const seen = new Set<string>()
  const doc = tr ? tr.doc : state.doc
  doc.forEach((node, offset) => {
    if (!isBlockType(node.type.name)) return
    const id = node.attrs.block_id
    if (hasId(id) && !seen.has(id)) {
      seen.add(id)
      return
    }
    const next = newId()
    seen.add(next)
    tr ??= state.tr
    tr.setNodeAttribute(offset, 'block_id', next)
  })
  return tr
}

function safeMarks(marks: readonly Mark[]): readonly Mark[] {
  return marks.some((m) => m.type.name === 'link' && !isAllowedLinkHref(m.attrs.href))
    ? marks.filter((m) => m.type.name !== 'link' || isAllowedLinkHref(m.attrs.href))
    : marks
}

function cleanNode(node: PMNode): PMNode {
  if (node.isText) {
    const marks = safeMarks(node.marks)
    return marks === node.marks ? node : node.mark(marks)
  }
  const content = cleanFragment(node.content)
  const marks = safeMarks(node.marks)
  return content === node.content && marks === node.marks ? node : node.type.create(node.attrs, content, marks)
}

function cleanFragment(fragment: Fragment): Fragment {
  let changed = false
  const children: PMNode[] = []
  fragment.forEach((child) => {
    const next = cleanNode(child)
    if (next !== child) changed = true
    children.push(next)
  })
  return changed ? Fragment.from(children) : fragment
}

/**
 * The slice as it may be inserted: every outermost block of a block type gets a new
 * id (fragment-level blocks, which become top-level blocks or merge into the block
 * at the cursor), and links with other targets lose their link mark.
 */
export function preparePastedSlice(slice: Slice, newId: () => string = newBlockId): Slice {
  const children: PMNode[] = []
  slice.content.forEach((child) => {
    let node = cleanNode(child)
    if (isBlockType(node.type.name) && 'block_id' in node.attrs) {
      node = node.type.create({ ...node.attrs, block_id: newId() }, node.content, node.marks)
    }
    children.push(node)
  })
  return new Slice(Fragment.from(children), slice.openStart, slice.openEnd)
}

/**
 * Whether the transaction only changed text and marks inside text blocks (typing, deleting
 * within a paragraph, formatting): then no top-level block was made, split or re-attributed,
 * and the identities stay as they were.
 */
export function onlyInlineEdits(tr: Transaction): boolean {
  return tr.steps.every((step, i) => {
    if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return true
    if (!(step instanceof ReplaceStep) || step.slice.openStart !== 0 || step.slice.openEnd !== 0) return false
    let inline = true
    step.slice.content.forEach((node) => (inline &&= node.isInline))
    if (!inline) return false
    const doc = tr.docs[i]
    const $from = doc.resolve(step.from)
    return $from.parent.isTextblock && $from.depth > 0 && $from.sameParent(doc.resolve(step.to))
  })
}

// Documents whose top level is known to hold only savable blocks with distinct identities;
// an inline edit of one keeps it so, which spares walking a long chapter on every keystroke.
const distinctDocs = new WeakSet<PMNode>()

/**
 * Keeps the top level to blocks the save accepts, with distinct identities; gives pasted
 * blocks fresh ones. A top-level node the save would refuse (however it got there) is
 * replaced, and the new blocks get identities in the same appended transaction.
 */
export const blockIdPlugin = new Plugin({
  key: blockIdPluginKey,
  appendTransaction(transactions, oldState, newState) {
    if (!transactions.some((tr) => tr.docChanged)) return null
    if (distinctDocs.has(oldState.doc) && transactions.every((tr) => !tr.docChanged || onlyInlineEdits(tr))) {
      distinctDocs.add(newState.doc)
      return null
    }
    // One appended transaction: the plugin is not asked again about its own.
    const tr = restampTransaction(newState, newBlockId, savableTransaction(newState))
    if (!tr) distinctDocs.add(newState.doc)
    return tr
  },
  props: {
    transformPastedHTML: (html) => cellsAsParagraphs(html),
    transformPasted: (slice) => preparePastedSlice(savableSlice(slice)),
  },
})
