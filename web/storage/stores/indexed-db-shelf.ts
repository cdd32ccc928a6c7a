// The browser store's images in IndexedDB: one record of bytes per story file
// in "files", the order list in "meta", making marks in "making". Images of
// the older local-storage layout are moved over when the shelf is made; each
// leaves local storage only once its copy has been read back from IndexedDB.
// One that could not be moved stays there and is still read, listed and
// removed; its first stored write moves it.
import { base64ToBytes } from '../crypto/base64'
import type { ImageShelf, KeyValueStorage } from './image-shelf'
import { BROWSER_INDEX_KEY, BROWSER_MAKING_PREFIX, BROWSER_STORY_PREFIX, parseIndex } from './image-shelf'

const DATABASE = 'qv-vorls'
const FILES = 'files'
const META = 'meta'
const MAKING = 'making'
const INDEX = 'index'

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

/** Runs `body` in one transaction and resolves with its result once the transaction has committed. */
function inTransaction<T>(db: IDBDatabase, stores: string[], mode: IDBTransactionMode, body: (tx: IDBTransaction) => Promise<T> | T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let tx: IDBTransaction
    try {
      tx = db.transaction(stores, mode)
    } catch (err) {
      reject(err)
      return
    }
    let result: T
    let failure: unknown = null
    tx.oncomplete = () => (failure ? reject(failure) : resolve(result))
    // A full quota ends here: the transaction aborts and nothing of it is stored.
    tx.onabort = () => reject(failure ?? tx.error ?? new DOMException('The transaction was aborted.', 'AbortError'))
    Promise.resolve()
      .then(() => body(tx))
      .then(
        (value) => void (result = value),
        (err: unknown) => {
          failure = err
          try {
            tx.abort()
          } catch {
            // already finished
          }
        },
      )
  })
}

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let req: IDBOpenDBRequest
    try {
      req = factory.open(name, 1)
    } catch (err) {
      reject(err)
      return
    }
    req.onupgradeneeded = () => {
      const db = req.result
      for (const store of [FILES, META, MAKING]) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store)
    }
    req.onsuccess = () => {
      const db = req.result
      db.onversionchange = () => db.close()
      resolve(db)
    }
    req.onerror = () => reject(req.error)
    req.onblocked = () => reject(new Error('The story storage is held by another tab of an older version.'))
  })
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

function asBytes(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value
  if (value instanceof ArrayBuffer) return new Uint8Array(value)
  return null
}

/** The local-storage layout the shelf moves from. */
function legacyLayout(storage: KeyValueStorage | null) {
  const keys = () => storage?.keys?.() ?? []
  const withPrefix = (prefix: string) =>
    keys()
      .filter((k) => k.startsWith(prefix) && k !== BROWSER_INDEX_KEY)
      .sort()
      .map((k) => k.slice(prefix.length))
  return {
    image: (id: string) => storage?.get(BROWSER_STORY_PREFIX + id) ?? null,
    imageIds: () => withPrefix(BROWSER_STORY_PREFIX).filter((id) => storage?.get(BROWSER_STORY_PREFIX + id) != null),
    removeImage: (id: string) => storage?.remove(BROWSER_STORY_PREFIX + id),
    index: () => parseIndex(storage?.get(BROWSER_INDEX_KEY)),
    hasIndex: () => (storage?.get(BROWSER_INDEX_KEY) ?? null) !== null,
    removeIndex: () => storage?.remove(BROWSER_INDEX_KEY),
    markIds: () => withPrefix(BROWSER_MAKING_PREFIX),
    marked: (id: string) => (storage?.get(BROWSER_MAKING_PREFIX + id) ?? null) !== null,
    unmark: (id: string) => storage?.remove(BROWSER_MAKING_PREFIX + id),
  }
}

/** Opens the shelf in database `name` of `factory`, moving `legacy`'s entries over first. */
export async function createIndexedDbShelf(factory: IDBFactory, legacy: KeyValueStorage | null, name = DATABASE): Promise<ImageShelf> {
  const db = await openDatabase(factory, name)
  const old = legacyLayout(legacy)

  const readFile = (id: string) => inTransaction(db, [FILES], 'readonly', async (tx) => asBytes(await request(tx.objectStore(FILES).get(id))))
  const putFile = (id: string, bytes: Uint8Array) =>
    inTransaction(db, [FILES], 'readwrite', (tx) => {
      tx.objectStore(FILES).put(bytes, id)
      tx.commit() // sent with the write, so a page being closed still stores it
    })
  const hasFile = (id: string) => inTransaction(db, [FILES], 'readonly', async (tx) => (await request(tx.objectStore(FILES).count(id))) > 0)
  const indexOf = (value: unknown) => (Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : [])
  /** The stored index, with entries of an index still in local storage after it. */
  const withLegacy = (ids: string[]) => [...ids, ...old.index().filter((id) => !ids.includes(id))]

  const updateIndex = (change: (ids: string[]) => string[] | null) =>
    inTransaction(db, [META], 'readwrite', async (tx) => {
      const store = tx.objectStore(META)
      const next = change(withLegacy(indexOf(await request(store.get(INDEX)))))
      if (next) store.put(next, INDEX)
    })

  /** One image moved: copied unless IndexedDB already has it, read back, then removed from local storage. */
  const moveImage = async (id: string) => {
    const text = old.image(id)
    if (text === null) return
    if (!(await hasFile(id))) {
      const bytes = text ? base64ToBytes(text) : new Uint8Array()
      await putFile(id, bytes)
      const copy = await readFile(id)
      if (!copy || !sameBytes(copy, bytes)) throw new Error(`The copy of story ${id} does not match its image.`)
    }
    old.removeImage(id)
  }

  /** Every decodable image in one transaction, read back in a second; then removed from local storage. */
  const moveTogether = async (ids: string[]) => {
    const images = new Map<string, Uint8Array>()
    for (const id of ids) {
      try {
        const text = old.image(id)
        if (text !== null) images.set(id, text ? base64ToBytes(text) : new Uint8Array())
      } catch {
        // left for the one-by-one move, which says why
      }
    }
    const copied = await inTransaction(db, [FILES], 'readwrite', async (tx) => {
      const files = tx.objectStore(FILES)
      const out: string[] = []
      for (const [id, bytes] of images) {
        if ((await request(files.count(id))) > 0) continue
        files.put(bytes, id)
        out.push(id)
      }
      return out
    })
    const copies = await inTransaction(db, [FILES], 'readonly', (tx) => Promise.all(copied.map((id) => request(tx.objectStore(FILES).get(id)))))
    copied.forEach((id, i) => {
      const copy = asBytes(copies[i])
      if (copy && sameBytes(copy, images.get(id)!)) return
      images.delete(id)
    })
    for (const id of images.keys()) old.removeImage(id)
  }

  const moveLegacy = async () => {
    for (const id of old.markIds()) {
      try {
        await inTransaction(db, [MAKING], 'readwrite', (tx) => void tx.objectStore(MAKING).put(1, id))
        old.unmark(id)
      } catch (err) {
        console.warn(`browser store: the making mark of "${id}" stays in local storage`, err)
      }
    }
    try {
      await moveTogether(old.imageIds())
    } catch (err) {
      console.warn('browser store: moving the stories together failed; moving them one by one', err)
    }
    for (const id of old.imageIds()) {
      try {
        await moveImage(id)
      } catch (err) {
        console.warn(`browser store: story "${id}" stays in local storage for now`, err)
      }
    }
    if (old.hasIndex()) {
      try {
        await updateIndex((ids) => ids)
        old.removeIndex()
      } catch (err) {
        console.warn('browser store: the story order stays in local storage for now', err)
      }
    }
  }
  if (legacy) await moveLegacy()

  return {
    async read(id) {
      const bytes = await readFile(id)
      if (bytes) return bytes
      const text = old.image(id)
      return text ? base64ToBytes(text) : null
    },
    async write(id, bytes) {
      await putFile(id, bytes)
      old.removeImage(id) // the stored copy is newer than anything left there
    },
    async has(id) {
      return (await hasFile(id)) || old.image(id) !== null
    },
    async removeImage(id) {
      await inTransaction(db, [FILES], 'readwrite', (tx) => void tx.objectStore(FILES).delete(id))
      old.removeImage(id)
    },
    async listing() {
      const [keys, index, marks] = await inTransaction(db, [FILES, META, MAKING], 'readonly', (tx) =>
        Promise.all([request(tx.objectStore(FILES).getAllKeys()), request(tx.objectStore(META).get(INDEX)), request(tx.objectStore(MAKING).getAllKeys())]),
      )
      const ids = withLegacy(indexOf(index))
      const stored = [...new Set([...keys.map(String), ...old.imageIds()])].sort()
      const marked = new Set([...marks.map(String), ...old.markIds(), ...ids.filter((id) => old.marked(id))])
      return { stored, index: ids, marked }
    },
    updateIndex,
    mark: (id) => inTransaction(db, [MAKING], 'readwrite', (tx) => void tx.objectStore(MAKING).put(1, id)),
    async unmark(id) {
      await inTransaction(db, [MAKING], 'readwrite', (tx) => void tx.objectStore(MAKING).delete(id))
      old.unmark(id)
    },
  }
}
