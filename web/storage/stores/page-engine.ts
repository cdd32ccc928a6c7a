// The browser store's SQLite (wa-sqlite): each story file lives in page memory behind a file
// layer of our own, which records the byte ranges every write and truncate of the file
// touches. A save then stores the chunks those ranges fall in, read straight from the file,
// and never copies or compares the whole file. The in-web-view engine of the other callers
// (sql.js) keeps its file where no page code can see which pages a transaction wrote.
// Its code loads with the first story opened, not with the storage code.
import wasmUrl from 'wa-sqlite/dist/wa-sqlite.wasm?url'
import * as codes from 'wa-sqlite/src/sqlite-constants.js'
import type { RowRecord, SqlDriver, SqlValue } from '../../story-db/index'

/** A byte range [start, end) of a file. */
export type ByteRange = readonly [number, number]

interface MemoryFile {
  name: string
  flags: number
  /** Capacity may exceed `size`; bytes past `size` are zero. */
  bytes: Uint8Array
  size: number
  /** Ranges written or cut since the owner last took them; null for files nobody tracks. */
  changed: Array<[number, number]> | null
}

/** The file layer: files by name in page memory, tracking the changes of story files. */
class PageFiles {
  name = 'qv-page-files'
  mxPathName = 64
  private byName = new Map<string, MemoryFile>()
  private byId = new Map<number, MemoryFile>()

  /** Makes the story file `name` holding `image`, its changes tracked from here on. */
  create(name: string, image: Uint8Array | null): MemoryFile {
    const bytes = new Uint8Array(image ? image.length : 0)
    if (image) bytes.set(image)
    const file: MemoryFile = { name, flags: 0, bytes, size: bytes.length, changed: [] }
    this.byName.set(name, file)
    return file
  }

  drop(name: string): void {
    this.byName.delete(name)
  }

  xOpen(name: string | null, fileId: number, flags: number, pOutFlags: DataView): number {
    const key = name || `temp-${Math.floor(Math.random() * Number.MAX_SAFE_INTEGER).toString(36)}`
    let file = this.byName.get(key)
    if (!file) {
      if (!(flags & codes.SQLITE_OPEN_CREATE)) return codes.SQLITE_CANTOPEN
      file = { name: key, flags, bytes: new Uint8Array(0), size: 0, changed: null }
      this.byName.set(key, file)
    }
    file.flags = file.flags || flags
    this.byId.set(fileId, file)
    pOutFlags.setInt32(0, flags, true)
    return codes.SQLITE_OK
  }

  xClose(fileId: number): number {
    const file = this.byId.get(fileId)
    this.byId.delete(fileId)
    if (file && file.flags & codes.SQLITE_OPEN_DELETEONCLOSE) this.byName.delete(file.name)
    return codes.SQLITE_OK
  }

  xRead(fileId: number, pData: Uint8Array, iOffset: number): number {
    const file = this.byId.get(fileId)!
    const end = Math.min(iOffset + pData.byteLength, file.size)
    const n = Math.max(0, end - iOffset)
    if (n > 0) pData.set(file.bytes.subarray(iOffset, end))
    if (n < pData.byteLength) {
      pData.fill(0, n)
      return codes.SQLITE_IOERR_SHORT_READ
    }
    return codes.SQLITE_OK
  }

  xWrite(fileId: number, pData: Uint8Array, iOffset: number): number {
    const file = this.byId.get(fileId)!
    const end = iOffset + pData.byteLength
    if (end > file.bytes.length) {
      const grown = new Uint8Array(Math.max(end, Math.floor(file.bytes.length * 1.25)))
      grown.set(file.bytes.subarray(0, file.size))
      file.bytes = grown
    }
    file.bytes.set(pData, iOffset)
    // A write past the end also changes the bytes between the old end and it.
    if (file.changed) note(file.changed, Math.min(iOffset, file.size), end)
    file.size = Math.max(file.size, end)
    return codes.SQLITE_OK
  }

  xTruncate(fileId: number, iSize: number): number {
    const file = this.byId.get(fileId)!
    if (iSize < file.size) {
      file.bytes.fill(0, iSize, file.size) // a later growth reads zeros there
      if (file.changed) note(file.changed, iSize, file.size)
    } else if (iSize > file.size) {
      if (iSize > file.bytes.length) {
        const grown = new Uint8Array(iSize)
        grown.set(file.bytes.subarray(0, file.size))
        file.bytes = grown
      }
      if (file.changed) note(file.changed, file.size, iSize)
    }
    file.size = iSize
    return codes.SQLITE_OK
  }

  xFileSize(fileId: number, pSize64: DataView): number {
    pSize64.setBigInt64(0, BigInt(this.byId.get(fileId)!.size), true)
    return codes.SQLITE_OK
  }

  xDelete(name: string): number {
    this.byName.delete(name)
    return codes.SQLITE_OK
  }

  xAccess(name: string, _flags: number, pResOut: DataView): number {
    pResOut.setInt32(0, this.byName.has(name) ? 1 : 0, true)
    return codes.SQLITE_OK
  }

  // One page holds each file: nothing to sync or lock.
  xSync(): number {
    return codes.SQLITE_OK
  }
  xLock(): number {
    return codes.SQLITE_OK
  }
  xUnlock(): number {
    return codes.SQLITE_OK
  }
  xCheckReservedLock(_fileId: number, pResOut: DataView): number {
    pResOut.setInt32(0, 0, true)
    return codes.SQLITE_OK
  }
  xFileControl(): number {
    return codes.SQLITE_NOTFOUND
  }
  xSectorSize(): number {
    return 512
  }
  xDeviceCharacteristics(): number {
    return 0
  }
}

/** Adds [start, end) to `ranges`, joined to the last one when they meet. */
function note(ranges: Array<[number, number]>, start: number, end: number): void {
  if (end <= start) return
  const last = ranges[ranges.length - 1]
  if (last && start <= last[1] && end >= last[0]) {
    last[0] = Math.min(last[0], start)
    last[1] = Math.max(last[1], end)
  } else ranges.push([start, end])
}

/** One story's database over a tracked file. */
export interface PageDatabase {
  driver: SqlDriver
  /** The file as it is now: a view, valid until the next statement. */
  file(): Uint8Array
  /** The ranges changed since they were last dropped, oldest first. */
  changes(): readonly ByteRange[]
  /** Forgets the first `count` of `changes()` (those a stored write holds). */
  dropChanges(count: number): void
  close(): Promise<void>
}

export interface PageEngine {
  /** Opens `image` (an empty database when null); the engine keeps its own copy. */
  open(image: Uint8Array | null): Promise<PageDatabase>
}

const inNode = typeof process !== 'undefined' && typeof process.versions?.node === 'string'

async function loadEngine(): Promise<PageEngine> {
  let config: Record<string, unknown> = { locateFile: () => wasmUrl }
  if (inNode) {
    // Node has no fetch of files: the compiled code is read from the package.
    const get = (process as unknown as { getBuiltinModule: (name: string) => unknown }).getBuiltinModule
    const { createRequire } = get('node:module') as typeof import('node:module')
    const { readFileSync } = get('node:fs') as typeof import('node:fs')
    config = { wasmBinary: readFileSync(createRequire(import.meta.url).resolve('wa-sqlite/dist/wa-sqlite.wasm')) }
  }
  const [{ default: SQLiteESMFactory }, SQLite] = await Promise.all([import('wa-sqlite/dist/wa-sqlite.mjs'), import('wa-sqlite')])
  const module = await SQLiteESMFactory(config)
  const sqlite3 = SQLite.Factory(module)
  const files = new PageFiles()
  sqlite3.vfs_register(files as unknown as SQLiteVFS, false)
  // The package's calls keep their out-values in shared memory across an await: two calls in
  // flight at once, on any of its databases, would read each other's. One at a time.
  let tail: Promise<unknown> = Promise.resolve()
  const serial = <T>(work: () => Promise<T>): Promise<T> => {
    const done = tail.then(work, work)
    tail = done.catch(() => undefined)
    return done
  }
  let opened = 0
  return {
    async open(image) {
      const name = `story-${++opened}.db`
      const file = files.create(name, image)
      let db: number
      try {
        db = await serial(() => sqlite3.open_v2(name, codes.SQLITE_OPEN_READWRITE | codes.SQLITE_OPEN_CREATE, files.name))
      } catch (err) {
        files.drop(name)
        throw err
      }
      const driver = pageDriver(sqlite3, db, serial)
      try {
        // Changed values leave no copy of the old text in free space.
        await driver.run('PRAGMA secure_delete = ON')
      } catch (err) {
        await serial(() => sqlite3.close(db))
        files.drop(name)
        throw err
      }
      let closed = false
      return {
        driver,
        file: () => file.bytes.subarray(0, file.size),
        changes: () => file.changed!,
        dropChanges: (count) => void file.changed!.splice(0, count),
        async close() {
          if (closed) return
          closed = true
          await serial(() => sqlite3.close(db))
          files.drop(name)
        },
      }
    },
  }
}

let pending: Promise<PageEngine> | null = null
/** The browser store's engine, loaded once per page; a failed load stays failed. */
export const loadPageEngine = (): Promise<PageEngine> => (pending ??= loadEngine())

function bindable(p: unknown): SqlValue | bigint {
  if (p === null || typeof p === 'string' || typeof p === 'number' || typeof p === 'bigint') return p as SqlValue | bigint
  if (typeof p === 'boolean') return p ? 1 : 0
  const kind = Array.isArray(p) ? 'array' : typeof p === 'object' ? 'object' : String(p)
  throw new Error(`Wrong API use : tried to bind a value of an unknown type (${kind}).`)
}

function cell(v: unknown): SqlValue {
  return typeof v === 'bigint' ? Number(v) : (v as SqlValue)
}

/** Makes the rows of one statement; later columns of the same name win. */
function rowMaker(names: string[]): (values: unknown[]) => RowRecord {
  if (names.includes('__proto__')) return (values) => Object.fromEntries(names.map((n, i) => [n, cell(values[i])])) as RowRecord
  return (values) => {
    const row: RowRecord = {}
    for (let i = 0; i < names.length; i++) row[names[i]] = cell(values[i])
    return row
  }
}

/** The SqlDriver over one database: each call runs the first statement of its text. */
function pageDriver(sqlite3: SQLiteAPI, db: number, serial: <T>(work: () => Promise<T>) => Promise<T>): SqlDriver {
  const first = <T>(sql: string, params: SqlValue[], use: (stmt: number) => Promise<T>): Promise<T> => {
    const values = (params as unknown[]).map(bindable)
    return serial(async () => {
      for await (const stmt of sqlite3.statements(db, sql)) {
        if (values.length > 0) sqlite3.bind_collection(stmt, values as SQLiteCompatibleType[])
        return await use(stmt) // leaving the loop finalizes the statement
      }
      throw new Error('Nothing to prepare')
    })
  }
  const exec = (sql: string) => serial(async () => void (await sqlite3.exec(db, sql)))
  return {
    async run(sql, params = []) {
      await first(sql, params, (stmt) => sqlite3.step(stmt))
    },
    all(sql, params = []) {
      return first(sql, params, async (stmt) => {
        const rows: RowRecord[] = []
        let make: ((values: unknown[]) => RowRecord) | null = null
        while ((await sqlite3.step(stmt)) === codes.SQLITE_ROW) rows.push((make ??= rowMaker(sqlite3.column_names(stmt)))(sqlite3.row(stmt)))
        return rows
      })
    },
    async transaction(body) {
      await exec('BEGIN')
      try {
        const result = await body()
        await exec('COMMIT')
        return result
      } catch (err) {
        try {
          await exec('ROLLBACK')
        } catch {
          // SQLite may already have ended the transaction; the body's failure is what counts.
        }
        throw err
      }
    },
    vacuum: () => exec('VACUUM'),
  }
}
