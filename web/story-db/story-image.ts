// Story-file images: a bundle composed into the bytes of a new story file, and the
// bytes of a story file read into a bundle. Both work on an in-memory database of the
// in-web-view engine, opened and closed within the call, so a failure leaves nothing.
import type { StoryBundle } from './bundle'
import type { SqlDriver } from './driver'
import type { StoryPatch } from './engine-chapters'
import { importBundleChapter, importStoryPackRows } from './row-import'
import { loadSqlEngine, sqlEngineDriver, type SqlEngineDatabase } from './sql-engine'
import { exportStoryBundle } from './story-bundle'
import { StoryDatabase } from './story-database'
import { checkStoryMarks, STORY_SCHEMA } from './story-file'
import { shownText } from './text'

/** The tables of the story-file format. */
export const STORY_TABLES: readonly string[] = STORY_SCHEMA.map((sql) => /^CREATE TABLE (\w+)/.exec(sql)![1])

const PATCHED_MEMBERS = ['book_meta', 'page_size', 'chapter_numbering', 'paragraph_style', 'target_wordcount'] as const

function allowedObject(type: unknown, name: unknown, table: unknown): boolean {
  const tables = STORY_TABLES as readonly unknown[]
  if (type === 'table') return tables.includes(name) || (typeof name === 'string' && name.startsWith('sqlite_stat'))
  if (type === 'index') return typeof name === 'string' && name.startsWith('sqlite_autoindex_') && tables.includes(table)
  return false
}

const XINFO_FIELDS = ['cid', 'name', 'type', 'notnull', 'dflt_value', 'pk', 'hidden'] as const
const columnsOf = async (db: SqlDriver, table: string) =>
  (await db.all(`PRAGMA table_xinfo(${table})`)).map((c) => XINFO_FIELDS.map((f) => c[f] ?? null).join('\u0000'))

let canonical: Promise<Map<string, string[]>> | null = null

/** Each table's columns as the format creates them, read from a fresh database once. */
function canonicalColumns(): Promise<Map<string, string[]>> {
  canonical ??= (async () => {
    const engine = await loadSqlEngine()
    const database = new engine.Database()
    try {
      const driver = sqlEngineDriver(database)
      for (const sql of STORY_SCHEMA) await driver.run(sql)
      const out = new Map<string, string[]>()
      for (const table of STORY_TABLES) out.set(table, await columnsOf(driver, table))
      return out
    } finally {
      database.close()
    }
  })()
  return canonical
}

/** The format's columns, or (chapters only) the columns of a file made before the bin. */
function sameColumns(table: string, found: string[], expected: string[]): boolean {
  const same = (a: string[], b: string[]) => a.length === b.length && a.every((c, i) => c === b[i])
  return same(found, expected) || (table === 'chapters' && same(found, expected.slice(0, -1)))
}

async function schemaObjects(db: SqlDriver) {
  try {
    return await db.all('SELECT type, name, tbl_name FROM sqlite_master ORDER BY rowid')
  } catch {
    throw new Error('Not a .vorl file (no meta table)')
  }
}

async function checkColumns(db: SqlDriver, table: string): Promise<void> {
  const expected = (await canonicalColumns()).get(table)!
  if (!sameColumns(table, await columnsOf(db, table), expected)) {
    throw new Error(`Not a .vorl file (unexpected columns in table "${table}")`)
  }
}

/**
 * The `meta` table is there as the format defines it, so reading the marks runs
 * no view and computes no column. Fails like the first read of the marks would.
 */
async function checkMetaTable(db: SqlDriver): Promise<void> {
  const objects = await schemaObjects(db)
  if (!objects.some((o) => o.type === 'table' && o.name === 'meta')) throw new Error('Not a .vorl file (no meta table)')
  await checkColumns(db, 'meta')
}

/**
 * Refuses views, triggers, indexes of our own making and tables outside the format,
 * and tables whose columns differ from the format's (hidden or generated columns
 * included): a story file holds only its tables and their primary-key indexes.
 * Reads the schema only, never a row, so a hostile file cannot make it slow.
 */
export async function checkSchemaObjects(db: SqlDriver): Promise<void> {
  const objects = await schemaObjects(db)
  const stranger = objects.find((o) => !allowedObject(o.type, o.name, o.tbl_name))
  if (stranger) {
    const name = shownText(stranger.name).slice(0, 80)
    throw new Error(`Not a .vorl file (unexpected ${shownText(stranger.type)} "${name}")`)
  }
  for (const o of objects) {
    if (o.type === 'table' && STORY_TABLES.includes(o.name as string)) await checkColumns(db, o.name as string)
  }
}

/**
 * Refuses byte strings: every column of the format holds text, numbers or NULL.
 * Runs after `checkSchemaObjects`, so the column names are the format's own.
 */
async function checkCellTypes(db: SqlDriver): Promise<void> {
  for (const table of STORY_TABLES) {
    const names = (await db.all(`PRAGMA table_xinfo(${table})`)).map((c) => String(c.name))
    if (names.length === 0) continue
    const test = names.map((n) => `typeof(${n}) = 'blob'`).join(' OR ')
    const rows = await db.all(`SELECT ${names.map((n) => `typeof(${n}) AS ${n}`).join(', ')} FROM ${table} WHERE ${test} LIMIT 1`)
    if (rows.length > 0) {
      const column = names.find((n) => rows[0][n] === 'blob')
      throw new Error(`Not a .vorl file (unexpected bytes in ${table}.${column})`)
    }
  }
}

/** The bytes of a new story file holding the bundle; one transaction per chapter and one for the cuts. */
export async function composeVorl(
  bundle: StoryBundle,
  now: number = Date.now(),
  options: { newId?: () => string } = {},
): Promise<Uint8Array> {
  const newId = options.newId ?? (() => crypto.randomUUID())
  const engine = await loadSqlEngine()
  const database = new engine.Database()
  try {
    const driver = sqlEngineDriver(database)
    const story = await StoryDatabase.create(driver, { title: bundle.story.title, now })
    const patch: StoryPatch = { phase: bundle.story.status }
    for (const key of PATCHED_MEMBERS) {
      if (Object.prototype.hasOwnProperty.call(bundle.story, key) && bundle.story[key] !== undefined) {
        ;(patch as Record<string, unknown>)[key] = bundle.story[key]
      }
    }
    if (bundle.encryption !== undefined) patch.encryption = bundle.encryption
    await story.updateStory(patch, now)
    for (let i = 0; i < bundle.chapters.length; i++) {
      const chapter = bundle.chapters[i]
      await driver.transaction(() => importBundleChapter(driver, newId(), chapter, i))
    }
    const cuts = bundle.story_pack
    if (cuts) await driver.transaction(() => importStoryPackRows(driver, cuts))
    return database.export()
  } finally {
    database.close()
  }
}

function openImage(engine: Awaited<ReturnType<typeof loadSqlEngine>>, bytes: Uint8Array | ArrayBuffer): SqlEngineDatabase {
  try {
    return new engine.Database(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes))
  } catch {
    throw new Error('Not a .vorl file (no meta table)')
  }
}

/** The bundle of a story file's bytes: its checks first, the migration on the copy only; binned chapters stay out. */
export async function readStoryFileImage(bytes: Uint8Array | ArrayBuffer, now: number = Date.now()): Promise<StoryBundle> {
  const engine = await loadSqlEngine()
  const database = openImage(engine, bytes)
  try {
    const driver = sqlEngineDriver(database)
    // Schema before rows: a view or a computed column could make any read endless.
    await checkMetaTable(driver)
    await checkStoryMarks(driver)
    await checkSchemaObjects(driver)
    await checkCellTypes(driver)
    const story = await StoryDatabase.open(driver)
    return await exportStoryBundle(story, now)
  } finally {
    database.close()
  }
}
