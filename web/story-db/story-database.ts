// StoryDatabase: the revision engine over one story file's SqlDriver. Construction
// (create a new file, open an existing one) lives here; the operations come from the
// layers it extends.
import type { SqlDriver } from './driver'
import { type StoryDatabaseOptions } from './engine-base'
import type { BlockChange, ChapterEdit, EditResult } from './engine-edits'
import { PassEngine } from './engine-passes'
import { resealStoryValues, type ResealCounts, type ResealRecord, type StoredValueResealer } from './reseal'
import { checkStoryFile, createStorySchema } from './story-file'

/** A chapter cut in two at one place: the open chapter keeps the first part, a new one right after it takes the rest. */
export interface ChapterSplit {
  /** The open chapter's edit down to the first part, against the base the editor holds. */
  trim: Omit<ChapterEdit, 'now'>
  /** The new chapter. */
  added: { kind: string; title: string }
  /** The new chapter's blocks, every one of them. */
  rest: { order: string[]; changed: BlockChange[] }
  now: number
}

export type SplitResult =
  | { ok: true; counter: number; chapterId: string; manifestId: string; addedCounter: number }
  | Extract<EditResult, { ok: false }>

/**
 * The driver's statements with its transactions joined to the one already open: the
 * operations inside a split or a reorder commit together or not at all.
 */
function joinedDriver(db: SqlDriver): SqlDriver {
  return {
    run: (sql, params) => db.run(sql, params),
    all: (sql, params) => db.all(sql, params),
    transaction: (body) => body(),
    vacuum: () => Promise.reject(new Error('VACUUM cannot run inside a transaction')),
  }
}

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

  /** The same engine over `joinedDriver`: for use inside one of this engine's transactions only. */
  private joined(): StoryDatabase {
    return new StoryDatabase(joinedDriver(this.db), { sessionWindowMs: this.sessionWindowMs, newId: this.newId })
  }

  /**
   * Splits a chapter in ONE transaction: the trim of the open chapter, the new chapter
   * right after it and the new chapter's content. There is no moment at which the part
   * after the cut is stored nowhere: a failure or a crash leaves the chapter whole.
   * A stale base writes nothing and answers the conflict, as `applyEdit` does.
   */
  splitChapter(chapterId: string, split: ChapterSplit): Promise<SplitResult> {
    const joined = this.joined()
    return this.db.transaction(async (): Promise<SplitResult> => {
      const trimmed = await joined.applyEdit(chapterId, { ...split.trim, now: split.now })
      if (!trimmed.ok) return trimmed
      const position = (await joined.livePosition(chapterId)) + 1
      const id = await joined.addChapter({ ...split.added, position, now: split.now })
      const manifest = await joined.activeManifest(id)
      const filled = await joined.applyEdit(id, {
        ...split.rest,
        baseManifestId: manifest.id,
        baseCounter: manifest.save_counter,
        now: split.now,
      })
      if (!filled.ok) throw new Error('splitChapter: the new chapter could not take its content')
      return { ok: true, counter: trimmed.counter, chapterId: id, manifestId: manifest.id, addedCounter: filled.counter }
    })
  }

  /** `moveChapter` of each (chapter id, position) in turn, in one transaction. */
  moveChapters(moves: ReadonlyArray<readonly [string, number]>, now: number): Promise<void> {
    const joined = this.joined()
    return this.db.transaction(async () => {
      for (const [id, position] of moves) await joined.moveChapter(id, position, now)
    })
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
