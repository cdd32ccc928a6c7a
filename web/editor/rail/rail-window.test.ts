import { describe, expect, it } from 'vitest'
import { RAIL_OVERSCAN, RAIL_WINDOW_FROM, railWindow } from './rail-window'

describe('railWindow', () => {
  const H = 50
  it.each([
    // count, scrollTop, listTop, view → start, end
    ['a short story renders every row', RAIL_WINDOW_FROM, 0, 0, 500, 0, RAIL_WINDOW_FROM],
    ['the top of a long story', 10_000, 0, 100, 500, 0, 10 + RAIL_OVERSCAN],
    ['scrolled into the middle', 10_000, 100 + 5_000 * H, 100, 500, 5_000 - RAIL_OVERSCAN, 5_010 + RAIL_OVERSCAN],
    ['scrolled to the end', 10_000, 100 + 9_990 * H, 100, 500, 10_000 - 10 - RAIL_OVERSCAN, 10_000],
    ['scrolled past the end (a shrunk list)', 300, 100 + 9_990 * H, 100, 500, 300 - 10 - RAIL_OVERSCAN, 300],
  ])('%s', (_, count, scrollTop, listTop, view, start, end) => {
    const w = railWindow(count, H, listTop, scrollTop, view)
    expect([w.start, w.end]).toEqual([start, end])
    // The spacers and rows always add up to the whole list, so the scroll bar stays true.
    expect(w.before + (w.end - w.start) * H + w.after).toBe(count * H)
  })
})
