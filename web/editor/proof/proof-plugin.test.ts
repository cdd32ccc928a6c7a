import { describe, expect, it } from 'vitest'
import { TextSelection } from 'prosemirror-state'
import type { EditorState } from 'prosemirror-state'
import { doc, h, p, stateOf } from '../testing/docs'
import { PROOF_STATE_REFRESH, proofStateDecorations, proofStatePlugin, proofStatePluginKey } from './proof-plugin'
import type { ProofStateMap } from './proof-rows'
import { chapterSchema } from '../schema/chapter-schema'

const chapter = doc(p('a', 'One'), h(2, 'b', 'Two'), p(null, 'no id'), p('c', 'Three'))

/** Each decorated node's start and classes. */
function classes(state: EditorState): [number, string][] {
  const set = proofStatePluginKey.getState(state)!.decorations
  return set.find().map((d) => [d.from, (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class])
}

describe('proof-state decorations', () => {
  it('class every identified block by the map (draft when missing), the current one besides; nothing without a map', () => {
    const node = chapterSchema.nodeFromJSON(chapter)
    const starts: number[] = []
    node.forEach((_n, pos) => starts.push(pos))
    const set = proofStateDecorations(node, { a: 'passed', b: 'touched' }, starts[1])
    expect(set.find().map((d) => [d.from, (d as unknown as { type: { attrs: { class: string } } }).type.attrs.class])).toEqual([
      [starts[0], 'proof-passed'],
      [starts[1], 'proof-touched proof-current'],
      [starts[3], 'proof-draft'],
    ])
    expect(proofStateDecorations(node, undefined, starts[3]).find().map((d) => d.from)).toEqual([starts[3]])
    expect(proofStateDecorations(node, null, null).find()).toEqual([])
  })

  it('recomputes on a refresh, a document change or a move into another block; keeps its state otherwise', () => {
    let map: ProofStateMap | undefined = { a: 'passed' }
    let show = true
    let state = stateOf(chapter, [proofStatePlugin(() => map, () => show)], 2)
    expect(classes(state)[0]).toEqual([0, 'proof-passed proof-current'])

    const kept = proofStatePluginKey.getState(state)
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 3)))
    expect(proofStatePluginKey.getState(state)).toBe(kept) // same block

    map = { a: 'touched', c: 'passed' }
    state = state.apply(state.tr.setMeta(PROOF_STATE_REFRESH, true))
    expect(classes(state).map((c) => c[1])).toEqual(['proof-touched proof-current', 'proof-draft', 'proof-passed'])

    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, state.doc.content.size - 2)))
    expect(classes(state).map((c) => c[1])).toEqual(['proof-touched', 'proof-draft', 'proof-passed proof-current'])

    show = false
    state = state.apply(state.tr.insertText('!', 2))
    expect(classes(state).map((c) => c[1])).toEqual(['proof-touched', 'proof-draft', 'proof-passed'])

    map = undefined
    state = state.apply(state.tr.setMeta(PROOF_STATE_REFRESH, true))
    expect(classes(state)).toEqual([])
  })
})
