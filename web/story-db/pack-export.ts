// Pack export: the rows of a story database as chapter packs and story packs. Read-only,
// no transaction of its own. Used by the pack engine, the bundle of a story file and
// the story service's export.
import type { RowRecord, SqlDriver, SqlValue } from './driver'
import type { ManifestEntry } from './engine-base'
import type { Cut } from './engine-cuts'
import { CHAPTER_PACK_FORMAT, PACK_VERSION, STORY_PACK_FORMAT, type ChapterPack, type Manifest, type Pass, type Revision, type StoryPack } from './packs'

/** Ids per statement; far below every engine's parameter limit. */
const ID_CHUNK = 10_000

/** Stored JSON text as its value; text that does not parse stays text, so the validators refuse it. */
function parseStored(text: SqlValue): unknown {
  if (typeof text !== 'string') return text
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

function revisionOf(r: RowRecord): Revision {
  return {
    block_id: r.block_id as string,
    rev_no: r.rev_no as number,
    content: parseStored(r.content) as Revision['content'],
    created_in_phase: r.created_in_phase as string,
    created_at: r.created_at as number,
    last_edited_at: r.last_edited_at as number,
    settled_at: (r.settled_at ?? null) as number | null,
    word_count: r.word_count as number,
  }
}

function passOf(r: RowRecord): Pass {
  return {
    id: r.id as string, block_id: r.block_id as string, rev_no: r.rev_no as number, pass_type: r.pass_type as string,
    agent: r.agent as string, notes: (r.notes ?? null) as string | null, created_at: r.created_at as number,
  }
}

async function byBlockIds(db: SqlDriver, sql: (marks: string) => string, ids: string[]): Promise<RowRecord[]> {
  const out: RowRecord[] = []
  for (let i = 0; i < ids.length; i += ID_CHUNK) {
    const chunk = ids.slice(i, i + ID_CHUNK)
    out.push(...(await db.all(sql(chunk.map(() => '?').join(', ')), chunk)))
  }
  return out
}

/** Every revision of the blocks (all numbers, used or not), by block and number. */
async function revisionsOf(db: SqlDriver, blockIds: string[]): Promise<Revision[]> {
  const rows = await byBlockIds(db, (marks) => `SELECT block_id, rev_no, content, created_in_phase, created_at, last_edited_at,
      settled_at, word_count FROM revisions WHERE block_id IN (${marks}) ORDER BY block_id, rev_no`, blockIds)
  return rows.map(revisionOf)
}

function firstSeen(entries: ManifestEntry[]): string[] {
  return [...new Set(entries.map((e) => e.block_id))]
}

/** The chapter's manifests (oldest first), every revision of their blocks and the passes on them. */
export async function exportChapterPack(db: SqlDriver, chapterId: string, plan: string | null): Promise<ChapterPack> {
  const manifestRows = await db.all(
    'SELECT id, name, is_active, save_counter, created_at FROM manifests WHERE chapter_id = ? ORDER BY created_at, rowid',
    [chapterId],
  )
  const entryRows = await db.all(
    `SELECT e.manifest_id, e.block_id, e.rev_no FROM manifest_blocks e JOIN manifests m ON m.id = e.manifest_id
      WHERE m.chapter_id = ? ORDER BY e.manifest_id, e.position`,
    [chapterId],
  )
  const entries = new Map<string, ManifestEntry[]>()
  for (const r of entryRows) {
    const list = entries.get(r.manifest_id as string) ?? []
    list.push({ block_id: r.block_id as string, rev_no: r.rev_no as number })
    entries.set(r.manifest_id as string, list)
  }
  const manifests: Manifest[] = manifestRows.map((m) => ({
    id: m.id as string,
    name: m.name as string,
    is_active: Number(m.is_active) === 1,
    save_counter: m.save_counter as number,
    created_at: m.created_at as number,
    entries: entries.get(m.id as string) ?? [],
  }))
  const blockIds = firstSeen(manifests.flatMap((m) => m.entries))
  const revisions = blockIds.length === 0 ? [] : await revisionsOf(db, blockIds)
  const passes = blockIds.length === 0 ? [] : (await byBlockIds(db, (marks) => `SELECT id, block_id, rev_no, pass_type, agent,
      notes, created_at FROM passes WHERE block_id IN (${marks}) ORDER BY block_id, rev_no, created_at, id`, blockIds)).map(passOf)
  return { format: CHAPTER_PACK_FORMAT, version: PACK_VERSION, manifests, revisions, passes, plan }
}

/** The cuts as given (as `listCuts` answers them) with every revision of their blocks. */
export async function exportStoryPack(db: SqlDriver, cuts: Cut[], counter: number): Promise<StoryPack> {
  const blockIds = firstSeen(cuts.flatMap((c) => c.blocks))
  const revisions = blockIds.length === 0 ? [] : await revisionsOf(db, blockIds)
  return { format: STORY_PACK_FORMAT, version: PACK_VERSION, counter, cuts, revisions }
}
