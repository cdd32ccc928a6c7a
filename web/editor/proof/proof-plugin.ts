// The proof-state editor plugin: a node decoration on every top-level block with an
// identity, classed by its proof status ("proof-draft", "proof-touched", "proof-passed")
// and "proof-current" on the block holding the selection's head. The host reads the
// map and the highlight flag through callbacks and dispatches `PROOF_STATE_REFRESH`
// when either changes.
import type { Node as PMNode } from 'prosemirror-model'
import { Plugin, PluginKey, type EditorState } from 'prosemirror-state'
import { Decoration, DecorationSet } from 'prosemirror-view'
import { isBlockType } from '../../story-db/index'
import type { ProofStateMap } from './proof-rows'
import './proof-marks.css'

export const PROOF_STATE_REFRESH = 'proofStateRefresh'

interface ProofPluginState {
  decorations: DecorationSet
  current: number | null
}

export const proofStatePluginKey = new PluginKey<ProofPluginState>('proofState')

/** Start of the top-level node holding the selection's head; null when the head is at the top level. */
export function currentBlockPos(state: EditorState): number | null {
  const $head = state.selection.$head
  return $head.depth === 0 ? null : $head.before(1)
}

/** Node decorations of the proof statuses in `map` (none without a map) and of the current block. */
export function proofStateDecorations(doc: PMNode, map: ProofStateMap | undefined | null, current: number | null): DecorationSet {
  if (!map) {
    // Without a map only the current block is decorated: no need to walk the document.
    const node = current === null ? null : doc.nodeAt(current)
    const id = node?.attrs.block_id
    if (!node || current === null || !isBlockType(node.type.name) || typeof id !== 'string' || id === '') return DecorationSet.empty
    return DecorationSet.create(doc, [Decoration.node(current, current + node.nodeSize, { class: 'proof-current' })])
  }
  const decorations: Decoration[] = []
  doc.forEach((node, pos) => {
    const id = node.attrs.block_id
    if (!isBlockType(node.type.name) || typeof id !== 'string' || id === '') return
    const classes: string[] = []
    if (map) classes.push(`proof-${map[id] ?? 'draft'}`)
    if (current === pos) classes.push('proof-current')
    if (classes.length > 0) decorations.push(Decoration.node(pos, pos + node.nodeSize, { class: classes.join(' ') }))
  })
  return DecorationSet.create(doc, decorations)
}

/** The plugin over the host's proof state (a map or nothing) and its show-current flag. */
export function proofStatePlugin(getProofState: () => ProofStateMap | undefined | null, showCurrent: () => boolean): Plugin<ProofPluginState> {
  const compute = (state: EditorState): ProofPluginState => {
    const current = showCurrent() ? currentBlockPos(state) : null
    return { decorations: proofStateDecorations(state.doc, getProofState(), current), current }
  }
  return new Plugin<ProofPluginState>({
    key: proofStatePluginKey,
    state: {
      init: (_config, state) => compute(state),
      apply(tr, value, oldState, newState) {
        if (tr.docChanged || tr.getMeta(PROOF_STATE_REFRESH)) return compute(newState)
        const head = oldState.selection.$head
        const next = newState.selection.$head
        const moved = head.depth === 0 || next.depth === 0 ? head.pos !== next.pos : head.before(1) !== next.before(1)
        return moved ? compute(newState) : value
      },
    },
    props: {
      decorations: (state) => proofStatePluginKey.getState(state)?.decorations,
    },
  })
}
