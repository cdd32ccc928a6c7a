// Test helpers for the story database: engines over fresh sql.js databases with
// foreign keys off or on, a recording driver, and whole-file snapshots.
import type { RowRecord, SqlDriver, SqlValue } from '../driver'
import { loadSqlEngine, sqlEngineDriver, type SqlEngineDatabase } from '../sql-engine'
import { StoryDatabase } from '../story-database'

export const FK_MODES = [
  { name: 'foreign keys off', fk: false },
  { name: 'foreign keys on', fk: true },
] as const

export interface Recorded {
  /** run: a statement without rows; all: a query; BEGIN/COMMIT/ROLLBACK/VACUUM are run. */
  kind: 'run' | 'all'
  sql: string
  params: SqlValue[]
}

/** Wraps a driver, recording every statement (BEGIN/COMMIT/ROLLBACK included) and failing on demand. */
export class RecordingDriver implements SqlDriver {
  log: Recorded[] = []
  /** When set, the statement whose SQL matches fails with this error (once per match). */
  failWhen: ((sql: string, params: SqlValue[]) => Error | null) | null = null

  constructor(private readonly inner: SqlDriver, private readonly raw: SqlEngineDatabase) {}

  private note(kind: 'run' | 'all', sql: string, params: SqlValue[]) {
    this.log.push({ kind, sql, params: [...params] })
    const err = this.failWhen?.(sql, params)
    if (err) throw err
  }

  async run(sql: string, params: SqlValue[] = []) {
    this.note('run', sql, params)
    return this.inner.run(sql, params)
  }

  async all(sql: string, params: SqlValue[] = []): Promise<RowRecord[]> {
    this.note('all', sql, params)
    return this.inner.all(sql, params)
  }

  async transaction<T>(body: () => Promise<T>): Promise<T> {
    this.log.push({ kind: 'run', sql: 'BEGIN', params: [] })
    this.raw.exec('BEGIN')
    try {
      const result = await body()
      this.log.push({ kind: 'run', sql: 'COMMIT', params: [] })
      this.raw.exec('COMMIT')
      return result
    } catch (err) {
      this.log.push({ kind: 'run', sql: 'ROLLBACK', params: [] })
      try { this.raw.exec('ROLLBACK') } catch { /* already ended */ }
      throw err
    }
  }

  async vacuum() {
    this.log.push({ kind: 'run', sql: 'VACUUM', params: [] })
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

// ---- writing chapters the way the editor does ----

/** A stand-in for a block's sealed envelope: the engine stores it as opaque JSON. */
export function sealed(text: string): Record<string, unknown> {
  return { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: text }
}

export interface Para {
  id: string
  text: string
}

/**
 * Saves a chapter like the save pipeline: diffs by block id against the last saved
 * document, sends only changed blocks, and keeps the base it was answered.
 */
export class ChapterWriter {
  saved: Para[] = []
  manifestId = ''
  counter = 0

  constructor(readonly engine: StoryDatabase, readonly chapterId: string) {}

  async load(): Promise<void> {
    const doc = await this.engine.getChapterDoc(this.chapterId)
    this.manifestId = doc.manifestId
    this.counter = doc.counter
    this.saved = doc.blocks.map((b) => ({ id: b.block_id, text: String((b.content as { data: string }).data) }))
  }

  /** Saves the document; answers the engine's result and on success takes the new base. */
  async save(doc: Para[], now: number, opts: { resend?: string[] } = {}) {
    const before = new Map(this.saved.map((p) => [p.id, p.text]))
    const changed = doc
      .filter((p) => before.get(p.id) !== p.text || opts.resend?.includes(p.id))
      .map((p) => ({ blockId: p.id, content: sealed(p.text), wordCount: p.text.split(/\s+/).filter(Boolean).length }))
    const result = await this.engine.applyEdit(this.chapterId, {
      order: doc.map((p) => p.id), changed, baseManifestId: this.manifestId, baseCounter: this.counter, now,
    })
    if (result.ok) {
      this.counter = result.counter
      this.saved = doc.map((p) => ({ ...p }))
    }
    return result
  }
}

export const paras = (...specs: string[]): Para[] => specs.map((s) => {
  const [id, text] = s.split(':')
  return { id, text: text ?? id }
})

/** A new chapter "One" in a fresh story, with a writer already at its base. */
export async function storyWithChapter(fk: boolean, options: { sessionWindowMs?: number } = {}) {
  const f = await newStory(fk, options)
  const chapterId = await f.engine.addChapter({ kind: 'chapter', title: 'One', now: 1500 })
  const writer = new ChapterWriter(f.engine, chapterId)
  await writer.load()
  f.driver.take()
  return { ...f, chapterId, writer }
}
