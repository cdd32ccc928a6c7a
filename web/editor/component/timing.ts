// Timings of the editor component.

/** A change is emitted this long after the last document change. */
export const CHANGE_DEBOUNCE_MS = 2000
/** Undo history: events kept, and the pause after which typing starts a new event. */
export const HISTORY_DEPTH = 100
export const HISTORY_GROUP_DELAY_MS = 500

/** User Timing marks of a chapter's opening, in order (only the latest of each kept): the
 *  benchmarks read them to say where the time between the stored text and the editable one goes. */
export const OPEN_MARKS = {
  /** The chapter's blocks read from the store. */
  read: 'qv-open:read',
  /** Every block unsealed and its JSON parsed. */
  opened: 'qv-open:opened',
  /** The document built and checked against the schema. */
  checked: 'qv-open:checked',
  /** The editor's state made over it. */
  state: 'qv-open:state',
  /** The view's DOM made. */
  view: 'qv-open:view',
  /** The text focused. */
  focused: 'qv-open:focused',
} as const

/** User Timing marks of a chapter switch before the new chapter's read, in order. */
export const SWITCH_MARKS = {
  /** The screen asked to open another chapter. */
  select: 'qv-switch:select',
  /** The open chapter's saves all answered. */
  settled: 'qv-switch:settled',
  /** The screen's state of the old chapter dropped. */
  reset: 'qv-switch:reset',
  /** The new chapter's read asked of the store. */
  asked: 'qv-switch:asked',
  /** The editor's old text hidden and read-only while the read is out. */
  hidden: 'qv-switch:hidden',
  /** The screen's whole re-render for the switch done, the rail's rows included. */
  rendered: 'qv-switch:rendered',
} as const

export function markOpen(name: string): void {
  performance.clearMarks(name)
  performance.mark(name)
}
