// The in-web-view SQLite engine (sql.js): one load per page, shared by every caller,
// and `sqlEngineDriver`, the SqlDriver over one engine database. The engine works
// synchronously inside each call, so the driver needs no queue. Its code loads with the
// first engine database, not with the storage code (the desktop's story files need none).
import type { Database, SqlJsStatic, SqlValue as EngineValue } from 'sql.js'
import wasmUrl from 'sql.js/dist/sql-wasm-browser.wasm?url'
import type { RowRecord, SqlDriver, SqlValue } from './driver'

export type SqlEngine = SqlJsStatic
export type SqlEngineDatabase = Database

/** Memoises one load: concurrent callers share it, and a failed load stays failed. */
export function createEngineLoader<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null
  return () => (pending ??= load())
}

const inNode = typeof process !== 'undefined' && typeof process.versions?.node === 'string'

/** The engine for this page. In Node the module finds its compiled code itself. */
export const loadSqlEngine: () => Promise<SqlEngine> = createEngineLoader(() =>
  import('sql.js').then(({ default: initSqlJs }) => initSqlJs(inNode ? {} : { locateFile: () => wasmUrl })),
)

/** Makes the rows of one statement; later columns of the same name win, as in the engine's own records. */
function rowMaker(names: string[]): (values: EngineValue[]) => RowRecord {
  // A column named __proto__ (a foreign file's table) must stay a plain key, not a prototype.
  if (names.includes('__proto__')) return (values) => Object.fromEntries(names.map((n, i) => [n, values[i]])) as RowRecord
  return (values) => {
    const row: RowRecord = {}
    for (let i = 0; i < names.length; i++) row[names[i]] = values[i] as SqlValue
    return row
  }
}

/** The SqlDriver over one engine database; whoever opened the database closes it. */
export function sqlEngineDriver(database: SqlEngineDatabase): SqlDriver {
  // The engine has no other way to keep rewritten values out of free space: the image
  // of a story written before the next vacuum holds no copy of the old text.
  database.exec('PRAGMA secure_delete = ON')
  const prepare = (sql: string, params: SqlValue[]) => {
    const stmt = database.prepare(sql) // prepares the first statement only
    try {
      // Checked here: the engine would bind a list as bytes, and words its refusal
      // of other objects by turning them into text, which hostile values defeat.
      for (const p of params as unknown[]) {
        if (p !== null && typeof p === 'object') {
          throw new Error(`Wrong API use : tried to bind a value of an unknown type (${Array.isArray(p) ? 'array' : 'object'}).`)
        }
      }
      if (params.length > 0) stmt.bind(params)
    } catch (err) {
      stmt.free()
      // sql.js throws a bare string for a value it cannot bind (undefined, an object)
      throw err instanceof Error ? err : new Error(String(err))
    }
    return stmt
  }
  return {
    async run(sql, params = []) {
      const stmt = prepare(sql, params)
      try {
        stmt.step()
      } finally {
        stmt.free()
      }
    },
    async all(sql, params = []) {
      const stmt = prepare(sql, params)
      try {
        const rows: RowRecord[] = []
        // The names are the statement's, the same for every row: read once, not per row.
        let make: ((values: EngineValue[]) => RowRecord) | null = null
        while (stmt.step()) rows.push((make ??= rowMaker(stmt.getColumnNames()))(stmt.get()))
        return rows
      } finally {
        stmt.free()
      }
    },
    async transaction(body) {
      database.exec('BEGIN')
      try {
        const result = await body()
        database.exec('COMMIT')
        return result
      } catch (err) {
        try {
          database.exec('ROLLBACK')
        } catch {
          // SQLite may already have ended the transaction; the body's failure is what counts.
        }
        throw err
      }
    },
    async vacuum() {
      database.exec('VACUUM')
    },
  }
}
