import { describe, expect, it } from 'vitest'
import {
  adjacentBlock,
  applyRemovedPasses,
  idsToMark,
  idsToUnmark,
  markRowsPassed,
  nextNeedingAttention,
  proofStateMap,
  segmentProofCounts,
  shortcutModifierLabel,
  touchEditedRows,
  type ProofRow,
} from './proof-rows'

// a passed, b draft, c touched, d passed, e draft
const rows: ProofRow[] = [
  { blockId: 'a', passed: true, everPassed: true },
  { blockId: 'b', passed: false, everPassed: false },
  { blockId: 'c', passed: false, everPassed: true },
  { blockId: 'd', passed: true, everPassed: true },
  { blockId: 'e', passed: false, everPassed: false },
]

describe('proof rows', () => {
  it('statuses and the counts the story record keeps', () => {
    expect(proofStateMap(rows)).toEqual({ a: 'passed', b: 'draft', c: 'touched', d: 'passed', e: 'draft' })
    expect(segmentProofCounts(rows)).toEqual({ proofed_blocks: 2, touched_blocks: 1, total_blocks: 5 })
    expect(segmentProofCounts([])).toEqual({ proofed_blocks: 0, touched_blocks: 0, total_blocks: 0 })
  })

  it.each<[string | null, 1 | -1, string | null]>([
    [null, 1, 'b'],
    [null, -1, 'e'],
    ['ghost', 1, 'b'],
    ['a', 1, 'b'],
    ['b', 1, 'c'], // the current row never counts
    ['c', 1, 'e'], // d is passed
    ['e', 1, null],
    ['e', -1, 'c'],
    ['b', -1, null],
  ])('next needing attention from %s in direction %i: %s', (current, direction, expected) => {
    expect(nextNeedingAttention(rows, current, direction)).toBe(expected)
  })

  it.each<[string | null, 1 | -1, string | null]>([
    [null, 1, 'a'],
    [null, -1, 'e'],
    ['ghost', -1, 'e'],
    ['c', 1, 'd'],
    ['c', -1, 'b'],
    ['e', 1, null],
    ['a', -1, null],
  ])('adjacent block of %s in direction %i: %s', (current, direction, expected) => {
    expect(adjacentBlock(rows, current, direction)).toBe(expected)
    expect(adjacentBlock([], current, direction)).toBeNull()
  })

  it('ids to change: a missing row counts as not passed', () => {
    expect(idsToMark(rows, ['a', 'b', 'c', 'new'])).toEqual(['b', 'c', 'new'])
    expect(idsToUnmark(rows, ['a', 'b', 'd', 'new'])).toEqual(['a', 'd'])
  })

  it('marking, removing and editing change only their rows, and answer the same list when nothing changes', () => {
    const marked = markRowsPassed(rows, ['b', 'c'])
    expect(proofStateMap(marked)).toEqual({ a: 'passed', b: 'passed', c: 'passed', d: 'passed', e: 'draft' })
    expect(markRowsPassed(rows, ['a', 'd'])).toBe(rows)

    // the engine tells which blocks still have an older pass
    const removed = applyRemovedPasses(rows, { a: false, d: true })
    expect(proofStateMap(removed)).toEqual({ a: 'draft', b: 'draft', c: 'touched', d: 'touched', e: 'draft' })
    expect(applyRemovedPasses(rows, {})).toBe(rows)

    const edited = touchEditedRows(rows, ['a', 'b', 'ghost'])
    expect(proofStateMap(edited)).toEqual({ a: 'touched', b: 'draft', c: 'touched', d: 'passed', e: 'draft' })
    expect(touchEditedRows(rows, ['b', 'c', 'e'])).toBe(rows)
  })

  it.each([
    ['MacIntel', '⌘'],
    ['iPhone', '⌘'],
    ['Linux x86_64', 'Ctrl'],
    ['Win32', 'Ctrl'],
  ])('the shortcut modifier on %s is %s', (platform, label) => {
    expect(shortcutModifierLabel(platform)).toBe(label)
  })
})
