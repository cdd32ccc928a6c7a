// Row importers: a bundle chapter's pack and a story pack written into any story
// database through its SqlDriver. No transaction of their own; callers wrap them.
// Blocks and revisions already in the file keep what they have (same key, same
// revision); parents are written before their children.
import type { SqlDriver, SqlValue } from './driver'
import type { BundleChapter } from './bundle'
import { activeCounter, type Pass, type Revision, type StoryPack } from './packs'
import { buildPlanText } from './story-file'
import { isRecord, storedJson } from './text'

/** A value as a bound parameter; anything but text, number and null goes as JSON text. */
function param(value: unknown): SqlValue {
  if (value === undefined || value === null) return null
  if (typeof value === 'string') return value
  if (typeof value === 'number') return Number.isFinite(value) ? value : String(value)
  if (typeof value === 'boolean') return value ? 1 : 0
  return storedJson(value)
}

/** One block row per block (its earliest revision time, first seen on a tie), then every revision. */
export async function insertRevisionRows(db: SqlDriver, revisions: Revision[]): Promise<void> {
  const created = new Map<string, number>()
  for (const r of revisions) {
    const seen = created.get(r.block_id)
    if (seen === undefined || r.created_at < seen) created.set(r.block_id, r.created_at)
  }
  for (const [blockId, createdAt] of created) {
    await db.run('INSERT OR IGNORE INTO blocks (id, created_at) VALUES (?, ?)', [blockId, param(createdAt)])
  }
  for (const r of revisions) {
    await db.run(
      `INSERT OR IGNORE INTO revisions (block_id, rev_no, content, created_in_phase, created_at, last_edited_at, settled_at, word_count)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
      [r.block_id, r.rev_no, JSON.stringify(r.content), r.created_in_phase, r.created_at, r.last_edited_at, param(r.settled_at), r.word_count].map(param),
    )
  }
}

/** A pass's columns as parameters; packs carry passes unchecked, so a pass that is no record fails here. */
export function passValues(p: unknown): SqlValue[] {
  if (!isRecord(p)) throw new Error('Invalid chapter pack: a pass is not a record')
  return [p.id, p.block_id, p.rev_no, p.pass_type, p.agent, p.notes, p.created_at].map(param)
}

/**
 * Inserts a pass; the very same pass already in the file is left alone (a block that
 * two chapters share brings its passes in both packs), any other pass with that id fails.
 */
export async function insertPassRow(db: SqlDriver, p: Pass): Promise<void> {
  const values = passValues(p)
  await db.run(
    `INSERT INTO passes (id, block_id, rev_no, pass_type, agent, notes, created_at)
     SELECT ?, ?, ?, ?, ?, ?, ?
      WHERE NOT EXISTS (SELECT 1 FROM passes WHERE id = ? AND block_id = ? AND rev_no = ? AND pass_type = ?
                           AND agent = ? AND notes IS ? AND created_at = ?)`,
    [...values, ...values],
  )
}

/** The chapter row under the caller's id, its manifests and entries, revisions and passes, all with the pack's own ids. */
export async function importBundleChapter(db: SqlDriver, chapterId: string, chapter: BundleChapter, position: number): Promise<void> {
  const pack = chapter.pack
  const { manifestId } = activeCounter(pack)
  const plan = buildPlanText({ synopsis: chapter.synopsis, notes: chapter.notes, meta: chapter.meta as never, color: chapter.color as never })
  await db.run(
    `INSERT INTO chapters (id, kind, title, position, active_manifest_id, plan, deleted_at) VALUES (?, ?, ?, ?, ?, ?, NULL)`,
    [chapterId, param(chapter.kind), param(chapter.title), position, manifestId, plan],
  )
  for (const m of pack.manifests) {
    await db.run(
      'INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES (?, ?, ?, ?, ?, ?)',
      [param(m.id), chapterId, param(m.name), m.is_active === true ? 1 : 0, param(m.save_counter), param(m.created_at)],
    )
    for (let i = 0; i < m.entries.length; i++) {
      await db.run('INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
        param(m.id), i, param(m.entries[i].block_id), param(m.entries[i].rev_no),
      ])
    }
  }
  await insertRevisionRows(db, pack.revisions)
  for (const p of pack.passes) await insertPassRow(db, p)
}

/** The story pack's revisions, then each cut with its blocks; the pack's counter has no place in a file. */
export async function importStoryPackRows(db: SqlDriver, pack: StoryPack): Promise<void> {
  await insertRevisionRows(db, pack.revisions)
  for (const c of pack.cuts) {
    await db.run(
      `INSERT INTO cuts (id, source_chapter_id, source_title, source_manifest_name, position, prev_block_id, next_block_id, note, cut_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      [
        c.id, c.source_chapter_id, c.source_title, c.source_manifest_name, c.position, c.prev_block_id, c.next_block_id,
        c.note === null || c.note === undefined ? null : JSON.stringify(c.note), c.cut_at,
      ].map(param),
    )
    for (let i = 0; i < c.blocks.length; i++) {
      await db.run('INSERT INTO cut_blocks (cut_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
        param(c.id), i, param(c.blocks[i].block_id), param(c.blocks[i].rev_no),
      ])
    }
  }
}
