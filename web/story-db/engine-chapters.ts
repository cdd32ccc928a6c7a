// Story settings and chapters: the story row's patch, chapter plans, the live list and
// the bin, adding, renaming, moving and purging chapters. Each mutation but
// updateStory is one transaction and sets the story's updated_at.
import { EngineBase, STORY_JSON_COLUMNS, type ManifestEntry } from './engine-base'
import type { SqlValue } from './driver'
import { storedJson } from './text'

export interface StoryPatch {
  title?: string
  phase?: string
  target_wordcount?: number | null
  page_size?: string | null
  chapter_numbering?: string | null
  book_meta?: unknown
  paragraph_style?: unknown
  encryption?: unknown
}

export interface ChapterRow {
  id: string
  kind: string
  title: string
  position: number
  active_manifest_id: string
  deleted_at?: number
}

export interface NewChapter {
  kind: string
  title: string
  position?: number
  now: number
}

/** Story-record keys a caller may patch ("status" maps to the phase). */
export const STORY_META_KEYS = [
  'title', 'status', 'target_wordcount', 'page_size', 'chapter_numbering', 'book_meta', 'paragraph_style', 'encryption',
] as const

function chapterRow(r: Record<string, SqlValue>, withDeletedAt = false): ChapterRow {
  const row: ChapterRow = {
    id: r.id as string,
    kind: r.kind as string,
    title: r.title as string,
    position: Number(r.position),
    active_manifest_id: r.active_manifest_id as string,
  }
  if (withDeletedAt) row.deleted_at = Number(r.deleted_at)
  return row
}

function has<T extends object>(patch: T, key: keyof T): boolean {
  return Object.prototype.hasOwnProperty.call(patch, key) && patch[key] !== undefined
}

/** An integer position, or undefined when none is usable. */
function wholePosition(p: number | undefined): number | undefined {
  return typeof p === 'number' && Number.isFinite(p) ? Math.floor(p) : undefined
}

export class ChapterEngine extends EngineBase {
  /** Merges the patch over the current row and writes all eight columns in one UPDATE. */
  async updateStory(patch: StoryPatch, now: number): Promise<void> {
    const { row, unreadable } = await this.readStory()
    const merged: Record<string, unknown> = { ...row }
    for (const key of Object.keys(patch) as (keyof StoryPatch)[]) if (has(patch, key)) merged[key] = patch[key]
    const json = (col: (typeof STORY_JSON_COLUMNS)[number]): SqlValue => {
      // A stored value we could not read is kept as it is unless the patch replaces it.
      if (!has(patch, col) && unreadable.has(col)) return unreadable.get(col)!
      const v = merged[col]
      if (v === undefined) return null
      if (col === 'paragraph_style' && v === null) return null
      return storedJson(v)
    }
    await this.run(
      `UPDATE story SET title = ?, phase = ?, target_wordcount = ?, page_size = ?, chapter_numbering = ?,
                        book_meta = ?, paragraph_style = ?, encryption = ?, updated_at = ?
        WHERE id = 1`,
      [
        merged.title as SqlValue,
        merged.phase as SqlValue,
        (merged.target_wordcount ?? null) as SqlValue,
        (merged.page_size ?? null) as SqlValue,
        (merged.chapter_numbering ?? null) as SqlValue,
        json('book_meta'),
        json('paragraph_style'),
        json('encryption'),
        now,
      ],
    )
  }

  async saveChapterPlan(chapterId: string, plan: string | null, now: number): Promise<void> {
    await this.db.transaction(async () => {
      await this.run('UPDATE chapters SET plan = ? WHERE id = ?', [plan, chapterId])
      await this.touch(now)
    })
  }

  async getChapterPlan(chapterId: string): Promise<string | null> {
    const rows = await this.all('SELECT plan FROM chapters WHERE id = ?', [chapterId])
    if (!rows[0]) throw new Error(`Chapter not found: ${chapterId}`)
    return (rows[0].plan as string | null) ?? null
  }

  /** `getChapterPlan` of every chapter (deleted ones too), by id, in one statement. */
  async chapterPlans(): Promise<Map<string, string | null>> {
    const rows = await this.all('SELECT id, plan FROM chapters')
    return new Map(rows.map((r) => [r.id as string, (r.plan as string | null) ?? null]))
  }

  async listChapters(): Promise<ChapterRow[]> {
    const rows = await this.all(
      'SELECT id, kind, title, position, active_manifest_id FROM chapters WHERE deleted_at IS NULL ORDER BY position',
    )
    return rows.map((r) => chapterRow(r))
  }

  async listDeletedChapters(): Promise<ChapterRow[]> {
    const rows = await this.all(
      `SELECT id, kind, title, position, active_manifest_id, deleted_at FROM chapters
        WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC`,
    )
    return rows.map((r) => chapterRow(r, true))
  }

  protected async liveCount(): Promise<number> {
    const rows = await this.all('SELECT COUNT(*) AS n FROM chapters WHERE deleted_at IS NULL')
    if (!rows[0]) throw new Error('Count query failed')
    return Number(rows[0].n)
  }

  protected async livePosition(chapterId: string): Promise<number> {
    const rows = await this.all('SELECT position FROM chapters WHERE id = ? AND deleted_at IS NULL', [chapterId])
    if (!rows[0]) throw new Error('Chapter not found')
    return Number(rows[0].position)
  }

  async softDeleteChapter(chapterId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const old = await this.livePosition(chapterId)
      await this.run('UPDATE chapters SET deleted_at = ?, position = -1 WHERE id = ?', [now, chapterId])
      await this.run('UPDATE chapters SET position = position - 1 WHERE deleted_at IS NULL AND position > ?', [old])
      await this.touch(now)
    })
  }

  async restoreChapter(chapterId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const rows = await this.all('SELECT id FROM chapters WHERE id = ? AND deleted_at IS NOT NULL', [chapterId])
      if (!rows[0]) throw new Error('Chapter not found in bin')
      const n = await this.liveCount()
      await this.run('UPDATE chapters SET deleted_at = NULL, position = ? WHERE id = ?', [n, chapterId])
      await this.touch(now)
    })
  }

  /** Adds an empty chapter with its "main" manifest; answers the chapter id. */
  async addChapter(chapter: NewChapter): Promise<string> {
    const id = this.newId()
    const manifestId = this.newId()
    await this.db.transaction(async () => {
      const n = await this.liveCount()
      const p = Math.max(0, Math.min(n, wholePosition(chapter.position) ?? n))
      await this.run('UPDATE chapters SET position = position + 1 WHERE position >= ?', [p])
      await this.run(
        `INSERT INTO chapters (id, kind, title, position, active_manifest_id, plan, deleted_at)
         VALUES (?, ?, ?, ?, ?, NULL, NULL)`,
        [id, chapter.kind, chapter.title, p, manifestId],
      )
      await this.run(
        `INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at)
         VALUES (?, ?, 'main', 1, 0, ?)`,
        [manifestId, id, chapter.now],
      )
      await this.touch(chapter.now)
    })
    return id
  }

  async renameChapter(chapterId: string, title: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      await this.run('UPDATE chapters SET title = ? WHERE id = ?', [title, chapterId])
      await this.touch(now)
    })
  }

  /** Moves a live chapter to the position, clamped to the live places. */
  async moveChapter(chapterId: string, position: number, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const o = await this.livePosition(chapterId)
      const n = await this.liveCount()
      const p = Math.max(0, Math.min(n - 1, wholePosition(position) ?? o))
      if (p > o) {
        await this.run(
          'UPDATE chapters SET position = position - 1 WHERE deleted_at IS NULL AND position > ? AND position <= ?',
          [o, p],
        )
      } else if (p < o) {
        await this.run(
          'UPDATE chapters SET position = position + 1 WHERE deleted_at IS NULL AND position >= ? AND position < ?',
          [p, o],
        )
      }
      await this.run('UPDATE chapters SET position = ? WHERE id = ?', [p, chapterId])
      await this.touch(now)
    })
  }

  /** Purges a chapter, live or binned; its active text with substance survives as one cut. */
  async deleteChapter(chapterId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const rows = await this.all('SELECT position, title FROM chapters WHERE id = ?', [chapterId])
      if (!rows[0]) throw new Error('Chapter not found')
      const position = Number(rows[0].position)
      const title = rows[0].title as string
      const manifests = await this.all(
        'SELECT id, name, is_active FROM manifests WHERE chapter_id = ? ORDER BY created_at, rowid',
        [chapterId],
      )
      const gathered: string[] = []
      const seen = new Set<string>()
      let active: { name: string; entries: ManifestEntry[] } | null = null
      for (const m of manifests) {
        const entries = await this.manifestEntries(m.id as string)
        for (const e of entries) if (!seen.has(e.block_id)) { seen.add(e.block_id); gathered.push(e.block_id) }
        if (!active && Number(m.is_active) === 1) active = { name: m.name as string, entries }
      }
      if (active && active.entries.length > 0) {
        let substance = false
        for (const e of active.entries) if (await this.blockHasSubstance(e.block_id, e.rev_no)) substance = true
        if (substance) {
          await this.createCut(active.entries, {
            chapterId: null, chapterTitle: title, manifestName: active.name, position: 0,
            prevBlockId: null, nextBlockId: null, note: null, now,
          })
        }
      }
      await this.run(
        'DELETE FROM manifest_blocks WHERE manifest_id IN (SELECT id FROM manifests WHERE chapter_id = ?)',
        [chapterId],
      )
      await this.run('DELETE FROM manifests WHERE chapter_id = ?', [chapterId])
      for (const blockId of gathered) await this.dropBlockIfUnreferenced(blockId)
      await this.run('DELETE FROM chapters WHERE id = ?', [chapterId])
      if (position >= 0) {
        await this.run('UPDATE chapters SET position = position - 1 WHERE deleted_at IS NULL AND position > ?', [position])
      }
      await this.touch(now)
    })
  }
}
