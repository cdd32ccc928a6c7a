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

/** The tables of the story-file format. */
export const STORY_TABLES: readonly string[] = STORY_SCHEMA.map((sql) => /^CREATE TABLE (\w+)/.exec(sql)![1])

const PATCHED_MEMBERS = ['book_meta', 'page_size', 'chapter_numbering', 'paragraph_style', 'target_wordcount'] as const

function allowedObject(type: unknown, name: unknown, table: unknown): boolean {
  const tables = STORY_TABLES as readonly unknown[]
  if (type === 'table') return tables.includes(name) || (typeof name === 'string' && name.startsWith('sqlite_stat'))
  if (type === 'index') return typeof name === 'string' && name.startsWith('sqlite_autoindex_') && tables.includes(table)
  return false
}

/**
 * Refuses views, triggers, indexes of our own making and tables outside the format:
 * a story file holds only its tables and their primary-key indexes.
 */
export async function checkSchemaObjects(db: SqlDriver): Promise<void> {
  const objects = await db.all('SELECT type, name, tbl_name FROM sqlite_master ORDER BY rowid')
  const stranger = objects.find((o) => !allowedObject(o.type, o.name, o.tbl_name))
  if (stranger) {
    const name = String(stranger.name).slice(0, 80)
    throw new Error(`Not a .vorl file (unexpected ${String(stranger.type)} "${name}")`)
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
    await checkStoryMarks(driver)
    await checkSchemaObjects(driver)
    const story = await StoryDatabase.open(driver)
    return await exportStoryBundle(story, now)
  } finally {
    database.close()
  }
}
