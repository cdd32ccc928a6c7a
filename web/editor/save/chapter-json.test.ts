import { describe, expect, it } from 'vitest'
import type { Node as PMNode } from 'prosemirror-model'
import { EditorState, TextSelection, type Transaction } from 'prosemirror-state'
import { countWords, stampBlockIds } from '../../story-db/index'
import { chapterSchema } from '../schema/chapter-schema'
import { doc, h, p, text } from '../testing/docs'
import { chapterWordCount, diffChapter, diffChapterInSlices, type ChapterDocJSON } from './chapter-diff'
import { chapterJSON } from './chapter-json'

const s = chapterSchema
const base = () =>
  chapterSchema.nodeFromJSON(doc(p('A', 'Alpha one.'), h(2, 'B', 'Beta'), p('C', text('Gamma', ['em']), ' three'), p('D', 'Delta four five.'), p('E')))
/** The position just inside the start of top-level block `i`. */
const inside = (d: PMNode, i: number) => {
  let pos = 0
  for (let k = 0; k < i; k++) pos += d.child(k).nodeSize
  return pos + 1
}

// Each edit as the editor makes it (a transaction on the base document) and the blocks it changes.
const EDITS: Array<[string, string[], (state: EditorState) => Transaction]> = [
  ['nothing but the selection', [], (st) => st.tr.setSelection(TextSelection.create(st.doc, inside(st.doc, 1)))],
  ['a letter typed', ['A'], (st) => st.tr.insertText('x', inside(st.doc, 0) + 5)],
  ['a mark added over unchanged text', ['D'], (st) => st.tr.addMark(inside(st.doc, 3), inside(st.doc, 3) + 5, s.marks.strong.create())],
  ['a mark removed', ['C'], (st) => st.tr.removeMark(inside(st.doc, 2), inside(st.doc, 2) + 5, s.marks.em)],
  ['a link whose address changes', ['A'], (st) => st.tr.addMark(inside(st.doc, 0), inside(st.doc, 0) + 5, s.marks.link.create({ href: 'https://example.org/b' }))],
  ['a heading level changed', ['B'], (st) => st.tr.setNodeMarkup(inside(st.doc, 1) - 1, undefined, { level: 3, block_id: 'B' })],
  ['a block turned into a heading', ['D'], (st) => st.tr.setBlockType(inside(st.doc, 3), inside(st.doc, 3), s.nodes.heading, { level: 1, block_id: 'D' })],
  ['a block inserted', ['N'], (st) => st.tr.insert(inside(st.doc, 2) - 1, s.nodes.paragraph.create({ block_id: 'N' }, s.text('New here')))],
  ['a block deleted', [], (st) => st.tr.delete(inside(st.doc, 1) - 1, inside(st.doc, 2) - 1)],
  ['two blocks joined', [], (st) => st.tr.join(inside(st.doc, 4) - 1)],
  ['a block split', ['D', 'new-1'], (st) => st.tr.split(inside(st.doc, 3) + 5)],
  ['a hard break inserted', ['A'], (st) => st.tr.insert(inside(st.doc, 0) + 3, s.nodes.hard_break.create())],
  ['the same text typed over itself', [], (st) => st.tr.insertText('Alpha', inside(st.doc, 0), inside(st.doc, 0) + 5)],
]

describe('chapterJSON', () => {
  it.each(EDITS)('is exactly toJSON, and diffs as the full text compare does, after %s', async (_name, changedIds, edit) => {
    const before = base()
    const state = EditorState.create({ doc: before, schema: s })
    const after = edit(state).doc
    expect(JSON.stringify(chapterJSON(after))).toBe(JSON.stringify(after.toJSON()))
    // Ids as the save stamps them (a split's second half has none of its own here).
    const stamp = (json: ChapterDocJSON) => {
      let n = 0
      return stampBlockIds(json, { newId: () => `new-${++n}` })
    }
    const prev = stamp(chapterJSON(before))
    const next = stamp(chapterJSON(after))
    // The old diff: every block its own fresh JSON, compared by text.
    const old = diffChapter(stamp(before.toJSON() as ChapterDocJSON), stamp(after.toJSON() as ChapterDocJSON))
    const fresh = (d: { order: string[]; changed: { blockId: string; node: unknown; wordCount: number }[] }) => JSON.parse(JSON.stringify(d))
    expect(old.changed.map((c) => c.blockId)).toEqual(changedIds)
    expect(fresh(diffChapter(prev, next))).toEqual(fresh(old))
    expect(fresh(await diffChapterInSlices(prev, next, 0))).toEqual(fresh(old))
    expect(chapterWordCount(next)).toBe(countWords(after.toJSON()))
  })

  it('hands an unchanged block on as the same object, a changed one as a new object', () => {
    const before = base()
    const after = EditorState.create({ doc: before, schema: s }).tr.insertText('x', inside(before, 3) + 1).doc
    const [a, b] = [chapterJSON(before).content as object[], chapterJSON(after).content as object[]]
    expect(a.map((block, i) => block === b[i])).toEqual([true, true, true, false, true])
    expect(chapterJSON(after).content as object[]).toEqual(b)
    expect((chapterJSON(after).content as object[])[3]).toBe(b[3])
  })

  it('keeps an empty document as toJSON gives it', () => {
    const empty = s.nodes.doc.create(null, s.nodes.paragraph.create())
    expect(chapterJSON(empty)).toEqual(empty.toJSON())
  })
})

describe('chapterWordCount', () => {
  it.each([
    ['words end at block ends', doc(p('A', 'end'), p('B', 'start'))],
    ['empty and spaced blocks', doc(p('A'), p('B', '  two  words '), p('C', ' '))],
    ['a hard break between words', doc(p('A', 'one', { type: 'hard_break' }, 'two'))],
    ['marked runs inside one word', doc(p('A', 'in', text('side', ['em']), ' out'))],
    ['a top-level node that is not a block', doc(p('A', 'one'), { type: 'horizontal_rule' }, p('B', 'two three'))],
  ])('is countWords of the whole document: %s', (_name, json) => {
    expect(chapterWordCount(json)).toBe(countWords(json))
  })
})
