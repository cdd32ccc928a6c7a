// Test helpers for the story database: engines over fresh sql.js databases with
// foreign keys off or on, a recording driver, and whole-file snapshots.
import type { RowRecord, SqlDriver, SqlValue } from './driver'
import { loadSqlEngine, sqlEngineDriver, type SqlEngineDatabase } from './sql-engine'
import { StoryDatabase } from './story-database'

export const FK_MODES = [
  { name: 'foreign keys off', fk: false },
  { name: 'foreign keys on', fk: true },
] as const

export interface Recorded {
  sql: string
  params: SqlValue[]
}

/** Wraps a driver, recording every statement (BEGIN/COMMIT/ROLLBACK included) and failing on demand. */
export class RecordingDriver implements SqlDriver {
  log: Recorded[] = []
  /** When set, the statement whose SQL matches fails with this error (once per match). */
  failWhen: ((sql: string, params: SqlValue[]) => Error | null) | null = null

  constructor(private readonly inner: SqlDriver, private readonly raw: SqlEngineDatabase) {}

  private note(sql: string, params: SqlValue[]) {
    this.log.push({ sql, params: [...params] })
    const err = this.failWhen?.(sql, params)
    if (err) throw err
  }

  async run(sql: string, params: SqlValue[] = []) {
    this.note(sql, params)
    return this.inner.run(sql, params)
  }

  async all(sql: string, params: SqlValue[] = []): Promise<RowRecord[]> {
    this.note(sql, params)
    return this.inner.all(sql, params)
  }

  async transaction<T>(body: () => Promise<T>): Promise<T> {
    this.log.push({ sql: 'BEGIN', params: [] })
    this.raw.exec('BEGIN')
    try {
      const result = await body()
      this.log.push({ sql: 'COMMIT', params: [] })
      this.raw.exec('COMMIT')
      return result
    } catch (err) {
      this.log.push({ sql: 'ROLLBACK', params: [] })
      try { this.raw.exec('ROLLBACK') } catch { /* already ended */ }
      throw err
    }
  }

  async vacuum() {
    this.log.push({ sql: 'VACUUM', params: [] })
    return this.inner.vacuum()
  }

  /** Statements recorded since the last reset, then clears the log. */
  take(): Recorded[] {
    const out = this.log
    this.log = []
    return out
  }
}

export async function rawDatabase(fk: boolean): Promise<SqlEngineDatabase> {
  const engine = await loadSqlEngine()
  const db = new engine.Database()
  if (fk) db.exec('PRAGMA foreign_keys = ON')
  return db
}

export function idSource(prefix = 'id'): () => string {
  let n = 0
  return () => `${prefix}-${String(++n).padStart(4, '0')}`
}

export interface Fixture {
  raw: SqlEngineDatabase
  driver: RecordingDriver
  engine: StoryDatabase
}

/** A new story file "Tale" made at time 1000, with deterministic ids. */
export async function newStory(fk: boolean, options: { sessionWindowMs?: number } = {}): Promise<Fixture> {
  const raw = await rawDatabase(fk)
  const driver = new RecordingDriver(sqlEngineDriver(raw), raw)
  const engine = await StoryDatabase.create(driver, { title: 'Tale', now: 1000 }, { ...options, newId: idSource() })
  driver.take()
  return { raw, driver, engine }
}

const TABLES = ['meta', 'story', 'chapters', 'manifests', 'manifest_blocks', 'blocks', 'revisions', 'passes', 'cuts', 'cut_blocks', 'comments']

/** Every row of every table, in a stable order. */
export function snapshot(raw: SqlEngineDatabase): Record<string, unknown[]> {
  const out: Record<string, unknown[]> = {}
  for (const t of TABLES) {
    const res = raw.exec(`SELECT * FROM ${t} ORDER BY 1, 2`)
    out[t] = res[0] ? res[0].values : []
  }
  return out
}

/** Rows of a query as records (straight on the database, not recorded). */
export function rows(raw: SqlEngineDatabase, sql: string, params: SqlValue[] = []): RowRecord[] {
  const stmt = raw.prepare(sql)
  try {
    stmt.bind(params)
    const out: RowRecord[] = []
    while (stmt.step()) out.push(stmt.getAsObject() as RowRecord)
    return out
  } finally {
    stmt.free()
  }
}

export function integrityOk(raw: SqlEngineDatabase): boolean {
  const fk = raw.exec('PRAGMA foreign_key_check')
  const ic = raw.exec('PRAGMA integrity_check')
  return fk.length === 0 && ic[0].values[0][0] === 'ok'
}
