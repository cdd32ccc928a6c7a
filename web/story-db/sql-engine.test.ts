import { describe, expect, it } from 'vitest'
import { createEngineLoader } from './sql-engine'
import { loadSqlEngine, sqlEngineDriver } from './index'

async function freshDriver() {
  const engine = await loadSqlEngine()
  const db = new engine.Database()
  const driver = sqlEngineDriver(db)
  await driver.run('CREATE TABLE chapters (id TEXT PRIMARY KEY, title TEXT NOT NULL)')
  return { db, driver }
}

describe('sqlEngineDriver', () => {
  it('runs only the first statement of a text', async () => {
    const { driver } = await freshDriver()
    await driver.run("INSERT INTO chapters VALUES ('a', 'A'); INSERT INTO chapters VALUES ('b', 'B')")
    expect(await driver.all('SELECT id FROM chapters; SELECT 1 AS other')).toEqual([{ id: 'a' }])
  })

  it('binds by position and names columns as the statement does', async () => {
    const { driver } = await freshDriver()
    await driver.run('INSERT INTO chapters VALUES (?, ?)', ['x', 'X'])
    await driver.run('INSERT INTO chapters VALUES (?, ?)', ['y', 'Y'])
    expect(await driver.all('SELECT COUNT(*) AS n FROM chapters')).toEqual([{ n: 2 }])
    expect(await driver.all('SELECT title, id FROM chapters WHERE id > ? ORDER BY id', ['a'])).toEqual([
      { title: 'X', id: 'x' }, { title: 'Y', id: 'y' },
    ])
    expect(await driver.all('SELECT NULL AS a, 1.5 AS b')).toEqual([{ a: null, b: 1.5 }])
    // a name given twice keeps the later column, as the engine's own records do
    expect(await driver.all('SELECT 1 AS a, 2 AS a')).toEqual([{ a: 2 }])
    expect(await driver.all("SELECT NULL AS v UNION ALL SELECT 'x' UNION ALL SELECT 3")).toEqual([{ v: null }, { v: 'x' }, { v: 3 }])
    const [proto] = await driver.all('SELECT 1 AS __proto__, 2 AS b')
    expect(Object.getPrototypeOf(proto)).toBe(Object.prototype)
    expect(Object.entries(proto)).toEqual([['__proto__', 1], ['b', 2]])
  })

  it('passes SQL errors on with the engine message', async () => {
    const { driver } = await freshDriver()
    await expect(driver.run('INSERT INTO chapters VALUES (?, NULL)', ['z'])).rejects.toThrow(/NOT NULL constraint failed: chapters.title/)
    await expect(driver.all('SELECT * FROM nowhere')).rejects.toThrow(/no such table: nowhere/)
  })

  it('fails with an Error carrying the engine text for a value it cannot bind', async () => {
    const { driver } = await freshDriver()
    const failure = await driver.all('SELECT ? AS v', [undefined as never]).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).toMatch(/tried to bind a value of an unknown type/)
  })

  it('a failing body rolls back and the caller sees the body error', async () => {
    const { driver } = await freshDriver()
    const failure = new Error('body failed')
    await expect(driver.transaction(async () => {
      await driver.run("INSERT INTO chapters VALUES ('a', 'A')")
      throw failure
    })).rejects.toBe(failure)
    expect(await driver.all('SELECT COUNT(*) AS n FROM chapters')).toEqual([{ n: 0 }])
    // The driver is usable afterwards: no transaction left open.
    expect(await driver.transaction(async () => {
      await driver.run("INSERT INTO chapters VALUES ('b', 'B')")
      return 7
    })).toBe(7)
    expect(await driver.all('SELECT id FROM chapters')).toEqual([{ id: 'b' }])
  })

  it('a failing SQL statement in the body rolls back with its own message', async () => {
    const { driver } = await freshDriver()
    const err = await driver.transaction(async () => {
      await driver.run("INSERT INTO chapters VALUES ('a', 'A')")
      await driver.run("INSERT INTO chapters VALUES ('a', 'again')")
    }).catch((e: Error) => e)
    expect((err as Error).message).toMatch(/UNIQUE constraint failed: chapters.id/)
    expect(await driver.all('SELECT COUNT(*) AS n FROM chapters')).toEqual([{ n: 0 }])
  })

  it('frees every statement, also after errors', async () => {
    const { db } = await freshDriver()
    let prepared = 0
    let freed = 0
    const spy = Object.create(db)
    spy.prepare = (sql: string) => {
      const stmt = db.prepare(sql)
      prepared++
      const free = stmt.free.bind(stmt)
      stmt.free = () => { freed++; return free() }
      return stmt
    }
    const driver = sqlEngineDriver(spy)
    await driver.all('SELECT 1 AS x')
    await driver.run('INSERT INTO chapters VALUES (?, ?)', ['a', 'A'])
    await expect(driver.run('INSERT INTO chapters VALUES (?, ?)', ['a', 'A'])).rejects.toThrow(/UNIQUE/)
    await expect(driver.all('SELECT ?', [1, 2])).rejects.toThrow()
    await expect(driver.all('SELECT * FROM chapters WHERE id = ?', [{} as any])).rejects.toThrow()
    expect(prepared).toBe(5)
    expect(freed).toBe(5)
    await driver.vacuum()
  })
})

describe('engine loading', () => {
  it('shares one load between concurrent callers', async () => {
    let loads = 0
    let release!: (v: string) => void
    const load = createEngineLoader(() => { loads++; return new Promise<string>((r) => { release = r }) })
    const a = load()
    const b = load()
    release('engine')
    expect(await a).toBe('engine')
    expect(await b).toBe('engine')
    expect(loads).toBe(1)
  })

  it('a failed load stays failed without a new attempt', async () => {
    let loads = 0
    const load = createEngineLoader(async () => { loads++; throw new Error('wasm missing') })
    await expect(load()).rejects.toThrow('wasm missing')
    await expect(load()).rejects.toThrow('wasm missing')
    expect(loads).toBe(1)
  })

  it('loadSqlEngine answers the same engine every time', async () => {
    expect(await loadSqlEngine()).toBe(await loadSqlEngine())
  })
})
