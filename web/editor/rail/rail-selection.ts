// The open segment's id as the rail hands it to its rows: each row reads it itself, so a
// switch re-renders the two rows whose selection changes, not the whole list.
import type { InjectionKey, Ref } from 'vue'

export const RAIL_SELECTED: InjectionKey<Readonly<Ref<string | null>>> = Symbol('rail-selected')
