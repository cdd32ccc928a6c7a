// Blocks too long to spell-check as the writer types. WebKit checks the whole paragraph
// around each typed word: in a paragraph of a few megabytes no key shows for minutes. Such
// a top-level block gets `spellcheck="false"`; every other block is checked as before.
import { Plugin } from 'prosemirror-state'
import { Decoration, DecorationSet } from 'prosemirror-view'
import type { Node as PMNode } from 'prosemirror-model'

/** A top-level block longer than this (in document positions, about characters) is not checked. */
export const SPELLCHECK_MAX_BLOCK = 20_000

function unchecked(doc: PMNode): DecorationSet {
  const found: Decoration[] = []
  doc.forEach((block, offset) => {
    if (block.nodeSize > SPELLCHECK_MAX_BLOCK) found.push(Decoration.node(offset, offset + block.nodeSize, { spellcheck: 'false' }))
  })
  return found.length ? DecorationSet.create(doc, found) : DecorationSet.empty
}

export const spellcheckLimitPlugin = new Plugin<DecorationSet>({
  state: {
    init: (_config, state) => unchecked(state.doc),
    apply: (tr, set) => (tr.docChanged ? unchecked(tr.doc) : set),
  },
  props: {
    decorations(state) {
      return this.getState(state)
    },
  },
})
