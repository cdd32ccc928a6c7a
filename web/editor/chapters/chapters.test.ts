import { describe, expect, it } from 'vitest'
import { trimText } from '../../story-db/index'
import type { Segment } from '../../storage/index'
import { useChapterOrder } from './chapter-order'
import { factsFromRows, rowsFromFacts } from './fact-rows'
import { cleanLabel, numberingPreview, titlesToClean } from './numbering'

describe('numbering dialog values', () => {
  it.each([
    ['  Chapter ##: {title}  ', 'Storm', 'Chapter 2: Storm'],
    ['Part ##', 'Storm', 'Part 2'],
    ['##. {title}', '', '2. The Letter'],
    ['', 'Storm', 'Storm'],
    ['   ', '', 'The Letter'],
    [' — ', 'Storm', '(no numbering)'],
    ['Chapter ##: {title}', '', 'Chapter 2: The Letter'],
  ])('preview of %j with sample %j: %j', (draft, sample, preview) => expect(numberingPreview(draft, sample)).toBe(preview))

  it.each([
    ['Chapter ##', ['Chapter 1: The Letter', 'Storm'], 1],
    ['Chapter ##', ['Chapter 1'], 1],
    ['Chapter ##: {title}', ['Chapter 12: The Letter', 'Chapter 3 — Storm', 'chapter 4: lower', 'Plain'], 2],
    ['##. {title}', ['3. Home', 'Home'], 1],
    ['Part ##', ['Part four'], 0],
    ['', ['Chapter 1: The Letter'], 0],
  ])('%j offers to clean %j: %i', (draft, titles, count) => expect(titlesToClean(draft, titles)).toBe(count))

  it('labels the clean choice by its count', () => {
    expect(cleanLabel(1)).toBe('Clean 1 title that already carries this numbering (imported chapters)')
    expect(cleanLabel(3)).toBe('Clean 3 titles that already carry this numbering (imported chapters)')
  })
})

describe('fact rows', () => {
  it('rows from stored facts in order, one empty row without any; back to facts trimmed, blanks dropped, a repeated key keeps its place with the last value', () => {
    expect(rowsFromFacts({ PoV: 'Ana', Day: '3' })).toEqual([{ key: 'PoV', value: 'Ana' }, { key: 'Day', value: '3' }])
    expect(rowsFromFacts(null)).toEqual([{ key: '', value: '' }])
    expect(rowsFromFacts({})).toEqual([{ key: '', value: '' }])
    const facts = factsFromRows(
      [
        { key: ' PoV ', value: ' Ana ' },
        { key: 'Day', value: '' },
        { key: '', value: 'lost' },
        { key: 'Place', value: 'Quay' },
        { key: 'PoV', value: 'Ben' },
      ],
      trimText,
    )
    expect(Object.entries(facts)).toEqual([['PoV', 'Ben'], ['Place', 'Quay']])
  })
})

describe('chapter order', () => {
  const seg = (id: string, kind = 'chapter') => ({ id, kind }) as Segment
  function order(ids: string) {
    let list = [...ids].map((c) => (c === c.toUpperCase() ? seg(c, 'front-matter') : seg(c)))
    const commits: string[] = []
    const o = useChapterOrder({
      segments: () => list,
      commit: (next) => {
        list = next
        commits.push(next.map((s) => s.id).join(''))
      },
    })
    return { o, commits }
  }

  it.each([
    ['chapter down', 'AbBc', (o: ReturnType<typeof useChapterOrder>) => o.move('b', 1), ['ABcb']],
    ['page down, the front matter first', 'AbBc', (o: ReturnType<typeof useChapterOrder>) => o.move('A', 1), ['BAbc']],
    ['first page up', 'AbBc', (o: ReturnType<typeof useChapterOrder>) => o.move('A', -1), []],
    ['last chapter down', 'Abc', (o: ReturnType<typeof useChapterOrder>) => o.move('c', 1), []],
    ['unknown id', 'Abc', (o: ReturnType<typeof useChapterOrder>) => o.move('z', 1), []],
    ['drag first to last', 'Abcd', (o: ReturnType<typeof useChapterOrder>) => o.reorder(0, 2), ['Acdb']],
    ['drag last to first', 'Abcd', (o: ReturnType<typeof useChapterOrder>) => o.reorder(2, 0), ['Adbc']],
    ['drag onto itself', 'Abcd', (o: ReturnType<typeof useChapterOrder>) => o.reorder(1, 1), []],
    ['drag outside', 'Abcd', (o: ReturnType<typeof useChapterOrder>) => o.reorder(1, 3), []],
  ])('%s', (_name, ids, act, commits) => {
    const { o, commits: seen } = order(ids)
    act(o)
    expect(seen).toEqual(commits)
  })
})
