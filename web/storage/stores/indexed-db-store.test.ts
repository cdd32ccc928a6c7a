import { afterEach, describe, expect, it, vi } from 'vitest'
import { IDBFactory, IDBKeyRange, IDBObjectStore } from 'fake-indexeddb'
import { loadSqlEngine, type SqlDriver } from '../../story-db/index'
import { bytesToBase64 } from '../crypto/base64'
import { createIndexedDbFileStore as storeOver, onStaleImage, StaleImageError, type IndexedDbShelfOptions, type KeyValueStorage } from './browser-store'

/** The store over fake-indexeddb, whose key ranges are its own. */
const createIndexedDbFileStore = (factory: IDBFactory, legacy: KeyValueStorage | null = null, options: IndexedDbShelfOptions = {}) =>
  storeOver(factory, legacy, { keyRange: IDBKeyRange, ...options })

/** A local-storage stand-in holding the older layout. */
function legacyStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial))
  const storage: KeyValueStorage = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => void map.set(k, v),
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
  return { storage, map }
}

async function fileWith(rows: string[]): Promise<Uint8Array> {
  const engine = await loadSqlEngine()
  const db = new engine.Database()
  db.run('CREATE TABLE t (a TEXT)')
  for (const a of rows) db.run('INSERT INTO t VALUES (?)', [a])
  const bytes = db.export()
  db.close()
  return bytes
}

function openRaw(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    const req = factory.open('qv-vorls')
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

const ask = <T,>(r: IDBRequest<T>) => new Promise<T>((resolve, reject) => ((r.onsuccess = () => resolve(r.result)), (r.onerror = () => reject(r.error))))

/**
 * The stored files of the story database as a later page would find them, each as one
 * image (a chunked file put together by its record), with its chunks' keys; and the index.
 */
async function records(factory: IDBFactory): Promise<{ files: Record<string, unknown>; chunks: Record<string, number[]>; index: unknown }> {
  const db = await openRaw(factory)
  const chunked = db.objectStoreNames.contains('chunks')
  const tx = db.transaction(chunked ? ['files', 'chunks', 'meta'] : ['files', 'meta'])
  const keys = await ask(tx.objectStore('files').getAllKeys())
  const values = await ask(tx.objectStore('files').getAll())
  const chunkKeys = chunked ? ((await ask(tx.objectStore('chunks').getAllKeys())) as [string, number][]) : []
  const chunkValues = chunked ? ((await ask(tx.objectStore('chunks').getAll())) as Uint8Array[]) : []
  // Each chunk holds its own bytes, not a view of the whole image's buffer.
  for (const v of chunkValues) expect(v.buffer.byteLength).toBe(v.length)
  const index = await ask(tx.objectStore('meta').get('index'))
  db.close()
  const chunks: Record<string, number[]> = {}
  chunkKeys.forEach(([id, n]) => (chunks[id] ??= []).push(n))
  const files = Object.fromEntries(
    keys.map((k, i) => {
      const value = values[i] as Uint8Array | { length: number; chunks: number }
      if (value instanceof Uint8Array) return [String(k), value]
      const parts = chunkKeys.flatMap(([id, n], j) => (id === k && n < value.chunks ? [chunkValues[j]] : []))
      const image = new Uint8Array(parts.reduce((n, p) => n + p.length, 0))
      parts.reduce((at, p) => (image.set(p, at), at + p.length), 0)
      expect(image.length).toBe(value.length)
      return [String(k), image]
    }),
  )
  return { files, chunks, index }
}

/** Makes every put of a file record for the given ids fail as a full quota does. */
function refusePuts(ids: () => string[]) {
  const put = IDBObjectStore.prototype.put
  vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
    if (this.name === 'files' && ids().includes(String(key))) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
    return put.call(this, value, key)
  })
}

afterEach(() => vi.restoreAllMocks())

describe('IndexedDB browser store', () => {
  it('keeps each story as its file: create, save, reopen in a later page, list, delete', async () => {
    const factory = new IDBFactory()
    const store = createIndexedDbFileStore(factory)
    const { driver, close } = await store.open('s1', { create: true })
    await driver.transaction(async () => {
      await driver.run('CREATE TABLE t (a TEXT)')
      await driver.run("INSERT INTO t VALUES ('kept')")
    })
    expect(await store.list()).toEqual([]) // still being made
    await store.commit('s1')
    await (await store.open('s2')).driver.run('CREATE TABLE u (b TEXT)')
    await store.commit('s2')
    await close()

    const stored = await records(factory)
    expect(Object.keys(stored.files)).toEqual(['s1', 's2'])
    expect(stored.files.s1).toBeInstanceOf(Uint8Array)
    expect(stored.index).toEqual(['s1', 's2'])

    const later = createIndexedDbFileStore(factory)
    expect(await later.list()).toEqual(['s1', 's2'])
    expect(await (await later.open('s1')).driver.all('SELECT a FROM t')).toEqual([{ a: 'kept' }])
    await later.remove('s1')
    expect(await later.list()).toEqual(['s2'])
    const left = await records(factory)
    expect(left).toMatchObject({ files: { s2: expect.any(Uint8Array) }, index: ['s2'] })
    expect(Object.keys(left.files)).toEqual(['s2'])
    expect(left.chunks).toEqual({ s2: [0] })
  })

  it('a save the storage refuses fails the call and keeps the previous file; the next stored save has everything', async () => {
    const factory = new IDBFactory()
    const store = createIndexedDbFileStore(factory)
    const { driver } = await store.open('s1')
    await driver.run('CREATE TABLE t (a TEXT)')
    await driver.run("INSERT INTO t VALUES ('old')")
    let refused = ['s1']
    refusePuts(() => refused)
    const failure = await driver.transaction(() => driver.run("INSERT INTO t VALUES ('new')")).catch((e: unknown) => e)
    expect(failure).toMatchObject({ name: 'QuotaExceededError' })
    expect(await (await createIndexedDbFileStore(factory).open('s1')).driver.all('SELECT a FROM t')).toEqual([{ a: 'old' }])
    refused = []
    await driver.run("INSERT INTO t VALUES ('later')")
    const again = await createIndexedDbFileStore(factory).open('s1')
    expect(await again.driver.all('SELECT a FROM t ORDER BY rowid')).toEqual([{ a: 'old' }, { a: 'new' }, { a: 'later' }])
  })

  it('a story being made is stored once, at commit; a commit the storage refuses fails and lists nothing', async () => {
    const factory = new IDBFactory()
    const store = createIndexedDbFileStore(factory)
    const puts = vi.spyOn(IDBObjectStore.prototype, 'put')
    const filePuts = () => puts.mock.contexts.filter((c) => (c as IDBObjectStore).name === 'files').length
    const { driver } = await store.open('s1', { create: true })
    for (const sql of ['CREATE TABLE t (a TEXT)', "INSERT INTO t VALUES ('one')"]) await driver.transaction(() => driver.run(sql))
    expect(filePuts()).toBe(0)
    await store.commit('s1')
    expect(filePuts()).toBe(1)
    await driver.run("INSERT INTO t VALUES ('two')")
    expect(filePuts()).toBe(2)

    const made = await store.open('s2', { create: true })
    await made.driver.run('CREATE TABLE t (a TEXT)')
    vi.restoreAllMocks()
    refusePuts(() => ['s2'])
    await expect(store.commit('s2')).rejects.toMatchObject({ name: 'QuotaExceededError' })
    expect(await store.list()).toEqual(['s1'])
    expect(await createIndexedDbFileStore(factory).list()).toEqual(['s1'])
  })

  it('list repair and leftovers as in local storage: index [a, b], files a and c, a half-made d', async () => {
    const factory = new IDBFactory()
    const first = createIndexedDbFileStore(factory)
    for (const id of ['c', 'a', 'b']) {
      await (await first.open(id)).driver.run('CREATE TABLE t (a TEXT)')
      await first.commit(id)
    }
    await first.remove('c')
    await first.commit('c') // index [a, b, c] with no file for c
    await (await first.open('d', { create: true })).driver.run('CREATE TABLE t (a TEXT)')
    await first.remove('b')
    expect(await first.list()).toEqual(['a'])
    const next = createIndexedDbFileStore(factory) // the first page ended while making "d"
    expect(await next.list()).toEqual(['a'])
    expect(Object.keys((await records(factory)).files)).toEqual(['a'])
  })
})

describe('moving local storage over', () => {
  it('moves every image, the order and the marks, and empties local storage of them', async () => {
    const [a, b] = [await fileWith(['in a']), await fileWith(['in b'])]
    const legacy = legacyStorage({
      'qv-vorls:index': '["b","a"]',
      'qv-vorls:a': bytesToBase64(a),
      'qv-vorls:b': bytesToBase64(b),
      'qv-vorls:half': bytesToBase64(a),
      'qv-vorls-making:half': '1',
      'qv-local-stories': '1',
    })
    const factory = new IDBFactory()
    const store = createIndexedDbFileStore(factory, legacy.storage)
    expect(await store.list()).toEqual(['b', 'a'])
    expect([...legacy.map.keys()]).toEqual(['qv-local-stories'])
    const stored = await records(factory)
    expect(stored.files).toEqual({ a, b })
    expect(stored.chunks).toEqual({ a: [0], b: [0] }) // in chunks straight away
    expect(stored.index).toEqual(['b', 'a'])
    expect(await (await store.open('b')).driver.all('SELECT a FROM t')).toEqual([{ a: 'in b' }])
  })

  it('an image that fails to move stays in local storage, still opens and lists, and moves with its first stored save', async () => {
    const legacy = legacyStorage({
      'qv-vorls:index': '["a","b"]',
      'qv-vorls:a': bytesToBase64(await fileWith(['in a'])),
      'qv-vorls:b': bytesToBase64(await fileWith(['in b'])),
    })
    const factory = new IDBFactory()
    let refused = ['a']
    refusePuts(() => refused)
    const store = createIndexedDbFileStore(factory, legacy.storage)
    expect(await store.list()).toEqual(['a', 'b'])
    expect([...legacy.map.keys()]).toEqual(['qv-vorls:a'])
    const { driver } = await store.open('a')
    expect(await driver.all('SELECT a FROM t')).toEqual([{ a: 'in a' }])
    await expect(driver.run("INSERT INTO t VALUES ('more')")).rejects.toMatchObject({ name: 'QuotaExceededError' })
    expect(legacy.map.has('qv-vorls:a')).toBe(true)

    refused = []
    await driver.run("INSERT INTO t VALUES ('stored')")
    expect(legacy.map.size).toBe(0)
    const later = createIndexedDbFileStore(factory, legacy.storage)
    expect(await later.list()).toEqual(['a', 'b'])
    expect(await (await later.open('a')).driver.all('SELECT a FROM t')).toEqual([{ a: 'in a' }, { a: 'more' }, { a: 'stored' }])
  })

  it('a page that ended between copy and removal: the copy in IndexedDB wins, the old entry goes', async () => {
    const factory = new IDBFactory()
    const first = createIndexedDbFileStore(factory)
    const { driver } = await first.open('a')
    await driver.run('CREATE TABLE t (a TEXT)')
    await driver.run("INSERT INTO t VALUES ('newer')")
    await first.commit('a')
    const legacy = legacyStorage({ 'qv-vorls:a': bytesToBase64(await fileWith(['older'])), 'qv-vorls:index': '["a"]' })
    const store = createIndexedDbFileStore(factory, legacy.storage)
    expect(await (await store.open('a')).driver.all('SELECT a FROM t')).toEqual([{ a: 'newer' }])
    expect(legacy.map.size).toBe(0)
    expect(await store.list()).toEqual(['a'])
  })
})

describe('story files in chunks', () => {
  const SMALL = { chunkSize: 4096 } // one engine page per chunk

  /** A story of `rows` long rows, written in one save. */
  async function filled(store: ReturnType<typeof createIndexedDbFileStore>, id: string, rows: number, word = 'row') {
    const opened = await store.open(id)
    await opened.driver.transaction(async () => {
      await opened.driver.run('CREATE TABLE t (a TEXT)')
      for (let i = 0; i < rows; i++) await opened.driver.run('INSERT INTO t VALUES (?)', [`${word} ${i} `.repeat(100)])
    })
    return opened
  }

  /** Every put from now on: its store, key and transaction. */
  function watchPuts() {
    const seen: Array<{ store: string; key: unknown; tx: IDBTransaction }> = []
    const put = IDBObjectStore.prototype.put
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      seen.push({ store: this.name, key, tx: this.transaction })
      return put.call(this, value, key)
    })
    return {
      keys: (store: string) => seen.filter((p) => p.store === store).map((p) => p.key),
      transactions: () => new Set(seen.map((p) => p.tx)).size,
    }
  }

  function differingChunks(a: Uint8Array, b: Uint8Array, size: number): number[] {
    const out: number[] = []
    for (let n = 0; n * size < Math.max(a.length, b.length); n++) {
      const [x, y] = [a.subarray(n * size, (n + 1) * size), b.subarray(n * size, (n + 1) * size)]
      if (x.length !== y.length || x.some((v, i) => v !== y[i])) out.push(n)
    }
    return out
  }

  /** What a later page finds in story `id`: its rows and the engine's integrity verdict. */
  async function later(factory: IDBFactory, id: string) {
    const { driver, close } = await createIndexedDbFileStore(factory, null, SMALL).open(id)
    const out = { rows: (await driver.all('SELECT a FROM t ORDER BY rowid')).map((r) => String(r.a).split(' ').slice(0, 2).join(' ')), check: await driver.all('PRAGMA integrity_check') }
    await close()
    return out
  }

  const imageOf = async (factory: IDBFactory, id: string) => (await records(factory)).files[id] as Uint8Array
  const range = (n: number) => Array.from({ length: n }, (_, i) => i)

  it('a save puts only the chunks that changed and the record, in one transaction', async () => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 120)
    const before = await imageOf(factory, 's1')
    const puts = watchPuts()
    await driver.run("UPDATE t SET a = 'changed' WHERE rowid = 60")
    const after = await imageOf(factory, 's1')
    const changed = differingChunks(before, after, 4096)
    expect(before.length / 4096).toBeGreaterThan(20)
    expect(changed.length).toBeGreaterThan(0)
    expect(changed.length).toBeLessThan(5)
    expect(puts.keys('chunks')).toEqual(changed.map((n) => ['s1', n]))
    expect(puts.keys('files')).toEqual(['s1'])
    expect(puts.transactions()).toBe(1)
    const found = await later(factory, 's1')
    expect(found.rows[59]).toBe('changed')
    expect(found.check).toEqual([{ integrity_check: 'ok' }])
  })

  it.each([
    ['one row changed', (driver: SqlDriver) => driver.run("UPDATE t SET a = 'changed' WHERE rowid = 20")],
    ['the file grown', (driver: SqlDriver) => driver.transaction(async () => {
      for (let i = 0; i < 20; i++) await driver.run('INSERT INTO t VALUES (?)', [`more ${i} `.repeat(100)])
    })],
    ['the file shrunk', async (driver: SqlDriver) => {
      await driver.run('DELETE FROM t WHERE rowid > 10')
      await driver.vacuum()
    }],
  ])('%s: the save sends every write with the check of the stored record, before its answer', async (_, change) => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 40)
    const sent: string[] = []
    const atAnswer: string[][] = []
    const { put, delete: remove, get } = IDBObjectStore.prototype
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      sent.push(`put ${this.name}`)
      return put.call(this, value, key)
    })
    vi.spyOn(IDBObjectStore.prototype, 'delete').mockImplementation(function (this: IDBObjectStore, key: IDBValidKey | IDBKeyRange) {
      sent.push(`delete ${this.name}`)
      return remove.call(this, key)
    })
    vi.spyOn(IDBObjectStore.prototype, 'get').mockImplementation(function (this: IDBObjectStore, key: IDBValidKey | IDBKeyRange) {
      const req = get.call(this, key)
      if (this.name === 'files') req.addEventListener('success', () => atAnswer.push([...sent]))
      return req
    })
    await change(driver)
    vi.restoreAllMocks()
    expect(atAnswer.length).toBeGreaterThan(0)
    // Each save's writes (its chunks, then its record) were all out when the record's answer came.
    let from = 0
    for (const seen of atAnswer) {
      const own = seen.slice(from)
      expect(own.length).toBeGreaterThan(1)
      expect(own[own.length - 1]).toBe('put files')
      expect(own.slice(0, -1).every((w) => w.endsWith(' chunks'))).toBe(true)
      from = seen.length
    }
    expect(sent.length).toBe(from)
    expect((await later(factory, 's1')).check).toEqual([{ integrity_check: 'ok' }])
  })

  it('a growing file adds chunks; a shrinking one deletes its trailing chunks in the same save', async () => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 10)
    const small = await records(factory)
    expect(small.chunks.s1).toEqual(range(Math.ceil((small.files.s1 as Uint8Array).length / 4096)))

    await driver.transaction(async () => {
      for (let i = 0; i < 100; i++) await driver.run('INSERT INTO t VALUES (?)', [`more ${i} `.repeat(100)])
    })
    const grown = await records(factory)
    const grownChunks = Math.ceil((grown.files.s1 as Uint8Array).length / 4096)
    expect(grownChunks).toBeGreaterThan(small.chunks.s1.length + 15)
    expect(grown.chunks.s1).toEqual(range(grownChunks))
    expect((await later(factory, 's1')).rows).toHaveLength(110)

    await driver.run("DELETE FROM t WHERE a LIKE 'more%'")
    await driver.vacuum()
    const shrunk = await records(factory)
    expect(shrunk.chunks.s1).toEqual(range(Math.ceil((shrunk.files.s1 as Uint8Array).length / 4096)))
    expect(shrunk.chunks.s1.length).toBeLessThan(grownChunks / 4)
    expect(await later(factory, 's1')).toEqual({ rows: range(10).map((i) => `row ${i}`), check: [{ integrity_check: 'ok' }] })
  })

  const theirRows = (rows: string[]) => rows.map((r) => (r.startsWith('theirs') ? 'theirs' : r))

  it.each([
    ['saved by another page', async (other: ReturnType<typeof createIndexedDbFileStore>) => {
      const { driver } = await other.open('s1')
      await driver.transaction(async () => {
        for (let i = 0; i < 40; i++) await driver.run('UPDATE t SET a = ? WHERE rowid = ?', [`theirs ${i} `.repeat(30), i * 3 + 1])
      })
    }, (i: number) => (i % 3 === 0 && i < 120 ? 'theirs' : `mine ${i}`)],
    ['removed and made again by another page', async (other: ReturnType<typeof createIndexedDbFileStore>) => {
      await other.remove('s1')
      await filled(other, 's1', 60, 'theirs')
    }, () => 'theirs'],
  ])('a file %s since this page last stored it: this page\'s save is refused, theirs stays whole, and this page goes on from it', async (_, change, row) => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 60, 'mine')
    await change(createIndexedDbFileStore(factory, null, SMALL))
    const theirs = await later(factory, 's1')
    const told: string[] = []
    const stop = onStaleImage((id) => void told.push(id))
    await expect(driver.run("INSERT INTO t VALUES ('mine lost')")).rejects.toThrow(new StaleImageError('s1', false))
    stop()
    expect(told).toEqual(['s1'])
    expect(await later(factory, 's1')).toEqual(theirs)
    // The open story is the other page's now: what this page does next is stored over theirs.
    expect(theirRows((await driver.all('SELECT a FROM t ORDER BY rowid')).map((r) => String(r.a).split(' ').slice(0, 2).join(' ')))).toEqual(theirRows(theirs.rows))
    await driver.run("INSERT INTO t VALUES ('mine again')")
    const found = await later(factory, 's1')
    expect(theirRows(found.rows)).toEqual([...range(60).map(row), 'mine again'])
    expect(found.check).toEqual([{ integrity_check: 'ok' }])
  })

  it('a file another page removed is not made again by this page\'s save', async () => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 5)
    const other = createIndexedDbFileStore(factory, null, SMALL)
    await other.remove('s1')
    for (const attempt of ['first', 'second']) {
      await expect(driver.run('INSERT INTO t VALUES (?)', [attempt])).rejects.toThrow('This story was deleted in another tab.')
    }
    expect((await records(factory)).files).toEqual({})
    expect(await other.list()).toEqual([])
  })

  /** Makes the `nth` chunk put of each save fail as `how` says. */
  function failChunkPut(nth: number, how: 'quota' | 'closed') {
    const put = IDBObjectStore.prototype.put
    let count = 0
    return vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (this.name === 'chunks' && ++count === nth) {
        if (how === 'quota') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
        const req = put.call(this, value, key)
        this.transaction.abort() // the page went away with the save half sent
        return req
      }
      return put.call(this, value, key)
    })
  }

  it.each([
    ['the quota refuses a chunk', () => failChunkPut(2, 'quota'), 'QuotaExceededError'],
    ['the quota refuses the record', () => refusePuts(() => ['s1']), 'QuotaExceededError'],
    ['the save is cut off after some chunks', () => failChunkPut(3, 'closed'), expect.stringMatching(/^(AbortError|TransactionInactiveError)$/)],
  ])('%s: the save fails, the stored file stays byte for byte, and the next save stores everything', async (_, fail, name) => {
    const factory = new IDBFactory()
    const { driver } = await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 30)
    const before = await records(factory)
    fail()
    const grow = driver.transaction(async () => {
      for (let i = 0; i < 30; i++) await driver.run('INSERT INTO t VALUES (?)', [`lost ${i} `.repeat(40)])
    })
    await expect(grow).rejects.toMatchObject({ name })
    expect(await records(factory)).toEqual(before)
    vi.restoreAllMocks()
    await driver.run("INSERT INTO t VALUES ('after')")
    const found = await later(factory, 's1')
    expect(found.rows).toEqual([...range(30).map((i) => `row ${i}`), ...range(30).map((i) => `lost ${i}`), 'after'])
    expect(found.check).toEqual([{ integrity_check: 'ok' }])
  })

  it.each([
    ['a chunk is missing', (chunks: IDBObjectStore) => chunks.delete(['s1', 1]), /damaged: 1 of its \d+ chunks are missing/],
    ['the last chunk is missing', (chunks: IDBObjectStore, n: number) => chunks.delete(['s1', n - 1]), /damaged: 1 of its \d+ chunks are missing/],
    ['a chunk is short', (chunks: IDBObjectStore) => chunks.put(new Uint8Array(100), ['s1', 1]), /damaged: chunk 2 of \d+ holds 100 bytes where 4096 belong/],
    ['the record is unreadable', (_: IDBObjectStore, __: number, files: IDBObjectStore) => files.put({ length: 'many' }, 's1'), /damaged: its record cannot be read/],
  ])('%s: opening the story fails clearly', async (_, damage, message) => {
    const factory = new IDBFactory()
    await filled(createIndexedDbFileStore(factory, null, SMALL), 's1', 30)
    const n = (await records(factory)).chunks.s1.length
    const db = await openRaw(factory)
    const tx = db.transaction(['files', 'chunks'], 'readwrite')
    damage(tx.objectStore('chunks'), n, tx.objectStore('files'))
    await new Promise((resolve) => (tx.oncomplete = resolve))
    db.close()
    await expect(createIndexedDbFileStore(factory, null, SMALL).open('s1')).rejects.toThrow(new RegExp(`^The stored file of story s1 is ${message.source.slice(0)}`))
  })

  it('a database of the earlier layout: its whole-file records open and list, and each is chunked by its first save', async () => {
    const factory = new IDBFactory()
    const [old, other] = [await fileWith(['from version 1']), await fileWith(['untouched'])]
    const db = await new Promise<IDBDatabase>((resolve, reject) => {
      const req = factory.open('qv-vorls', 1)
      req.onupgradeneeded = () => ['files', 'meta', 'making'].forEach((s) => req.result.createObjectStore(s))
      req.onsuccess = () => resolve(req.result)
      req.onerror = () => reject(req.error)
    })
    const tx = db.transaction(['files', 'meta'], 'readwrite')
    tx.objectStore('files').put(old, 'old')
    tx.objectStore('files').put(other, 'other')
    tx.objectStore('meta').put(['old', 'other'], 'index')
    await new Promise((resolve) => (tx.oncomplete = resolve))
    db.close()

    const store = createIndexedDbFileStore(factory, null, SMALL)
    expect(await store.list()).toEqual(['old', 'other'])
    const { driver } = await store.open('old')
    expect(await driver.all('SELECT a FROM t')).toEqual([{ a: 'from version 1' }])
    await driver.run("INSERT INTO t VALUES ('saved')")
    const stored = await records(factory)
    expect(stored.chunks).toEqual({ old: range(Math.ceil((stored.files.old as Uint8Array).length / 4096)) })
    expect(stored.files.other).toEqual(other)
    const again = createIndexedDbFileStore(factory, null, SMALL)
    expect(await again.list()).toEqual(['old', 'other'])
    expect(await (await again.open('old')).driver.all('SELECT a FROM t')).toEqual([{ a: 'from version 1' }, { a: 'saved' }])
    expect(await (await again.open('other')).driver.all('SELECT a FROM t')).toEqual([{ a: 'untouched' }])
  })
})
