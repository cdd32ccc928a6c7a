import { describe, expect, test } from 'vitest'
import type { DocNode } from '../../story-db/index'
import {
  blockText, findSplitPoints, isShortBoldParagraph, isSplitPoint, previewBlocks, splitAtPoints, splitByMode,
  type SplitMode,
} from './chapter-split'

const bold = { type: 'strong' }
const text = (t: string, marks?: unknown[]): DocNode => (marks ? { type: 'text', text: t, marks } : { type: 'text', text: t })
const p = (...content: (DocNode | string)[]): DocNode => ({
  type: 'paragraph',
  attrs: { block_id: null },
  content: content.map((c) => (typeof c === 'string' ? text(c) : c)),
})
const boldP = (t: string) => p(text(t, [bold]))
const h = (level: number, t: string): DocNode => ({ type: 'heading', attrs: { level, block_id: null }, content: t ? [text(t)] : [] })
const picture: DocNode = { type: 'paragraph', content: [{ type: 'image', attrs: { src: 'data:image/png;base64,AA==' } }] }
const quote = (t: string): DocNode => ({ type: 'blockquote', content: [p(t)] })
const doc = (...blocks: DocNode[]): DocNode => ({ type: 'doc', content: blocks })
const EMPTY = { type: 'paragraph', content: [] }

const H1: SplitMode = { mode: 'heading', level: 1 }
const H2: SplitMode = { mode: 'heading', level: 2 }
const BOLD: SplitMode = { mode: 'bold' }
const NONE: SplitMode = { mode: 'none' }

/** Titles and the texts of each draft's blocks. */
const outline = (drafts: { title: string; doc: DocNode }[]) => drafts.map((d) => [d.title, ...(d.doc.content ?? []).map(blockText)])

describe('blocks', () => {
  test('blockText joins children without separators; breaks and images add nothing', () => {
    const node = p('One ', text('two', [bold]), { type: 'hard_break' }, 'three', { type: 'image', attrs: { src: 'x' } })
    expect(blockText(node)).toBe('One twothree')
    expect(blockText(quote('Inside'))).toBe('Inside')
  })

  test.each([
    ['80 bold characters', boldP('b'.repeat(80)), true],
    ['81 bold characters', boldP('b'.repeat(81)), false],
    ['bold words around a plain blank', p(text('Part', [bold]), ' ', text('One', [bold])), true],
    ['a plain word among bold ones', p(text('Part', [bold]), text(' one')), false],
    ['bold text padded with blanks to 80 after trimming', boldP('  ' + 'b'.repeat(80) + '  '), true],
    ['bold blanks only', boldP('   '), false],
    ['a bold heading is no paragraph', { ...h(1, 'x'), content: [text('x', [bold])] }, false],
    ['an empty paragraph', p(), false],
    ['a picture beside bold text', p(picture.content![0], text('Title', [bold])), true],
    ['bold and italic', p(text('Title', [bold, { type: 'em' }])), true],
  ])('short bold paragraph: %s', (_, node, expected) => {
    expect(isShortBoldParagraph(node)).toBe(expected)
  })

  test('split points by mode; a heading without level counts as level 1', () => {
    const bare: DocNode = { type: 'heading', content: [text('x')] }
    expect([H1, H2, BOLD, NONE].map((m) => [isSplitPoint(h(1, 'a'), m), isSplitPoint(h(2, 'a'), m), isSplitPoint(boldP('a'), m)])).toEqual([
      [true, false, false],
      [false, true, false],
      [false, false, true],
      [false, false, false],
    ])
    expect(isSplitPoint(bare, H1)).toBe(true)
    expect(findSplitPoints(doc(h(1, 'A'), p('x'), h(2, 'B'), h(1, 'C')), H1)).toEqual([0, 3])
  })

  test('preview rows: kinds in order of the tests, text trimmed and cut to 120', () => {
    const rows = previewBlocks(doc(h(1, ' One '), h(3, 'Three'), quote('Said'), boldP('Bold'), p('x'.repeat(200)), { type: 'horizontal_rule' }, p()))
    expect(rows).toEqual([
      { index: 0, kind: 'heading1', text: 'One' },
      { index: 1, kind: 'heading2', text: 'Three' },
      { index: 2, kind: 'quote', text: 'Said' },
      { index: 3, kind: 'bold', text: 'Bold' },
      { index: 4, kind: 'paragraph', text: 'x'.repeat(120) },
      { index: 5, kind: 'other', text: '' },
      { index: 6, kind: 'paragraph', text: '' },
    ])
  })
})

describe('splitByMode', () => {
  test.each<[string, DocNode, SplitMode, unknown[]]>([
    [
      'text before the first heading is "Chapter 1"; split points leave the chapters',
      doc(p('Prologue'), h(1, 'Dawn'), p('a'), p('b'), h(1, 'Dusk'), p('c')),
      H1,
      [['Chapter 1', 'Prologue'], ['Dawn', 'a', 'b'], ['Dusk', 'c']],
    ],
    [
      'blank or picture-only text before the first heading is dropped',
      doc(p(), picture, p('  '), h(1, 'Dawn'), p('a')),
      H1,
      [['Dawn', 'a']],
    ],
    ['two split points in a row: the first titles an empty chapter', doc(h(1, 'A'), h(1, 'B'), p('b')), H1, [['A', ''], ['B', 'b']]],
    ['a blank heading is titled by its position', doc(p('x'), h(1, '   '), p('y')), H1, [['Chapter 1', 'x'], ['Chapter 2', 'y']]],
    ['heading titles are trimmed', doc(h(1, '  Dawn  '), p('a')), H1, [['Dawn', 'a']]],
    ['text without split points is one chapter', doc(p('a'), h(2, 'sub'), p('b')), H1, [['Chapter 1', 'a', 'sub', 'b']]],
    ['a document without text is one empty chapter', doc(picture, p()), H1, [['Chapter 1', '']]],
    ['no blocks at all', doc(), H1, [['Chapter 1', '']]],
    [
      'Heading 2 keeps level-1 headings inside the chapters',
      doc(h(1, 'Part One'), h(2, 'A'), p('a'), h(1, 'Part Two'), h(2, 'B'), p('b')),
      H2,
      [['Chapter 1', 'Part One'], ['A', 'a', 'Part Two'], ['B', 'b']],
    ],
    ['short bold paragraphs', doc(boldP('One'), p('a'), boldP('b'.repeat(81)), boldP('Two'), p('b')), BOLD, [['One', 'a', 'b'.repeat(81)], ['Two', 'b']]],
    ['no split', doc(h(1, 'A'), p('a'), h(1, 'B')), NONE, [['Chapter 1', 'A', 'a', 'B']]],
  ])('%s', (_, input, mode, expected) => {
    expect(outline(splitByMode(input, mode))).toEqual(expected)
  })

  test('an empty chapter holds the empty paragraph', () => {
    expect(splitByMode(doc(h(1, 'A'), h(1, 'B')), H1)[0].doc).toEqual({ type: 'doc', content: [EMPTY] })
  })
})

describe('splitAtPoints', () => {
  const d = doc(p('Intro'), h(2, 'Second'), p('a'), boldP('Bold'), p('b'), p('c'), h(1, '  '), p('d'))

  test.each<[string, number[], unknown[]]>([
    ['no points: one chapter from block 0, a plain first block is kept', [], [['Chapter 1', 'Intro', 'Second', 'a', 'Bold', 'b', 'c', '  ', 'd']]],
    [
      'a slice starting with a heading of any level or a short bold paragraph takes its text as title',
      [1, 3],
      [['Chapter 1', 'Intro'], ['Second', 'a'], ['Bold', 'b', 'c', '  ', 'd']],
    ],
    ['a slice starting with a plain paragraph is titled by its position', [5], [['Chapter 1', 'Intro', 'Second', 'a', 'Bold', 'b'], ['Chapter 2', 'c', '  ', 'd']]],
    ['a blank heading gives the position title and leaves', [6], [['Chapter 1', 'Intro', 'Second', 'a', 'Bold', 'b', 'c'], ['Chapter 2', 'd']]],
    ['0, out-of-range, repeated and unsorted indices', [8, 3, 0, -1, 3, 99, 1.5], [['Chapter 1', 'Intro', 'Second', 'a'], ['Bold', 'b', 'c', '  ', 'd']]],
  ])('%s', (_, points, expected) => {
    expect(outline(splitAtPoints(d, points))).toEqual(expected)
  })

  test('the first draft is made even without text; a heading alone gives an empty chapter', () => {
    expect(outline(splitAtPoints(doc(p(), h(1, 'A'), p('a')), [1]))).toEqual([['Chapter 1', ''], ['A', 'a']])
    expect(splitAtPoints(doc(h(1, 'A')), [])).toEqual([{ title: 'A', doc: { type: 'doc', content: [EMPTY] } }])
    expect(splitAtPoints(doc(), [0, 1])).toEqual([{ title: 'Chapter 1', doc: { type: 'doc', content: [EMPTY] } }])
  })
})
