// The revision engine's base: the driver, the session window, the id source, the story
// row, and the lookups and helpers that every operation shares (active manifest,
// entries, pinning, substance, settling, cuts, dropping unreferenced blocks).
//
// Invariants kept by every operation of the engine:
// 1. Live chapters hold positions 0..n-1 without gaps; a binned chapter holds -1.
// 2. Each chapter has exactly one manifest with is_active = 1.
// 3. Every manifest entry and cut block names an existing revision.
// 4. A parent row is written before its children and removed after them, so the
//    declared references hold after every statement, enforced or not.
// 5. Settling sets settled_at to the revision's own last_edited_at.
import type { RowRecord, SqlDriver, SqlValue } from './driver'
import { SESSION_WINDOW_MS } from './story-file'
import { normalizeStoryStatus, type StoryStatus } from './values'

export interface StoryDatabaseOptions {
  /** How long an open revision may still be edited in place, in ms. */
  sessionWindowMs?: number
  /** Source of new ids (chapters, manifests, cuts, passes); random UUIDs by default. */
  newId?: () => string
}

export interface StoryRow {
  title: string
  phase: StoryStatus
  created_at: number
  updated_at: number
  target_wordcount?: number
  page_size?: string
  chapter_numbering: string | null
  book_meta?: unknown
  paragraph_style?: unknown
  encryption?: unknown
}

export interface ManifestEntry {
  block_id: string
  rev_no: number
}

export interface ActiveManifest {
  id: string
  name: string
  save_counter: number
}

export interface CutDetails {
  chapterId: string | null
  chapterTitle: string
  manifestName: string
  position: number
  prevBlockId: string | null
  nextBlockId: string | null
  note: unknown | null
  now: number
}

/** Story columns that hold JSON text. */
export const STORY_JSON_COLUMNS = ['book_meta', 'paragraph_style', 'encryption'] as const

interface StoryRead {
  row: StoryRow
  /** Raw text of JSON columns that could not be parsed; kept as stored on update. */
  unreadable: Map<string, string>
}

export class EngineBase {
  readonly db: SqlDriver
  readonly sessionWindowMs: number
  protected readonly newId: () => string

  constructor(db: SqlDriver, options: StoryDatabaseOptions = {}) {
    this.db = db
    this.sessionWindowMs = options.sessionWindowMs ?? SESSION_WINDOW_MS
    this.newId = options.newId ?? (() => crypto.randomUUID())
  }

  protected run(sql: string, params: SqlValue[] = []): Promise<void> {
    return this.db.run(sql, params)
  }

  protected all(sql: string, params: SqlValue[] = []): Promise<RowRecord[]> {
    return this.db.all(sql, params)
  }

  protected async count(sql: string, params: SqlValue[] = []): Promise<number> {
    const rows = await this.all(sql, params)
    return Number(rows[0]?.n ?? 0)
  }

  /** Sets the story's updated_at. */
  protected touch(now: number): Promise<void> {
    return this.run('UPDATE story SET updated_at = ? WHERE id = 1', [now])
  }

  // ---- story row ----

  protected async readStory(): Promise<StoryRead> {
    const rows = await this.all(
      `SELECT title, phase, created_at, updated_at, target_wordcount, page_size, chapter_numbering,
              book_meta, paragraph_style, encryption
         FROM story WHERE id = 1`,
    )
    const r = rows[0]
    if (!r) throw new Error('Story not found')
    const row: StoryRow = {
      title: r.title as string,
      phase: normalizeStoryStatus(r.phase),
      created_at: r.created_at as number,
      updated_at: r.updated_at as number,
      chapter_numbering: (r.chapter_numbering as string | null) ?? null,
    }
    if (r.target_wordcount !== null) row.target_wordcount = r.target_wordcount as number
    if (r.page_size !== null) row.page_size = r.page_size as string
    const unreadable = new Map<string, string>()
    for (const col of STORY_JSON_COLUMNS) {
      const text = r[col]
      if (typeof text !== 'string') continue
      if (col === 'paragraph_style' && text === '') continue
      try {
        ;(row as unknown as Record<string, unknown>)[col] = JSON.parse(text)
      } catch {
        unreadable.set(col, text)
      }
    }
    return { row, unreadable }
  }

  /** The story row; a JSON column that does not parse reads as absent. */
  async getStory(): Promise<StoryRow> {
    return (await this.readStory()).row
  }

  // ---- lookups ----

  async activeManifest(chapterId: string): Promise<ActiveManifest> {
    const rows = await this.all(
      'SELECT id, name, save_counter FROM manifests WHERE chapter_id = ? AND is_active = 1 LIMIT 1',
      [chapterId],
    )
    const m = rows[0]
    if (!m) throw new Error(`No active manifest for chapter ${chapterId}`)
    return { id: m.id as string, name: m.name as string, save_counter: Number(m.save_counter) }
  }

  async manifestEntries(manifestId: string): Promise<ManifestEntry[]> {
    const rows = await this.all(
      'SELECT block_id, rev_no FROM manifest_blocks WHERE manifest_id = ? ORDER BY position',
      [manifestId],
    )
    return rows.map((r) => ({ block_id: r.block_id as string, rev_no: Number(r.rev_no) }))
  }

  /** Some other manifest (any chapter) or some cut names this very revision. */
  async isPinnedElsewhere(blockId: string, revNo: number, manifestId: string): Promise<boolean> {
    const n = await this.count(
      `SELECT (SELECT COUNT(*) FROM manifest_blocks WHERE block_id = ? AND rev_no = ? AND manifest_id <> ?)
            + (SELECT COUNT(*) FROM cut_blocks WHERE block_id = ? AND rev_no = ?) AS n`,
      [blockId, revNo, manifestId, blockId, revNo],
    )
    return n > 0
  }

  /** The block has a settled revision other than revNo, or any pass. */
  async blockHasSubstance(blockId: string, revNo: number): Promise<boolean> {
    const n = await this.count(
      `SELECT (SELECT COUNT(*) FROM revisions WHERE block_id = ? AND rev_no <> ? AND settled_at IS NOT NULL)
            + (SELECT COUNT(*) FROM passes WHERE block_id = ?) AS n`,
      [blockId, revNo, blockId],
    )
    return n > 0
  }

  /** Settles every open revision of the block. */
  async settleBlock(blockId: string): Promise<void> {
    await this.run('UPDATE revisions SET settled_at = last_edited_at WHERE block_id = ? AND settled_at IS NULL', [blockId])
  }

  /** Keeps the entries as one cut (settling their blocks); removes no entry, touches nothing. */
  async createCut(entries: ManifestEntry[], details: CutDetails): Promise<string> {
    for (const e of entries) await this.settleBlock(e.block_id)
    const id = this.newId()
    await this.run(
      `INSERT INTO cuts (id, source_chapter_id, source_title, source_manifest_name, position,
                         prev_block_id, next_block_id, note, cut_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      [
        id, details.chapterId, details.chapterTitle, details.manifestName, details.position,
        details.prevBlockId, details.nextBlockId,
        details.note === null || details.note === undefined ? null : JSON.stringify(details.note),
        details.now,
      ],
    )
    for (let i = 0; i < entries.length; i++) {
      await this.run('INSERT INTO cut_blocks (cut_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
        id, i, entries[i].block_id, entries[i].rev_no,
      ])
    }
    return id
  }

  /** Deletes the block's revisions, passes and row when no manifest entry or cut names it. */
  async dropBlockIfUnreferenced(blockId: string): Promise<void> {
    const n = await this.count(
      `SELECT (SELECT COUNT(*) FROM manifest_blocks WHERE block_id = ?)
            + (SELECT COUNT(*) FROM cut_blocks WHERE block_id = ?) AS n`,
      [blockId, blockId],
    )
    if (n > 0) return
    await this.run('DELETE FROM revisions WHERE block_id = ?', [blockId])
    await this.run('DELETE FROM passes WHERE block_id = ?', [blockId])
    await this.run('DELETE FROM blocks WHERE id = ?', [blockId])
  }
}
