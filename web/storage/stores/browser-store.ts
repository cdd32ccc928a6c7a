// The browser store: each story's database lives in page memory in the store's
// own SQLite (page-engine.ts), whose file layer records the byte ranges every
// statement wrote, and is kept on an image shelf as the bytes of the whole file,
// with the order list beside it. The page's shelf is IndexedDB (images in chunks,
// a save putting only those the recorded ranges touch; moved over from local
// storage once); a key-value storage holding base64 images under "qv-vorls:" and
// the id, the order list under "qv-vorls:index", is the other.
//
// Invariants:
// 1. Outside a transaction every `run` and `vacuum` writes the image once; `all` never writes.
// 2. A committed transaction writes the image once; a rolled-back one writes nothing.
// 3. A failed image write fails the call and leaves the stored image as it
//    was; the in-memory database keeps the change and the next successful
//    write stores it.
// 4. A story being made carries a making mark from before its first image
//    until `commit`, which removes it before the index names the story.
//    `list` never answers a marked story, and removes the image, index entry
//    and mark of one this store did not start (a page that ended while making it).
// 5. No page reads a story being made, so its writes wait for `commit`, which
//    stores its image once before the mark goes; a failed store fails `commit`.
// 6. A write the shelf refuses because another tab stored a newer image fails the
//    call with that refusal, and the open database is replaced by the newer image:
//    the page goes on from the other tab's work, never over it.
// 7. The stored bytes are exactly the engine's file: the ranges a write names are
//    every change since the image the shelf last read or stored for this handle;
//    they are dropped only once stored, and after another handle's read or write
//    of the story the whole file is compared instead.
// 8. Inside a transaction the page gets its turn once a slice of statements has
//    run; the body awaits each answer, so nothing else runs on the database meanwhile.
import type { SqlDriver } from '../../story-db/index'
import type { FileStore } from './file-store'
import { BROWSER_INDEX_KEY, BROWSER_STORY_PREFIX, isStaleImageError, keyValueShelf, type ImageShelf, type KeyValueStorage, type StaleImageError } from './image-shelf'
import { createIndexedDbShelf, type IndexedDbShelfOptions } from './indexed-db-shelf'
import { loadPageEngine, type PageDatabase } from './page-engine'
import { nextTask } from '../next-task'

export { BROWSER_INDEX_KEY, BROWSER_STORY_PREFIX, StaleImageError, isStaleImageError } from './image-shelf'
export type { ImageShelf, KeyValueStorage } from './image-shelf'
export type { IndexedDbShelfOptions } from './indexed-db-shelf'

type StaleListener = (storyId: string, error: StaleImageError) => void
const staleListeners = new Set<StaleListener>()

/**
 * Calls `listener` whenever a write of this page is refused over another tab's newer
 * image, whatever operation made it; answers the function that stops the calls.
 */
export function onStaleImage(listener: StaleListener): () => void {
  staleListeners.add(listener)
  return () => void staleListeners.delete(listener)
}

function checkId(id: string): string {
  if (BROWSER_STORY_PREFIX + id === BROWSER_INDEX_KEY) throw new Error(`Invalid story id: ${JSON.stringify(id)}`)
  return id
}

/** When the page last had its turn, and how it gets the next one; a test may drive both. */
export interface StorePacing {
  /** Milliseconds of statements a transaction runs before the page gets its turn. */
  sliceMs: number
  now: () => number
  /** Resolves once the event loop has run the page's waiting work. */
  nextTurn: () => Promise<void>
}

export const DEFAULT_PACING: StorePacing = { sliceMs: 40, now: () => performance.now(), nextTurn: nextTask }

/**
 * `current` answers the open database's driver; it changes only between calls (invariant 6).
 * Inside a transaction a statement that ends a slice hands the page its turn before it
 * answers, so a long transaction never holds the page; the body awaits each answer, so the
 * order stays and no other statement runs meanwhile.
 */
function browserDriver(current: () => SqlDriver, writeImage: () => Promise<void>, pacing: StorePacing): SqlDriver {
  let inTransaction = false
  let sliceStart = 0
  const pace = async () => {
    if (!inTransaction || pacing.now() - sliceStart < pacing.sliceMs) return
    await pacing.nextTurn()
    sliceStart = pacing.now()
  }
  return {
    async run(sql, params = []) {
      await current().run(sql, params)
      if (!inTransaction) await writeImage()
      else await pace()
    },
    async all(sql, params = []) {
      const rows = await current().all(sql, params)
      await pace()
      return rows
    },
    async transaction(body) {
      inTransaction = true
      sliceStart = pacing.now()
      let result
      try {
        result = await current().transaction(body)
      } finally {
        inTransaction = false
      }
      await writeImage()
      return result
    },
    async vacuum() {
      await current().vacuum()
      if (!inTransaction) await writeImage()
    },
  }
}

/** The browser store over an image shelf (made on first use). */
export function createShelfFileStore(getShelf: () => Promise<ImageShelf>, pacing: StorePacing = DEFAULT_PACING): FileStore {
  const making = new Set<string>()
  /** The image writes of stories being made, held until `commit`. */
  const held = new Map<string, () => Promise<void>>()
  /** Ids this page has seen in the index; `commit` of one of them writes nothing. */
  const indexed = new Set<string>()
  /** Open handles per id; the shelf may forget an image none of them holds. */
  const handles = new Map<string, number>()
  /** Per id, the open database whose file the shelf last read or stored: its changes are the difference. */
  const shelfBase = new Map<string, PageDatabase>()

  /** Forgets stories whose making another page began and never finished. */
  const removeLeftovers = async (shelf: ImageShelf, ids: string[]) => {
    for (const id of ids) {
      await shelf.removeImage(id)
      await shelf.unmark(id)
    }
    await shelf.updateIndex((index) => (index.some((id) => ids.includes(id)) ? index.filter((id) => !ids.includes(id)) : null))
  }

  return {
    async open(id, options) {
      checkId(id)
      const shelf = await getShelf()
      if (options?.create) {
        await shelf.mark(id)
        making.add(id)
      }
      const engine = await loadPageEngine()
      handles.set(id, (handles.get(id) ?? 0) + 1)
      let closed = false
      const release = () => {
        if (closed) return
        closed = true
        const left = (handles.get(id) ?? 1) - 1
        if (left > 0) handles.set(id, left)
        else {
          handles.delete(id)
          shelfBase.delete(id)
          shelf.forget?.(id)
        }
      }
      /** Opens `image` and reads its schema, so that a corrupt image fails here, not later. */
      const openImage = async (image: Uint8Array | null) => {
        const opened = await engine.open(image)
        try {
          await opened.driver.all('SELECT count(*) FROM sqlite_master')
        } catch (err) {
          await opened.close()
          throw err
        }
        return opened
      }
      let database: PageDatabase
      try {
        database = await openImage(await shelf.read(id))
        shelfBase.set(id, database)
      } catch (err) {
        release()
        throw err
      }
      /** Goes on from the image another tab stored; keeps this one when that cannot be read. */
      const takeNewer = async () => {
        let next: PageDatabase
        try {
          const image = await shelf.read(id)
          if (!image) return
          next = await openImage(image)
        } catch (err) {
          console.warn(`browser store: the newer image of story "${id}" could not be read`, err)
          return
        }
        await database.close()
        database = next
        shelfBase.set(id, next)
      }
      const write = async () => {
        // Every change since the last stored write: one that failed is stored with the next.
        // After another handle's read or write of the story they say too little: all is compared.
        const current = shelfBase.get(id) === database
        const changed = database.changes()
        const count = changed.length
        try {
          await shelf.write(id, database.file(), current ? changed : undefined)
          database.dropChanges(count)
          shelfBase.set(id, database)
        } catch (err) {
          if (isStaleImageError(err)) {
            if (!closed) await takeNewer()
            for (const listener of [...staleListeners]) listener(id, err)
          }
          throw err
        }
      }
      const writeImage = async () => {
        if (making.has(id)) held.set(id, write)
        else await write()
      }
      return {
        driver: browserDriver(() => database.driver, writeImage, pacing),
        close: async () => {
          await database.close()
          release()
        },
      }
    },

    async commit(id) {
      const shelf = await getShelf()
      const write = held.get(id)
      if (write) {
        await write()
        held.delete(id)
      }
      if (making.delete(id)) await shelf.unmark(id)
      if (indexed.has(id)) return
      await shelf.updateIndex((ids) => (ids.includes(id) ? null : [...ids, id]))
      indexed.add(id)
    },

    async list() {
      const shelf = await getShelf()
      const { stored, index, marked: marks } = await shelf.listing()
      const leftovers = [...marks].filter((id) => !making.has(id))
      if (leftovers.length > 0) await removeLeftovers(shelf, leftovers)
      indexed.clear()
      for (const id of index) if (!leftovers.includes(id)) indexed.add(id)
      const hidden = (id: string) => making.has(id) || marks.has(id)
      const present = stored ? new Set(stored) : null
      const answer = new Set<string>()
      for (const id of index) {
        if (!hidden(id) && (present ? present.has(id) : await shelf.has(id))) answer.add(id)
      }
      if (!stored) return [...answer]
      const seen = new Set(index)
      let appended = false
      for (const id of stored) {
        if (!answer.has(id) && !hidden(id)) {
          answer.add(id)
          appended = true
        }
      }
      // Entries another call added meanwhile are kept after the answer.
      if (appended) await shelf.updateIndex((now) => [...answer, ...now.filter((id) => !answer.has(id) && !seen.has(id))])
      return [...answer]
    },

    async remove(id) {
      checkId(id)
      const shelf = await getShelf()
      await shelf.removeImage(id)
      await shelf.updateIndex((ids) => ids.filter((x) => x !== id))
      indexed.delete(id)
      held.delete(id)
      if (making.delete(id)) await shelf.unmark(id)
    },
  }
}

/** The browser store over a key-value storage (base64 images). */
export function createBrowserFileStore(storage: KeyValueStorage): FileStore {
  const shelf = keyValueShelf(storage)
  return createShelfFileStore(async () => shelf)
}

/**
 * The browser store over IndexedDB. Entries of `legacy` (the key-value layout)
 * are moved over on first use; one that cannot be moved stays there and is
 * still read.
 */
export function createIndexedDbFileStore(
  factory: IDBFactory,
  legacy: KeyValueStorage | null = null,
  options?: IndexedDbShelfOptions,
  /** Told each time the shelf has opened. */
  onOpened?: () => void,
): FileStore {
  let opening: Promise<ImageShelf> | null = null
  return createShelfFileStore(() => {
    opening ??= createIndexedDbShelf(factory, legacy, options).then((shelf) => {
      onOpened?.()
      return shelf
    })
    opening.catch(() => (opening = null)) // the next call tries again
    return opening
  })
}

/** Local storage as the browser store's key-value storage. */
export function localStorageKeyValue(local: Storage): KeyValueStorage {
  return {
    get: (key) => local.getItem(key),
    set: (key, value) => local.setItem(key, value),
    remove: (key) => local.removeItem(key),
    keys: () => {
      const out: string[] = []
      for (let i = 0; i < local.length; i++) {
        const key = local.key(i)
        if (key !== null) out.push(key)
      }
      return out
    },
  }
}

/**
 * Set in local storage once this browser's stories have been kept in IndexedDB; outside
 * the image prefix, so no listing takes it for a story.
 */
export const BROWSER_SHELF_KEY = 'qv-vorls-shelf'

export const INDEXED_DB_UNAVAILABLE = "Your stories are kept in this browser's IndexedDB, which this page cannot use right now."

/** A store whose every call fails with `message`: the stories are there but out of reach. */
function unreachableStore(message: string): FileStore {
  const fail = async (): Promise<never> => {
    throw new Error(message)
  }
  return { open: fail, commit: fail, list: fail, remove: fail }
}

function pageIndexedDb(): { factory: IDBFactory | null; why: string | null } {
  try {
    return { factory: globalThis.indexedDB ?? null, why: null }
  } catch (err) {
    return { factory: null, why: err instanceof Error ? err.message : String(err) }
  }
}

let pageStore: FileStore | null = null
function pageBrowserStore(): FileStore {
  if (pageStore) return pageStore
  const local = localStorageKeyValue(globalThis.localStorage)
  const { factory, why } = pageIndexedDb()
  if (factory) {
    pageStore = createIndexedDbFileStore(factory, local, undefined, () => {
      try {
        if (local.get(BROWSER_SHELF_KEY) === null) local.set(BROWSER_SHELF_KEY, 'indexeddb')
      } catch {
        // the mark only sharpens a later failure's message
      }
    })
  } else if (local.get(BROWSER_SHELF_KEY) !== null) {
    // Local storage would list none of them: an empty library would be a lie.
    pageStore = unreachableStore(why ? `${INDEXED_DB_UNAVAILABLE} ${why}` : INDEXED_DB_UNAVAILABLE)
  } else {
    // Without IndexedDB the images stay in local storage, as before.
    pageStore = createBrowserFileStore(local)
  }
  return pageStore
}

/** The browser store of the page: IndexedDB, with local storage's images moved over. */
export const browserFileStore: FileStore = {
  open: (id, options) => pageBrowserStore().open(id, options),
  commit: (id) => pageBrowserStore().commit(id),
  list: () => pageBrowserStore().list(),
  remove: (id) => pageBrowserStore().remove(id),
}
