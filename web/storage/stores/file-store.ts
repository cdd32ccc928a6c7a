// The contract the story service uses to reach story databases; the device
// store (story files through the host) and the browser store (images in local
// storage) implement it.
import type { SqlDriver } from '../../story-db/index'

/** A story database made reachable by `open`. */
export interface OpenedStory {
  driver: SqlDriver
  /** Releases the database; writes nothing. */
  close: () => Promise<void>
}

export interface OpenOptions {
  /**
   * Make the database when the story has none (creating or importing a story).
   * The story is then being made: `list` leaves it out until `commit`, and a
   * later page removes it if this one ends first.
   */
  create?: boolean
}

export interface FileStore {
  /** Makes the story's database reachable. */
  open(id: string, options?: OpenOptions): Promise<OpenedStory>
  /** Ends the making of a story, if it was being made, and puts it into the order list unless it is there. */
  commit(id: string): Promise<void>
  /** Every story the store holds, in order. */
  list(): Promise<string[]>
  /** Deletes the story's file or image and drops it from the order list. Close first. */
  remove(id: string): Promise<void>
}
