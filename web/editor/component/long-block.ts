// Long blocks laid out on WebKit's fast path. Where spaces are kept as typed, WebKit measures
// the text piece by piece at its place on the line, so that a tab could reach its stop; with
// tab stops of no width it measures each word once from its cache. A paragraph of 5 MB then
// lays out in about a sixth of the time, with every space kept and shown as before. A tab in
// such a block would show with no width, so only a top-level block longer than the limit and
// holding no tab gets the class; every other block is laid out as before.
import { Plugin } from 'prosemirror-state'
import { Decoration, DecorationSet } from 'prosemirror-view'
import type { Node as PMNode } from 'prosemirror-model'
import './long-block.css'

/** A top-level block longer than this (in document positions, about characters) may get the class. */
export const LONG_BLOCK_MIN = 20_000
export const LONG_BLOCK_CLASS = 'qv-long-block'

function holdsTab(block: PMNode): boolean {
  let found = false
  block.descendants((node) => {
    if (found) return false
    if (node.isText && node.text!.includes('\t')) found = true
    return !found
  })
  return found
}

function longBlocks(doc: PMNode): DecorationSet {
  const found: Decoration[] = []
  doc.forEach((block, offset) => {
    if (block.nodeSize > LONG_BLOCK_MIN && !holdsTab(block)) found.push(Decoration.node(offset, offset + block.nodeSize, { class: LONG_BLOCK_CLASS }))
  })
  return found.length ? DecorationSet.create(doc, found) : DecorationSet.empty
}

export const longBlockPlugin = new Plugin<DecorationSet>({
  state: {
    init: (_config, state) => longBlocks(state.doc),
    apply: (tr, set) => (tr.docChanged ? longBlocks(tr.doc) : set),
  },
  props: {
    decorations(state) {
      return this.getState(state)
    },
  },
})
