import { describe, expect, it } from 'vitest'
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb'
import { loadSqlEngine, type SqlDriver } from '../../story-db/index'
import { createShelfFileStore } from './browser-store'
import type { ImageShelf } from './image-shelf'
import { createIndexedDbShelf } from './indexed-db-shelf'

const CHUNK = 1024

/**
 * The IndexedDB shelf with every write watched: the whole file it was handed (copied at the
 * call, as the engine held it), the changes named with it, and a switch that refuses writes
 * as a full quota does.
 */
async function watchedShelf(factory: IDBFactory, chunkSize = CHUNK) {
  const shelf = await createIndexedDbShelf(factory, null, { keyRange: IDBKeyRange, chunkSize })
  const writes: Array<{ id: string; file: Uint8Array; changed: readonly (readonly [number, number])[] | undefined }> = []
  let refuse = false
  const watched: ImageShelf = {
    ...shelf,
    async write(id, bytes, changed) {
      if (refuse) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError')
      writes.push({ id, file: bytes.slice(), changed: changed?.map(([a, b]) => [a, b] as const) })
      return shelf.write(id, bytes, changed)
    },
  }
  return { watched, writes, refuse: (on: boolean) => void (refuse = on) }
}

/** The stored image of `id` as a later page reads it. */
async function stored(factory: IDBFactory, id: string): Promise<Uint8Array | null> {
  return (await createIndexedDbShelf(factory, null, { keyRange: IDBKeyRange })).read(id)
}

const text = (i: number, word = 'row') => `${word} ${i} `.repeat(60)

describe('the browser store stores the file its engine holds', () => {
  const steps: Array<[string, (d: SqlDriver) => Promise<unknown>]> = [
    ['a table and rows in one transaction', (d) =>
      d.transaction(async () => {
        await d.run('CREATE TABLE t (a TEXT)')
        for (let i = 0; i < 80; i++) await d.run('INSERT INTO t VALUES (?)', [text(i)])
      })],
    ['one row changed outside a transaction', (d) => d.run('UPDATE t SET a = ? WHERE rowid = 40', [text(40, 'changed')])],
    ['a transaction that rolls back', (d) =>
      d.transaction(async () => {
        await d.run('DELETE FROM t')
        throw new Error('body failed')
      }).catch(() => undefined)],
    ['a transaction that spills to the file, grows it and rolls back', async (d) => {
      await d.run('PRAGMA cache_size = 5') // the engine writes pages out before the end
      await d.transaction(async () => {
        for (let i = 0; i < 200; i++) await d.run('INSERT INTO t VALUES (?)', [text(i, 'spilled')])
        await d.run("UPDATE t SET a = 'x' WHERE rowid < 20")
        throw new Error('body failed')
      }).catch(() => undefined)
      await d.run('PRAGMA cache_size = -2000')
    }],
    ['rows deleted (free pages, same length)', (d) => d.run('DELETE FROM t WHERE rowid % 3 = 0')],
    ['vacuum (the file shrinks)', (d) => d.vacuum()],
    ['the file grows', (d) =>
      d.transaction(async () => {
        for (let i = 0; i < 60; i++) await d.run('INSERT INTO t VALUES (?)', [text(i, 'more')])
      })],
    ['most rows dropped and vacuumed', async (d) => {
      await d.run('DELETE FROM t WHERE rowid > 10')
      await d.vacuum()
    }],
  ]

  // 3000: chunks that straddle the engine's pages, so a cut or a growth ends inside one.
  it.each([CHUNK, 3000])('in chunks of %i bytes, after every step the stored image is the engine file byte for byte, read by the other engine too', async (chunkSize) => {
    const factory = new IDBFactory()
    const { watched, writes } = await watchedShelf(factory, chunkSize)
    const { driver } = await createShelfFileStore(async () => watched).open('s1')
    for (const [name, step] of steps) {
      const before = writes.length
      await step(driver)
      const last = writes[writes.length - 1]
      if (writes.length > before) expect(await stored(factory, 's1'), name).toEqual(last.file)
    }
    const lengths = writes.map((w) => w.file.length)
    expect(Math.min(...lengths.slice(1))).toBeLessThan(Math.max(...lengths) / 4) // it did shrink
    // The stored bytes are an SQLite file that sql.js reads as the same story.
    const engine = await loadSqlEngine()
    const other = new engine.Database((await stored(factory, 's1'))!)
    expect(other.exec('PRAGMA integrity_check')[0].values).toEqual([['ok']])
    expect(other.exec('SELECT count(*) FROM t')[0].values).toEqual([[10]])
    other.close()
  })

  it('a one-row save names only the pages it wrote, and stores just the chunks they fall in', async () => {
    const factory = new IDBFactory()
    const { watched, writes } = await watchedShelf(factory)
    const { driver } = await createShelfFileStore(async () => watched).open('s1')
    await steps[0][1](driver)
    // Same length: the row stays on its page, which is written with the header page.
    await driver.run('UPDATE t SET a = ? WHERE rowid = 40', [text(39, 'wor')])
    const [, save] = writes
    const named = save.changed!.reduce((n, [a, b]) => n + (b - a), 0)
    expect(save.file.length).toBeGreaterThan(10 * 4096)
    expect(named).toBeGreaterThan(0)
    expect(named).toBeLessThanOrEqual(2 * 4096)
    expect(await stored(factory, 's1')).toEqual(save.file)
  })

  it('a refused write fails its call; the next stored write holds both changes', async () => {
    const factory = new IDBFactory()
    const shelf = await watchedShelf(factory)
    const { driver } = await createShelfFileStore(async () => shelf.watched).open('s1')
    await steps[0][1](driver)
    shelf.refuse(true)
    await expect(driver.run('UPDATE t SET a = ? WHERE rowid = 5', [text(5, 'first')])).rejects.toMatchObject({ name: 'QuotaExceededError' })
    await expect(driver.vacuum()).rejects.toMatchObject({ name: 'QuotaExceededError' })
    shelf.refuse(false)
    await driver.run('UPDATE t SET a = ? WHERE rowid = 70', [text(70, 'second')])
    expect(await stored(factory, 's1')).toEqual(shelf.writes[shelf.writes.length - 1].file)
    const again = await createShelfFileStore(async () => shelf.watched).open('s1')
    expect(await again.driver.all('SELECT substr(a, 1, 8) AS a FROM t WHERE rowid IN (5, 70) ORDER BY rowid')).toEqual([{ a: 'first 5 ' }, { a: 'second 7' }])
  })

  it('two handles of one story: each save stores the file of the handle that made it', async () => {
    const factory = new IDBFactory()
    const { watched } = await watchedShelf(factory)
    const store = createShelfFileStore(async () => watched)
    const a = await store.open('s1')
    await steps[0][1](a.driver)
    const b = await store.open('s1')
    await a.driver.run('UPDATE t SET a = ? WHERE rowid = 10', [text(10, 'from-a')])
    await b.driver.run('UPDATE t SET a = ? WHERE rowid = 60', [text(60, 'from-b')])
    const later = await store.open('s1')
    // The last save wins whole: b never saw a's change, and no mix of the two is stored.
    expect(await later.driver.all('SELECT substr(a, 1, 6) AS a FROM t WHERE rowid IN (10, 60) ORDER BY rowid')).toEqual([{ a: 'row 9 ' }, { a: 'from-b' }])
    expect(await later.driver.all('PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }])
  })
})
