// The parts a big paste reaches the view in: sized from what a part cost, so a part's task
// stays near its budget whether the engine lays out every block or skips far-off ones.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { EditorState, type Transaction } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import { chapterSchema } from '../schema/chapter-schema'
import { PART_MIN_BLOCKS, PART_TARGET_MS, PasteParts } from './big-paste'

afterEach(() => void vi.restoreAllMocks())

const para = (text: string) => chapterSchema.nodes.paragraph.create(null, chapterSchema.text(text))

/**
 * A view whose dispatch costs `cost(blocksAdded, blocksBefore)` ms on the page clock; answers
 * the parts' sizes and what each one cost.
 */
function costedView(initial: EditorState, cost: (added: number, before: number) => number) {
  let clock = 0
  vi.spyOn(performance, 'now').mockImplementation(() => clock)
  const parts: { blocks: number; ms: number }[] = []
  const view = {
    state: initial,
    dispatch(tr: Transaction) {
      const before = view.state.doc.childCount
      view.state = view.state.apply(tr)
      const added = view.state.doc.childCount - before + (parts.length === 0 ? 1 : 0)
      const ms = cost(added, before)
      clock += ms
      parts.push({ blocks: added, ms })
    },
  }
  return { view: view as unknown as EditorView & { state: EditorState }, parts }
}

describe('a big paste reaching the view', () => {
  it.each([
    // Every block laid out in the dispatch, a little dearer with every block already in.
    ['every block laid out, dearer as the chapter grows', (added: number, before: number) => added * (0.095 + before * 0.000_004), 2_000, false],
    ['far-off blocks skipped: cheap parts keep their size', (added: number) => added * 0.005, 10_000, true],
    ['a slow machine: parts shrink to the fewest blocks, no fewer', (added: number) => added * 2, 2_000, false],
  ])('%s', (_name, cost, perPart, keepsSize) => {
    const start = EditorState.create({ schema: chapterSchema, doc: chapterSchema.nodes.doc.create(null, [para('before')]) })
    const blocks = Array.from({ length: 30_000 }, (_, i) => para(`line ${i}`))
    const final = start.apply(start.tr.replaceWith(0, start.doc.content.size, blocks))
    const { view, parts } = costedView(start, cost)
    const pasting = new PasteParts(view, final, perPart)
    while (pasting.step());
    expect(view.state.doc.eq(final.doc)).toBe(true)
    expect(parts.reduce((n, p) => n + p.blocks, 0)).toBe(30_000)
    expect(Math.max(...parts.map((p) => p.blocks))).toBeLessThanOrEqual(perPart)
    for (const p of parts.slice(1, -1)) {
      // Each part fits its budget from the cost of the one before, unless it is already the least.
      if (p.blocks > PART_MIN_BLOCKS) expect(p.ms).toBeLessThanOrEqual(PART_TARGET_MS * 1.1)
      expect(p.blocks).toBeGreaterThanOrEqual(Math.min(PART_MIN_BLOCKS, perPart))
    }
    expect(parts.slice(0, -1).every((p) => p.blocks === perPart)).toBe(keepsSize)
  })
})
