// The browser store: each story's database lives in the in-web-view SQLite
// engine and is kept in local storage as the base64 image of the whole file,
// under "qv-vorls:" and the id, with the order list under "qv-vorls:index".
//
// Invariants:
// 1. Outside a transaction every `run` and `vacuum` writes the image once; `all` never writes.
// 2. A committed transaction writes the image once; a rolled-back one writes nothing.
// 3. A failed image write fails the call; the in-memory database keeps the
//    change and the next successful write stores it.
// 4. A story being made carries the key "qv-vorls-making:" and its id from
//    before its first image until `commit`, which removes it before the index
//    names the story. `list` never answers a marked story, and removes the
//    image, index entry and mark of one this store did not start (a page that
//    ended while making it).
import { loadSqlEngine, sqlEngineDriver } from '../../story-db/index'
import type { SqlDriver, SqlEngineDatabase } from '../../story-db/index'
import { base64ToBytes, bytesToBase64 } from '../crypto/base64'
import type { FileStore } from './file-store'

export const BROWSER_STORY_PREFIX = 'qv-vorls:'
export const BROWSER_INDEX_KEY = 'qv-vorls:index'
/** Outside the image prefix, so no listing takes a mark for a story. */
const MAKING_PREFIX = 'qv-vorls-making:'

/** The key-value storage the browser store keeps its images in. */
export interface KeyValueStorage {
  get(key: string): string | null
  set(key: string, value: string): void
  remove(key: string): void
  /** Every key, when the storage can list them (enables list repair). */
  keys?(): string[]
}

function imageKey(id: string): string {
  const key = BROWSER_STORY_PREFIX + id
  if (key === BROWSER_INDEX_KEY) throw new Error(`Invalid story id: ${JSON.stringify(id)}`)
  return key
}

function browserDriver(database: SqlEngineDatabase, writeImage: () => void): SqlDriver {
  const inner = sqlEngineDriver(database)
  let inTransaction = false
  return {
    async run(sql, params = []) {
      await inner.run(sql, params)
      if (!inTransaction) writeImage()
    },
    all: (sql, params = []) => inner.all(sql, params),
    async transaction(body) {
      inTransaction = true
      let result
      try {
        result = await inner.transaction(body)
      } finally {
        inTransaction = false
      }
      writeImage()
      return result
    },
    async vacuum() {
      await inner.vacuum()
      if (!inTransaction) writeImage()
    },
  }
}

export function createBrowserFileStore(storage: KeyValueStorage): FileStore {
  const readIndex = (): string[] => {
    const text = storage.get(BROWSER_INDEX_KEY)
    if (!text) return []
    let value: unknown
    try {
      value = JSON.parse(text)
    } catch {
      return []
    }
    return Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : []
  }
  const writeIndex = (ids: string[]) => storage.set(BROWSER_INDEX_KEY, JSON.stringify(ids))
  const making = new Set<string>()
  const marked = (id: string) => storage.get(MAKING_PREFIX + id) !== null

  /** Forgets stories whose making another page began and never finished. */
  const removeLeftovers = (ids: string[]) => {
    for (const id of ids) {
      storage.remove(BROWSER_STORY_PREFIX + id)
      storage.remove(MAKING_PREFIX + id)
    }
    const index = readIndex()
    if (index.some((id) => ids.includes(id))) writeIndex(index.filter((id) => !ids.includes(id)))
  }

  return {
    async open(id, options) {
      const key = imageKey(id)
      if (options?.create) {
        storage.set(MAKING_PREFIX + id, '1')
        making.add(id)
      }
      const engine = await loadSqlEngine()
      const image = storage.get(key)
      const database = image ? new engine.Database(base64ToBytes(image)) : new engine.Database()
      try {
        database.exec('SELECT count(*) FROM sqlite_master') // a corrupt image fails here, not later
      } catch (err) {
        database.close()
        throw err
      }
      const writeImage = () => storage.set(key, bytesToBase64(database.export()))
      return {
        driver: browserDriver(database, writeImage),
        close: async () => {
          database.close()
        },
      }
    },

    async commit(id) {
      if (making.delete(id)) storage.remove(MAKING_PREFIX + id)
      const ids = readIndex()
      if (!ids.includes(id)) writeIndex([...ids, id])
    },

    async list() {
      const keys = storage.keys?.()
      const candidates = [...readIndex(), ...(keys ?? []).filter((k) => k.startsWith(MAKING_PREFIX)).map((k) => k.slice(MAKING_PREFIX.length))]
      const leftovers = [...new Set(candidates)].filter((id) => !making.has(id) && marked(id))
      if (leftovers.length > 0) removeLeftovers(leftovers)
      const hidden = (id: string) => making.has(id) || marked(id)
      const answer = new Set(readIndex().filter((id) => !hidden(id) && storage.get(BROWSER_STORY_PREFIX + id) !== null))
      if (!keys) return [...answer]
      let appended = false
      const found = keys.filter((k) => k.startsWith(BROWSER_STORY_PREFIX) && k !== BROWSER_INDEX_KEY).sort()
      for (const key of found) {
        const id = key.slice(BROWSER_STORY_PREFIX.length)
        if (!answer.has(id) && !hidden(id) && storage.get(key) !== null) {
          answer.add(id)
          appended = true
        }
      }
      if (appended) writeIndex([...answer])
      return [...answer]
    },

    async remove(id) {
      storage.remove(imageKey(id))
      writeIndex(readIndex().filter((x) => x !== id))
      if (making.delete(id)) storage.remove(MAKING_PREFIX + id)
    },
  }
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

let pageStore: FileStore | null = null
const pageBrowserStore = () => (pageStore ??= createBrowserFileStore(localStorageKeyValue(globalThis.localStorage)))

/** The browser store over the page's local storage. */
export const browserFileStore: FileStore = {
  open: (id, options) => pageBrowserStore().open(id, options),
  commit: (id) => pageBrowserStore().commit(id),
  list: () => pageBrowserStore().list(),
  remove: (id) => pageBrowserStore().remove(id),
}
