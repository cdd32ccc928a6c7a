import { afterEach, describe, expect, it, vi } from 'vitest'
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb'
import { loadSqlEngine } from '../../story-db/index'
import { bytesToBase64 } from '../crypto/base64'
import { createIndexedDbFileStore, type KeyValueStorage } from './browser-store'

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

/** The raw records of the story database, as a later page would find them. */
async function records(factory: IDBFactory): Promise<{ files: Record<string, unknown>; index: unknown }> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const req = factory.open('qv-vorls')
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
  const tx = db.transaction(['files', 'meta'])
  const ask = <T,>(r: IDBRequest<T>) => new Promise<T>((resolve) => (r.onsuccess = () => resolve(r.result)))
  const keys = await ask(tx.objectStore('files').getAllKeys())
  const values = await ask(tx.objectStore('files').getAll())
  const index = await ask(tx.objectStore('meta').get('index'))
  db.close()
  return { files: Object.fromEntries(keys.map((k, i) => [String(k), values[i]])), index }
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
  it('keeps each story as one record of bytes: create, save, reopen in a later page, list, delete', async () => {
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
    expect(await records(factory)).toEqual({ files: { s2: expect.any(Uint8Array) }, index: ['s2'] })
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
