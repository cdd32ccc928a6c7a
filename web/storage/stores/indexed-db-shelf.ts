// The browser store's images in IndexedDB: each story file as fixed-size
// chunks in "chunks" (keyed [id, n]) under a record in "files" (length, chunk
// size, chunk count, generation, stamp), the order list in "meta", making marks
// in "making". A save writes only the chunks that differ from the image this
// page last stored or read (those its named changes touch, or else those that
// compare unequal), with the record, in one transaction (all of them when the
// stored stamp is not the one the page knows); a file an earlier
// version kept as one record of bytes in "files" is still read and is chunked
// by its first save. Images of the older local-storage layout are moved over
// when the shelf is made; each leaves local storage only once its copy has
// been read back from IndexedDB. One that could not be moved stays there and
// is still read, listed and removed; its first stored write moves it.
// Several tabs share the database: a write checks, in its own transaction, that
// the stored record is still the one this page knows (same stamp, or none when
// it knows none) and is refused otherwise, so no tab stores over another's work.
import { base64ToBytes } from '../crypto/base64'
import type { ImageShelf, KeyValueStorage } from './image-shelf'
import { StaleImageError, BROWSER_INDEX_KEY, BROWSER_MAKING_PREFIX, BROWSER_STORY_PREFIX, parseIndex } from './image-shelf'

const DATABASE = 'qv-vorls'
/** 2 added "chunks"; version 1 kept each file as one record of bytes in "files". */
const VERSION = 2
const FILES = 'files'
const CHUNKS = 'chunks'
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
      req = factory.open(name, VERSION)
    } catch (err) {
      reject(err)
      return
    }
    req.onupgradeneeded = () => {
      const db = req.result
      for (const store of [FILES, CHUNKS, META, MAKING]) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store)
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

/** Chunk size of new writes: below the 64 KiB past which Chromium moves a value out into a file of its own. */
export const DEFAULT_CHUNK_SIZE = 32 * 1024

/** What "files" holds for a chunked image. */
interface FileRecord {
  length: number
  chunkSize: number
  chunks: number
  /** Goes up by one with every stored write. */
  generation: number
  /** Drawn afresh by every stored write: a page's memory of the image is current when it names the same. */
  stamp: number
}

/**
 * An image as this page last stored or read it; `stamp` and `chunkSize` null for one not
 * stored in chunks, `image` null when a write named its changes instead.
 */
interface KnownImage {
  image: Uint8Array | null
  stamp: number | null
  chunkSize: number | null
  /** The record's chunk count and generation; 0 for an image not stored in chunks. */
  chunks: number
  generation: number
}

/** An image as read from the storage. */
type ReadImage = KnownImage & { image: Uint8Array }

function freshStamp(): number {
  const [high, low] = crypto.getRandomValues(new Uint32Array(2))
  return (high & 0x1fffff) * 2 ** 32 + low
}

function isFileRecord(value: unknown): value is FileRecord {
  if (typeof value !== 'object' || value === null) return false
  const r = value as Record<string, unknown>
  const whole = (v: unknown) => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0
  return (
    whole(r.length) &&
    whole(r.chunkSize) &&
    (r.chunkSize as number) > 0 &&
    whole(r.chunks) &&
    whole(r.generation) &&
    whole(r.stamp) &&
    r.chunks === Math.ceil((r.length as number) / (r.chunkSize as number))
  )
}

function damaged(id: string, why: string): Error {
  return new Error(`The stored file of story ${id} is damaged: ${why}.`)
}

/** Whether `a` and `b` hold the same bytes in `start` .. `end`, both reaching `end`. */
function sameSpan(a: Uint8Array, b: Uint8Array, start: number, end: number): boolean {
  if (a.length < end || b.length < end) return false
  let i = start
  if ((a.byteOffset + start) % 4 === 0 && (b.byteOffset + start) % 4 === 0) {
    const words = (end - start) >> 2
    const wa = new Int32Array(a.buffer, a.byteOffset + start, words)
    const wb = new Int32Array(b.buffer, b.byteOffset + start, words)
    for (let k = 0; k < words; k++) if (wa[k] !== wb[k]) return false
    i += words * 4
  }
  for (; i < end; i++) if (a[i] !== b[i]) return false
  return true
}

/** Reading, storing and removing chunked images inside a transaction over "files" and "chunks". */
function chunkedImages(keys: typeof IDBKeyRange, chunkSize: number) {
  /** The keys of chunks `from` .. `to` (exclusive; open-ended when omitted) of `id`. */
  const range = (id: string, from: number, to?: number) =>
    to === undefined ? keys.bound([id, from], [id, Infinity]) : keys.bound([id, from], [id, to], false, true)

  return {
    /** The image `id` holds, assembled from its chunks and checked against its record; null when none is stored. */
    async read(tx: IDBTransaction, id: string): Promise<ReadImage | null> {
      const value: unknown = await request(tx.objectStore(FILES).get(id))
      if (value === undefined) return null
      const whole = asBytes(value)
      if (whole) return { image: whole, stamp: null, chunkSize: null, chunks: 0, generation: 0 }
      if (!isFileRecord(value)) throw damaged(id, 'its record cannot be read')
      const parts = value.chunks > 0 ? await request(tx.objectStore(CHUNKS).getAll(range(id, 0, value.chunks))) : []
      if (parts.length !== value.chunks) throw damaged(id, `${value.chunks - parts.length} of its ${value.chunks} chunks are missing`)
      const image = new Uint8Array(value.length)
      let at = 0
      for (let i = 0; i < parts.length; i++) {
        const bytes = asBytes(parts[i])
        const expected = Math.min(value.chunkSize, value.length - at)
        if (!bytes || bytes.length !== expected) {
          throw damaged(id, `chunk ${i + 1} of ${value.chunks} holds ${bytes ? bytes.length : 'no'} bytes where ${expected} belong`)
        }
        image.set(bytes, at)
        at += expected
      }
      return { image, stamp: value.stamp, chunkSize: value.chunkSize, chunks: value.chunks, generation: value.generation }
    },

    /**
     * Stores `bytes` as `id`'s image when the stored record is the one `known` names (no
     * record when `known` is absent); otherwise another tab wrote or removed it since and
     * the write fails with a `StaleImageError`, the transaction aborted with everything it
     * sent. Only chunks that differ from `known` are put: those `changed` touches when given,
     * else those that compare unequal; chunks past the new end are deleted. Every request
     * goes out with the record's read, before its answer: the storage works through them
     * while the page is busy, and the answer is the only one waited on before the commit.
     * Resolves with the new record once the writes are sent.
     */
    async store(tx: IDBTransaction, id: string, bytes: Uint8Array, known: KnownImage | undefined, changed?: readonly (readonly [number, number])[]): Promise<FileRecord> {
      const files = tx.objectStore(FILES)
      const chunks = tx.objectStore(CHUNKS)
      const asked = request(files.get(id))
      asked.catch(() => undefined) // a put refused below fails the write; the read then only aborts
      const count = Math.ceil(bytes.length / chunkSize)
      const chunk = (i: number) => bytes.slice(i * chunkSize, Math.min((i + 1) * chunkSize, bytes.length)) // a copy: a view would store its whole buffer
      // The stored chunks are the known image's when the record still names it (checked below).
      const incremental = known !== undefined && known.stamp !== null && known.chunkSize === chunkSize
      if (changed && incremental) {
        const put = new Set<number>()
        for (const [start, end] of changed) {
          const last = Math.min(count - 1, Math.floor((end - 1) / chunkSize))
          for (let i = Math.max(0, Math.floor(start / chunkSize)); i <= last; i++) {
            if (put.has(i)) continue
            put.add(i)
            chunks.put(chunk(i), [id, i])
          }
        }
      } else {
        const image = !changed && incremental ? known.image : null
        for (let i = 0; i < count; i++) {
          const start = i * chunkSize
          const end = Math.min(start + chunkSize, bytes.length)
          if (image && Math.min(start + chunkSize, image.length) === end && sameSpan(image, bytes, start, end)) continue
          chunks.put(chunk(i), [id, i])
        }
      }
      if (!incremental || known.chunks > count) chunks.delete(range(id, count))
      const record: FileRecord = { length: bytes.length, chunkSize, chunks: count, generation: (known?.generation ?? 0) + 1, stamp: freshStamp() }
      files.put(record, id)
      const value: unknown = await asked
      const stored = isFileRecord(value) ? value : null
      const current = !known ? value === undefined : known.stamp === null ? asBytes(value) !== null : stored !== null && stored.stamp === known.stamp
      if (!current) {
        tx.abort() // undoes what went out with the read
        throw new StaleImageError(id, value === undefined)
      }
      return record
    },

    remove(tx: IDBTransaction, id: string): void {
      tx.objectStore(FILES).delete(id)
      tx.objectStore(CHUNKS).delete(range(id, 0))
    },
  }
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

export interface IndexedDbShelfOptions {
  /** The database's name; "qv-vorls" unless told. */
  name?: string
  /** The key range class of `factory`'s implementation; the page's own unless told. */
  keyRange?: typeof IDBKeyRange
  /** Chunk size of new writes, in bytes. */
  chunkSize?: number
}

/** Opens the shelf in `factory`'s story database, moving `legacy`'s entries over first. */
export async function createIndexedDbShelf(factory: IDBFactory, legacy: KeyValueStorage | null, options: IndexedDbShelfOptions = {}): Promise<ImageShelf> {
  const keyRange = options.keyRange ?? globalThis.IDBKeyRange
  if (!keyRange) throw new Error('IndexedDB key ranges are not available here.')
  const chunkSize = options.chunkSize ?? DEFAULT_CHUNK_SIZE
  if (!Number.isSafeInteger(chunkSize) || chunkSize <= 0 || chunkSize % 4 !== 0) throw new Error(`Invalid chunk size: ${chunkSize}`)
  const db = await openDatabase(factory, options.name ?? DATABASE)
  const old = legacyLayout(legacy)
  const images = chunkedImages(keyRange, chunkSize)
  /** Per story, the image as this page last stored or read it, for the next write to compare with. */
  const known = new Map<string, KnownImage>()

  const readFile = async (id: string) => {
    const found = await inTransaction(db, [FILES, CHUNKS], 'readonly', (tx) => images.read(tx, id))
    if (!found) return null
    known.set(id, found)
    return found.image.slice() // the caller's own copy; the kept one stays as stored
  }
  const putFile = async (id: string, bytes: Uint8Array, changed?: readonly (readonly [number, number])[]) => {
    const record = await inTransaction(db, [FILES, CHUNKS], 'readwrite', async (tx) => {
      const record = await images.store(tx, id, bytes, known.get(id), changed)
      tx.commit() // sent with the writes, so a page being closed still stores them
      return record
    })
    // Without changes named, the caller leaves `bytes` as they are for the next compare.
    known.set(id, { image: changed ? null : bytes, stamp: record.stamp, chunkSize, chunks: record.chunks, generation: record.generation })
  }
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
    const moving = new Map<string, Uint8Array>()
    for (const id of ids) {
      try {
        const text = old.image(id)
        if (text !== null) moving.set(id, text ? base64ToBytes(text) : new Uint8Array())
      } catch {
        // left for the one-by-one move, which says why
      }
    }
    const copied = await inTransaction(db, [FILES, CHUNKS], 'readwrite', async (tx) => {
      const out: string[] = []
      for (const [id, bytes] of moving) {
        if ((await request(tx.objectStore(FILES).count(id))) > 0) continue
        await images.store(tx, id, bytes, undefined)
        out.push(id)
      }
      return out
    })
    const copies = await inTransaction(db, [FILES, CHUNKS], 'readonly', (tx) => Promise.all(copied.map((id) => images.read(tx, id).catch(() => null))))
    copied.forEach((id, i) => {
      const copy = copies[i]
      if (copy && sameBytes(copy.image, moving.get(id)!)) known.set(id, copy)
      else moving.delete(id)
    })
    for (const id of moving.keys()) old.removeImage(id)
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
    async write(id, bytes, changed) {
      await putFile(id, bytes, changed)
      old.removeImage(id) // the stored copy is newer than anything left there
    },
    async has(id) {
      return (await hasFile(id)) || old.image(id) !== null
    },
    async removeImage(id) {
      known.delete(id)
      await inTransaction(db, [FILES, CHUNKS], 'readwrite', (tx) => images.remove(tx, id))
      old.removeImage(id)
    },
    forget: (id) => void known.delete(id),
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
