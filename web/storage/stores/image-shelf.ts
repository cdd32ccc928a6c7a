// The browser store's shelf contract and the key-value layout: base64 images
// under "qv-vorls:" and the id, the order list under "qv-vorls:index", making
// marks under "qv-vorls-making:" and the id.
import { base64ToBytes, bytesToBase64 } from '../crypto/base64'

export const BROWSER_STORY_PREFIX = 'qv-vorls:'
export const BROWSER_INDEX_KEY = 'qv-vorls:index'
/** Outside the image prefix, so no listing takes a mark for a story. */
export const BROWSER_MAKING_PREFIX = 'qv-vorls-making:'

/**
 * A write refused because another tab stored or removed the image since this page
 * last read or stored it: writing it would replace that tab's work.
 */
export class StaleImageError extends Error {
  constructor(
    readonly storyId: string,
    /** The other tab removed the story. */
    readonly removed: boolean,
  ) {
    super(removed ? 'This story was deleted in another tab.' : 'This story was changed in another tab since this tab read it.')
    this.name = 'StaleImageError'
  }
}

/** Whether `error` is a write refused over another tab's newer image. */
export function isStaleImageError(error: unknown): error is StaleImageError {
  return error instanceof Error && error.name === 'StaleImageError'
}

/** The key-value storage the browser store keeps its images in. */
export interface KeyValueStorage {
  get(key: string): string | null
  set(key: string, value: string): void
  remove(key: string): void
  /** Every key, when the storage can list them (enables list repair). */
  keys?(): string[]
}

/** Where the browser store keeps story images, the order list and making marks. */
export interface ImageShelf {
  read(id: string): Promise<Uint8Array | null>
  /**
   * Resolves once the image is stored; on failure the previous image stays. Without
   * `changed` the shelf may keep `bytes` to compare the next write with, so the caller
   * leaves them unchanged. With `changed`, the byte ranges in which `bytes` differ from
   * the image this page last read or stored (ranges may reach past either end), the shelf
   * compares nothing, keeps no reference to `bytes` once it resolves, and reads them only
   * before its first request to the storage is answered. A shelf shared by several tabs refuses, with a
   * `StaleImageError`, to write over an image another tab stored or removed since this
   * page last read or stored it.
   */
  write(id: string, bytes: Uint8Array, changed?: readonly (readonly [number, number])[]): Promise<void>
  has(id: string): Promise<boolean>
  removeImage(id: string): Promise<void>
  /**
   * What `list` reads, taken together: the ids holding an image in key order
   * (null when the shelf cannot list them), the index, and the ids among the
   * index's and any others the shelf can list that carry a making mark.
   */
  listing(): Promise<{ stored: string[] | null; index: string[]; marked: Set<string> }>
  /** Replaces the index with what `change` makes of it; null leaves it unwritten. */
  updateIndex(change: (ids: string[]) => string[] | null): Promise<void>
  mark(id: string): Promise<void>
  unmark(id: string): Promise<void>
  /** Drops what the shelf keeps in memory of `id`'s image once no page handle has it open. */
  forget?(id: string): void
}

/** The index's text entries; a missing, empty, non-JSON or non-list value reads as empty. */
export function parseIndex(text: string | null | undefined): string[] {
  if (!text) return []
  let value: unknown
  try {
    value = JSON.parse(text)
  } catch {
    return []
  }
  return Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : []
}

/** A key-value storage as an image shelf: base64 images under "qv-vorls:" and the id. */
export function keyValueShelf(storage: KeyValueStorage): ImageShelf {
  const key = (id: string) => BROWSER_STORY_PREFIX + id
  return {
    async read(id) {
      const image = storage.get(key(id))
      return image ? base64ToBytes(image) : null
    },
    async write(id, bytes) {
      storage.set(key(id), bytesToBase64(bytes))
    },
    has: async (id) => storage.get(key(id)) !== null,
    removeImage: async (id) => storage.remove(key(id)),
    async listing() {
      const index = parseIndex(storage.get(BROWSER_INDEX_KEY))
      const keys = storage.keys?.()
      const stored = keys
        ? keys
            .filter((k) => k.startsWith(BROWSER_STORY_PREFIX) && k !== BROWSER_INDEX_KEY)
            .sort()
            .filter((k) => storage.get(k) !== null)
            .map((k) => k.slice(BROWSER_STORY_PREFIX.length))
        : null
      const listed = (keys ?? []).filter((k) => k.startsWith(BROWSER_MAKING_PREFIX)).map((k) => k.slice(BROWSER_MAKING_PREFIX.length))
      const marked = new Set([...index, ...listed].filter((id) => storage.get(BROWSER_MAKING_PREFIX + id) !== null))
      return { stored, index, marked }
    },
    async updateIndex(change) {
      const next = change(parseIndex(storage.get(BROWSER_INDEX_KEY)))
      if (next) storage.set(BROWSER_INDEX_KEY, JSON.stringify(next))
    },
    mark: async (id) => storage.set(BROWSER_MAKING_PREFIX + id, '1'),
    unmark: async (id) => storage.remove(BROWSER_MAKING_PREFIX + id),
  }
}

