// StoryDatabase: the revision engine over one story file's SqlDriver. Construction
// (create a new file, open an existing one) lives here; the operations come from the
// layers it extends.
import type { SqlDriver } from './driver'
import { type StoryDatabaseOptions } from './engine-base'
import { PassEngine } from './engine-passes'
import { resealStoryValues, type ResealCounts, type ResealRecord, type StoredValueResealer } from './reseal'
import { checkStoryFile, createStorySchema } from './story-file'

export class StoryDatabase extends PassEngine {
  /** Makes a new story file on an empty database: schema and marks, then the story row. */
  static async create(db: SqlDriver, story: { title: string; now: number }, options?: StoryDatabaseOptions): Promise<StoryDatabase> {
    await createStorySchema(db)
    await db.run(
      `INSERT INTO story (id, title, phase, created_at, updated_at) VALUES (1, ?, 'drafting', ?, ?)`,
      [story.title, story.now, story.now],
    )
    return new StoryDatabase(db, options)
  }

  /** Checks and migrates an existing story file. */
  static async open(db: SqlDriver, options?: StoryDatabaseOptions): Promise<StoryDatabase> {
    await checkStoryFile(db)
    return new StoryDatabase(db, options)
  }

  /** Rewrites every sealed value of the story file in one transaction. */
  resealAll(
    resealer: StoredValueResealer,
    now: number,
    onProgress?: (done: number, total: number) => void,
    record?: ResealRecord,
  ): Promise<ResealCounts> {
    return resealStoryValues(this.db, resealer, now, onProgress, record)
  }
}
