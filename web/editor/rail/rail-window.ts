// Which chapter rows the rail renders. Short stories render every row; a long one renders
// the rows in and near the rail's visible part, with spacers of the rows' height around
// them, so that a story of thousands of chapters opens as fast as one of ten.

/** Stories up to this many chapters render every row. */
export const RAIL_WINDOW_FROM = 200
/** Rows rendered above and below the visible ones. */
export const RAIL_OVERSCAN = 20

export interface RailWindow {
  start: number
  end: number
  /** Heights of the spacers before and after the rendered rows, in pixels. */
  before: number
  after: number
}

/**
 * The rows to render of `count`, `rowHeight` pixels each, when the list's top is `listTop`
 * pixels below the top of the scrolled area and `scrollTop`/`viewHeight` describe what shows.
 */
export function railWindow(count: number, rowHeight: number, listTop: number, scrollTop: number, viewHeight: number): RailWindow {
  if (count <= RAIL_WINDOW_FROM || rowHeight <= 0) return { start: 0, end: count, before: 0, after: 0 }
  const first = Math.floor((scrollTop - listTop) / rowHeight)
  const shown = Math.ceil(Math.max(viewHeight, rowHeight) / rowHeight)
  const start = Math.min(Math.max(0, first - RAIL_OVERSCAN), Math.max(0, count - shown - RAIL_OVERSCAN))
  const end = Math.min(count, Math.max(0, first) + shown + RAIL_OVERSCAN)
  return { start, end: Math.max(start, end), before: start * rowHeight, after: (count - Math.max(start, end)) * rowHeight }
}
