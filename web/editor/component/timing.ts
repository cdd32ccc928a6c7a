// Timings of the editor component.

/** A change is emitted this long after the last document change. */
export const CHANGE_DEBOUNCE_MS = 2000
/** Undo history: events kept, and the pause after which typing starts a new event. */
export const HISTORY_DEPTH = 100
export const HISTORY_GROUP_DELAY_MS = 500
