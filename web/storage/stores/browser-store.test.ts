import { describe, expect, it } from 'vitest'
import { loadSqlEngine } from '../../story-db/index'
import { bytesToBase64 } from '../crypto/base64'
import { BROWSER_INDEX_KEY, DEFAULT_PACING, createBrowserFileStore, createShelfFileStore, type KeyValueStorage } from './browser-store'
import { keyValueShelf } from './image-shelf'

/** A local-storage stand-in that counts writes per key; `listable` false hides key listing. */
function fakeStorage(initial: Record<string, string> = {}, listable = true) {
  const map = new Map(Object.entries(initial))
  const writes: string[] = []
  let failWrites = false
  const storage: KeyValueStorage = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => {
      if (failWrites) throw new Error('QuotaExceededError: the quota has been exceeded')
      writes.push(k)
      map.set(k, v)
    },
    remove: (k) => void map.delete(k),
  }
  if (listable) storage.keys = () => [...map.keys()]
  return {
    storage,
    map,
    writes,
    failNextWrites(on: boolean) {
      failWrites = on
    },
  }
}

async function imageOf(build: string[]): Promise<string> {
  const engine = await loadSqlEngine()
  const db = new engine.Database()
  for (const sql of build) db.run(sql)
  const image = bytesToBase64(db.export())
  db.close()
  return image
}

describe('browser driver writes', () => {
  it('open writes nothing; each run outside a transaction writes the image; all never', async () => {
    const s = fakeStorage()
    const store = createBrowserFileStore(s.storage)
    const { driver } = await store.open('s1')
    expect(s.writes).toEqual([])
    await driver.run('CREATE TABLE t (a TEXT)')
    await driver.run('INSERT INTO t VALUES (?)', ['x'])
    await driver.all('SELECT * FROM t')
    expect(s.writes).toEqual(['qv-vorls:s1', 'qv-vorls:s1'])
  })

  it('a committed transaction writes once; a rolled-back one writes nothing and keeps no rows', async () => {
    const s = fakeStorage()
    const { driver } = await createBrowserFileStore(s.storage).open('s1')
    await driver.run('CREATE TABLE t (a TEXT)')
    s.writes.length = 0
    const n = await driver.transaction(async () => {
      for (const v of ['a', 'b', 'c']) await driver.run('INSERT INTO t VALUES (?)', [v])
      return 3
    })
    expect(n).toBe(3)
    expect(s.writes).toEqual(['qv-vorls:s1'])
    const boom = new Error('body failed')
    const err = await driver
      .transaction(async () => {
        await driver.run('INSERT INTO t VALUES (?)', ['d'])
        throw boom
      })
      .catch((e: unknown) => e)
    expect(err).toBe(boom)
    expect(s.writes).toEqual(['qv-vorls:s1'])
    expect(await driver.all('SELECT a FROM t ORDER BY a')).toEqual([{ a: 'a' }, { a: 'b' }, { a: 'c' }])
  })

  it('a reopened story reads the stored image', async () => {
    const s = fakeStorage()
    const store = createBrowserFileStore(s.storage)
    const first = await store.open('s1')
    await first.driver.transaction(async () => {
      await first.driver.run('CREATE TABLE t (a TEXT)')
      await first.driver.run("INSERT INTO t VALUES ('kept')")
    })
    await first.close()
    const again = await store.open('s1')
    expect(await again.driver.all('SELECT a FROM t')).toEqual([{ a: 'kept' }])
  })

  it('a failed image write fails the call, keeps the change in memory, and the next write stores it', async () => {
    const s = fakeStorage()
    const store = createBrowserFileStore(s.storage)
    const { driver } = await store.open('s1')
    await driver.run('CREATE TABLE t (a TEXT)')
    s.failNextWrites(true)
    await expect(driver.run("INSERT INTO t VALUES ('x')")).rejects.toThrow('QuotaExceededError')
    expect(await driver.all('SELECT a FROM t')).toEqual([{ a: 'x' }])
    s.failNextWrites(false)
    await driver.run("INSERT INTO t VALUES ('y')")
    const reopened = await store.open('s1')
    expect(await reopened.driver.all('SELECT a FROM t')).toEqual([{ a: 'x' }, { a: 'y' }])
  })

  it('a corrupt image fails open with the engine error', async () => {
    const s = fakeStorage({ 'qv-vorls:bad': bytesToBase64(new TextEncoder().encode('this is not a database file at all, not at all....')) })
    await expect(createBrowserFileStore(s.storage).open('bad')).rejects.toThrow(/not a database/)
  })

  it('refuses the index key as a story id', async () => {
    const s = fakeStorage({ [BROWSER_INDEX_KEY]: '["a"]' })
    const store = createBrowserFileStore(s.storage)
    await expect(store.remove('index')).rejects.toThrow('Invalid story id: "index"')
    expect(s.map.get(BROWSER_INDEX_KEY)).toBe('["a"]')
  })
})

describe('browser order list', () => {
  it('list repair: index [a, b] with images for a and c answers [a, c] and rewrites the index', async () => {
    const img = await imageOf([])
    const s = fakeStorage({ [BROWSER_INDEX_KEY]: '["a","b"]', 'qv-vorls:c': img, 'qv-vorls:a': img })
    expect(await createBrowserFileStore(s.storage).list()).toEqual(['a', 'c'])
    expect(s.map.get(BROWSER_INDEX_KEY)).toBe('["a","c"]')
  })

  it('list leaves the index alone when nothing was found beyond it, and without a key listing', async () => {
    const img = await imageOf([])
    const s = fakeStorage({ [BROWSER_INDEX_KEY]: '["b","a"]', 'qv-vorls:a': img })
    expect(await createBrowserFileStore(s.storage).list()).toEqual(['a'])
    const unlisted = fakeStorage({ [BROWSER_INDEX_KEY]: '["a","b"]', 'qv-vorls:a': img, 'qv-vorls:c': img }, false)
    expect(await createBrowserFileStore(unlisted.storage).list()).toEqual(['a'])
    expect([...s.writes, ...unlisted.writes]).toEqual([])
  })

  it.each([
    ['missing', undefined],
    ['empty', ''],
    ['not JSON', '[a'],
    ['not a list', '{"ids":["a"]}'],
  ])('an index that is %s reads as empty', async (_name, index) => {
    const s = fakeStorage(index === undefined ? {} : { [BROWSER_INDEX_KEY]: index }, false)
    const store = createBrowserFileStore(s.storage)
    expect(await store.list()).toEqual([])
    await store.commit('s1')
    expect(s.map.get(BROWSER_INDEX_KEY)).toBe('["s1"]')
  })

  it('commit appends once; remove drops the image and the index entry', async () => {
    const s = fakeStorage({ [BROWSER_INDEX_KEY]: '[1,"a",null]', 'qv-vorls:a': 'x' })
    const store = createBrowserFileStore(s.storage)
    await store.commit('b')
    await store.commit('b')
    expect(s.map.get(BROWSER_INDEX_KEY)).toBe('["a","b"]')
    await store.remove('a')
    expect(s.map.has('qv-vorls:a')).toBe(false)
    expect(s.map.get(BROWSER_INDEX_KEY)).toBe('["b"]')
  })
})

describe('stories being made', () => {
  it('stay out of the listing until committed; a second page removes what an ended page left half made', async () => {
    const img = await imageOf([])
    const s = fakeStorage({ [BROWSER_INDEX_KEY]: '["a"]', 'qv-vorls:a': img })
    const page = createBrowserFileStore(s.storage)
    const { driver } = await page.open('new', { create: true })
    await driver.run('CREATE TABLE t (a TEXT)')
    expect(await page.list()).toEqual(['a'])
    expect(s.map.has('qv-vorls-making:new')).toBe(true)

    const next = createBrowserFileStore(s.storage) // the first page ended while making "new"
    expect(await next.list()).toEqual(['a'])
    expect([...s.map.keys()].sort()).toEqual(['qv-vorls:a', BROWSER_INDEX_KEY])

    const { driver: again } = await next.open('done', { create: true })
    await again.run('CREATE TABLE t (a TEXT)')
    await next.commit('done')
    expect(await createBrowserFileStore(s.storage).list()).toEqual(['a', 'done'])
    expect(s.map.has('qv-vorls-making:done')).toBe(false)
  })
})

describe('a long transaction', () => {
  it('gives the page its turn between statements, keeps their order and writes the image once', async () => {
    const s = fakeStorage()
    let ticks = 0
    // Every statement takes one tick; a slice is 50 of them.
    const pacing = { ...DEFAULT_PACING, sliceMs: 50, now: () => ticks++ }
    const { driver } = await createShelfFileStore(async () => keyValueShelf(s.storage), pacing).open('s1')
    await driver.run('CREATE TABLE t (n INTEGER)')
    s.writes.length = 0
    let timerRan = false
    setTimeout(() => (timerRan = true), 0)
    const inserted = await driver.transaction(async () => {
      let n = 0
      // A page held for the whole body would see the timer only after it.
      while (!timerRan && n < 20_000) await driver.run('INSERT INTO t VALUES (?)', [n++])
      await driver.run('INSERT INTO t VALUES (?)', [n++])
      return n
    })
    expect(inserted).toBeLessThan(20_000)
    expect(s.writes).toEqual(['qv-vorls:s1'])
    const rows = await driver.all('SELECT n FROM t ORDER BY rowid')
    expect(rows.map((r) => r.n)).toEqual([...Array(inserted).keys()])
  })
})
