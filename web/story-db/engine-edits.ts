// Chapter documents and edits: getChapterDoc and applyEdit, the heart of every save.
//
// History rules kept by applyEdit (one transaction per save):
// 1. The base (active manifest id, save counter) is checked before anything else; a
//    stale base writes nothing, not even updated_at, and still commits.
// 2. A block's open revision is edited in place while its last edit lies within the
//    session window (the limit itself inside) and no other manifest or cut holds it.
// 3. Otherwise the revision is settled and the block's highest rev_no + 1 is added;
//    while drafting the replaced revision and its passes go unless held elsewhere.
// 4. A changed block the story already holds outside this chapter's active manifest
//    (cut earlier, another chapter, a conflict copy) continues as that block's next
//    revision instead of failing on its id.
// 5. Removed runs with substance become one cut each; runs without substance vanish.
// 6. The manifest ends as the order with each block's revision, at positions 0..n-1,
//    and its counter set to base + 1. Only the positions that differ are written.
import { ChapterEngine } from './engine-chapters'
import type { SqlValue } from './driver'
import type { ManifestEntry } from './engine-base'
import { keepsHistory, PASS_PROOFREAD } from './story-file'
import { markedRevisionsOf } from './marks'
import { normalizeStoryStatus, type StoryStatus } from './values'

export interface BlockChange {
  blockId: string
  /** The block's sealed envelope record; stored as its JSON text. */
  content: unknown
  wordCount: number
}

export interface ChapterEdit {
  order: string[]
  changed: BlockChange[]
  baseManifestId: string
  baseCounter: number
  now: number
}

export type EditResult = { ok: true; counter: number } | { ok: false; conflict: { counter: number } }

export interface ChapterDocBlock {
  block_id: string
  rev_no: number
  content: unknown
  settled: boolean
  word_count: number
  created_in_phase: StoryStatus
  passed: boolean
  ever_passed: boolean
}

export interface ChapterDoc {
  manifestId: string
  counter: number
  blocks: ChapterDocBlock[]
}

/** Positions or block ids named in one statement, well under any parameter limit. */
const DELETE_CHUNK = 500
/** A save changing more blocks than this reads what it revises only once it knows which those are. */
export const MANY_CHANGED = 2_000

/** The distinct ids in parts of at most DELETE_CHUNK, each to be named in one statement. */
function idChunks(ids: string[]): string[][] {
  const unique = [...new Set(ids)]
  const chunks: string[][] = []
  for (let i = 0; i < unique.length; i += DELETE_CHUNK) chunks.push(unique.slice(i, i + DELETE_CHUNK))
  return chunks
}

/** "?, ?, …": one placeholder for each of `values`. */
const placeholders = (values: readonly unknown[]) => values.map(() => '?').join(', ')

/** Bound parameters per statement, under SQLite's oldest default limit (999). */
const PARAMS_MAX = 990

/**
 * Rows of `columns` values each, put in with as few statements as the parameter limit
 * allows: `head` is the statement up to VALUES, `row` one row's placeholders. The rows go
 * in their order, so each table gives them the row ids one statement apiece would.
 */
async function insertRows(run: (sql: string, params: SqlValue[]) => Promise<void>, head: string, row: string, columns: number, rows: SqlValue[][]): Promise<void> {
  const per = Math.floor(PARAMS_MAX / columns)
  for (let i = 0; i < rows.length; i += per) {
    const part = rows.slice(i, i + per)
    await run(`${head} VALUES ${part.map(() => row).join(', ')}`, part.flat())
  }
}

/**
 * The chapter document's read: the active manifest with its blocks, in one statement.
 * Parameters: chapter id, pass type.
 */
export const CHAPTER_DOC_SQL = `WITH active AS (SELECT id, save_counter FROM manifests WHERE chapter_id = ? AND is_active = 1 LIMIT 1),
            marked AS (${markedRevisionsOf('(SELECT id FROM active)')})
       SELECT (SELECT id FROM active) AS manifest_id, (SELECT save_counter FROM active) AS save_counter,
              e.block_id, e.rev_no, r.content, r.settled_at IS NOT NULL AS settled, r.word_count, r.created_in_phase,
              p.block_id IS NOT NULL AS passed, b.block_id IS NOT NULL AS ever_passed
         FROM manifest_blocks e
         JOIN revisions r ON r.block_id = e.block_id AND r.rev_no = e.rev_no
         LEFT JOIN marked p ON p.block_id = e.block_id AND p.rev_no = e.rev_no
         LEFT JOIN (SELECT DISTINCT block_id FROM marked) b ON b.block_id = e.block_id
        WHERE e.manifest_id = (SELECT id FROM active)
        ORDER BY e.position`

/** The value of a settled read, or its failure thrown. */
function settled<T>(r: PromiseSettledResult<T>): T {
  if (r.status === 'rejected') throw r.reason
  return r.value
}

export interface PositionedEntry extends ManifestEntry {
  position: number
}

export class EditEngine extends ChapterEngine {
  async getChapterDoc(chapterId: string): Promise<ChapterDoc> {
    // One statement reads the active manifest with its blocks: on the desktop each
    // statement outside a transaction is a trip to the host and back. A chapter without
    // blocks answers no row, and its manifest is read on its own.
    const rows = await this.all(
      CHAPTER_DOC_SQL,
      [chapterId, PASS_PROOFREAD],
    )
    const manifest = rows.length > 0
      ? { id: rows[0].manifest_id as string, save_counter: Number(rows[0].save_counter) }
      : await this.activeManifest(chapterId)
    return {
      manifestId: manifest.id,
      counter: manifest.save_counter,
      blocks: rows.map((r) => ({
        block_id: r.block_id as string,
        rev_no: Number(r.rev_no),
        content: JSON.parse(r.content as string),
        settled: Number(r.settled) === 1,
        word_count: Number(r.word_count),
        created_in_phase: normalizeStoryStatus(r.created_in_phase),
        passed: Number(r.passed) === 1,
        ever_passed: Number(r.ever_passed) === 1,
      })),
    }
  }

  async applyEdit(chapterId: string, edit: ChapterEdit): Promise<EditResult> {
    return this.db.transaction(async (): Promise<EditResult> => {
      // Every read a save needs is sent at once, with the active manifest's: those that
      // depend on the manifest take the base's id, and are used only when the base is the
      // active manifest, so a conflict reads more but still writes nothing. Their failures
      // still count in the order the save meets them. Revising and adding blocks leaves
      // manifest_blocks alone, so one read of it serves the whole save; saving blocks
      // changes no manifest or cut, so the pins of every changed block (only revised ones
      // are looked up) are read once, up front; so are the shown revisions of the changed
      // blocks, which a save changes only for the block it revises.
      // A save of many blocks (a long paste) reads those two once the manifest's blocks are
      // known, and only for the blocks it revises: the blocks it adds have neither, and
      // naming them all would send their ids twice over and scan manifest_blocks per chunk.
      const changedIds = edit.changed.map((c) => c.blockId)
      const baseId = edit.baseManifestId
      const many = changedIds.length > MANY_CHANGED
      const [manifestRead, storyRead, entryRead, pinRead, titleRead, shownRead] = await Promise.allSettled([
        this.activeManifest(chapterId),
        this.getStory(),
        this.all('SELECT position, block_id, rev_no FROM manifest_blocks WHERE manifest_id = ? ORDER BY position', [baseId]),
        many ? Promise.resolve(null) : this.pinnedElsewhere(changedIds, baseId),
        this.all('SELECT title FROM chapters WHERE id = ?', [chapterId]),
        many ? Promise.resolve(null) : this.shownRevisions(changedIds, baseId),
      ])
      const manifest = settled(manifestRead)
      if (edit.baseManifestId !== manifest.id || edit.baseCounter !== manifest.save_counter) {
        return { ok: false, conflict: { counter: manifest.save_counter } }
      }
      const inOrder = new Set(edit.order)
      if (edit.changed.some((c) => !inOrder.has(c.blockId))) throw new Error('applyEdit: changed block missing from order')

      const { phase } = settled(storyRead)
      const entryRows = settled(entryRead)
      const pinsUpFront = settled(pinRead)
      const shownUpFront = settled(shownRead)
      const entries = entryRows.map((r): PositionedEntry => ({ position: Number(r.position), block_id: r.block_id as string, rev_no: Number(r.rev_no) }))
      const current = new Map<string, number>()
      for (const e of entries) current.set(e.block_id, e.rev_no)
      const next = new Map(current)
      const revised = many ? changedIds.filter((id) => current.has(id)) : []
      // What the story holds of the blocks this save adds, read together once it is known
      // which they are: a save changes that only for the block it adds.
      const [pins, shown, held] = await Promise.all([
        pinsUpFront ?? this.pinnedElsewhere(revised, baseId),
        shownUpFront ?? this.shownRevisions(revised, baseId),
        this.heldBlocks(changedIds.filter((id) => !current.has(id))),
      ])
      // Blocks the story has never held, in a run of changes: added together, in order.
      const fresh: BlockChange[] = []
      const addFresh = async () => {
        if (fresh.length > 0) await this.insertNewBlocks(fresh.splice(0), phase, edit.now)
      }
      for (const change of edit.changed) {
        const rev = current.get(change.blockId)
        // Read up front only for a block's first change: a repeated one reads it again.
        const known = shown.get(change.blockId)
        shown.delete(change.blockId)
        const holds = held.has(change.blockId) ? held.get(change.blockId) : undefined
        held.delete(change.blockId)
        if (rev === undefined && holds === null) {
          fresh.push(change)
          next.set(change.blockId, 1)
          continue
        }
        await addFresh()
        next.set(
          change.blockId,
          rev === undefined
            ? await this.insertBlock(change, phase, edit.now, holds)
            : await this.reviseBlock(change, rev, manifest.id, phase, edit.now, pins.has(`${rev}:${change.blockId}`), known?.rev_no === rev ? known : undefined),
        )
      }
      await addFresh()

      const titleRows = settled(titleRead)
      if (!titleRows[0]) throw new Error(`Chapter not found: ${chapterId}`)
      const title = titleRows[0].title as string

      for (const run of removedRuns(entries, inOrder)) {
        let substance = false
        for (const i of run.indexes) {
          if (await this.blockHasSubstance(entries[i].block_id, entries[i].rev_no)) substance = true
        }
        const runEntries = run.indexes.map((i) => ({ block_id: entries[i].block_id, rev_no: entries[i].rev_no }))
        if (substance) {
          const first = run.indexes[0]
          const last = run.indexes[run.indexes.length - 1]
          await this.createCut(runEntries, {
            chapterId, chapterTitle: title, manifestName: manifest.name, position: run.start,
            prevBlockId: first > 0 ? entries[first - 1].block_id : null,
            nextBlockId: last + 1 < entries.length ? entries[last + 1].block_id : null,
            note: null, now: edit.now,
          })
        } else {
          for (const e of runEntries) {
            await this.run('DELETE FROM manifest_blocks WHERE manifest_id = ? AND block_id = ?', [manifest.id, e.block_id])
            await this.dropBlockIfUnreferenced(e.block_id)
          }
        }
      }

      const wanted = edit.order.map((blockId): ManifestEntry => {
        const rev = next.get(blockId)
        if (rev === undefined) throw new Error(`order contains unknown block ${blockId}`)
        return { block_id: blockId, rev_no: rev }
      })
      await this.writeManifest(manifest.id, entries, wanted)
      const counter = edit.baseCounter + 1
      await this.run('UPDATE manifests SET save_counter = ? WHERE id = ?', [counter, manifest.id])
      await this.touch(edit.now)
      return { ok: true, counter }
    })
  }

  /** "rev:block" of every revision of these blocks that another manifest or a cut names. */
  protected async pinnedElsewhere(blockIds: string[], manifestId: string): Promise<Set<string>> {
    const pins = new Set<string>()
    // Sent together: a long paste waits for the file once, not once per chunk.
    const found = await Promise.all(
      idChunks(blockIds).map((chunk) => {
        const marks = placeholders(chunk)
        // manifest_blocks has no index on block_id: every save scans it whole, so the
        // test that rejects nearly every row (the block) comes first.
        return this.all(
          `SELECT block_id, rev_no FROM manifest_blocks WHERE block_id IN (${marks}) AND manifest_id <> ?
         UNION SELECT block_id, rev_no FROM cut_blocks WHERE block_id IN (${marks})`,
          [...chunk, manifestId, ...chunk],
        )
      }),
    )
    for (const r of found.flat()) pins.add(`${Number(r.rev_no)}:${r.block_id as string}`)
    return pins
  }

  /** For each of the blocks the manifest shows, the facts `reviseBlock` reads of its shown revision. */
  protected async shownRevisions(blockIds: string[], manifestId: string): Promise<Map<string, ShownRevision>> {
    const found = await Promise.all(
      idChunks(blockIds).map((chunk) =>
        this.all(
          `SELECT mb.block_id AS block_id, mb.rev_no AS rev_no, r.settled_at AS settled_at, r.last_edited_at AS last_edited_at,
                  (SELECT MAX(rev_no) FROM revisions WHERE block_id = mb.block_id) AS max_rev
             FROM manifest_blocks mb JOIN revisions r ON r.block_id = mb.block_id AND r.rev_no = mb.rev_no
            WHERE mb.manifest_id = ? AND mb.block_id IN (${placeholders(chunk)})`,
          [manifestId, ...chunk],
        ),
      ),
    )
    const out = new Map<string, ShownRevision>()
    for (const r of found.flat()) out.set(r.block_id as string, { rev_no: Number(r.rev_no), settled_at: r.settled_at, last_edited_at: r.last_edited_at, max_rev: r.max_rev })
    return out
  }

  /**
   * For each of the blocks, what `insertBlock` reads of it: the highest rev_no (null when
   * none) of a block the story holds, null for a block it does not hold.
   */
  protected async heldBlocks(blockIds: string[]): Promise<Map<string, HeldBlock | null>> {
    const chunks = idChunks(blockIds)
    const found = await Promise.all(
      chunks.map((chunk) =>
        this.all(
          `SELECT id, (SELECT MAX(rev_no) FROM revisions WHERE block_id = blocks.id) AS max_rev
             FROM blocks WHERE id IN (${placeholders(chunk)})`,
          chunk,
        ),
      ),
    )
    const out = new Map<string, HeldBlock | null>(chunks.flat().map((id) => [id, null]))
    for (const r of found.flat()) out.set(r.id as string, { maxRev: r.max_rev })
    return out
  }

  /**
   * Makes the manifest's rows `wanted` at positions 0..n-1, given its rows `before`
   * (rows of removed blocks may already be gone). Rows that already match stay.
   */
  protected async writeManifest(manifestId: string, before: PositionedEntry[], wanted: ManifestEntry[]): Promise<void> {
    const stale: number[] = []
    const kept = new Set<number>()
    let tail = false
    for (const e of before) {
      const w = e.position >= 0 && e.position < wanted.length ? wanted[e.position] : undefined
      if (w && w.block_id === e.block_id && w.rev_no === e.rev_no) kept.add(e.position)
      else if (e.position >= wanted.length) tail = true
      else stale.push(e.position)
    }
    if (tail) await this.run('DELETE FROM manifest_blocks WHERE manifest_id = ? AND position >= ?', [manifestId, wanted.length])
    for (let i = 0; i < stale.length; i += DELETE_CHUNK) {
      const chunk = stale.slice(i, i + DELETE_CHUNK)
      await this.run(`DELETE FROM manifest_blocks WHERE manifest_id = ? AND position IN (${placeholders(chunk)})`, [manifestId, ...chunk])
    }
    const rows: SqlValue[][] = []
    for (let i = 0; i < wanted.length; i++) {
      if (!kept.has(i)) rows.push([manifestId, i, wanted[i].block_id, wanted[i].rev_no])
    }
    await insertRows((sql, params) => this.run(sql, params), 'INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no)', '(?, ?, ?, ?)', 4, rows)
  }

  /** Blocks the story holds under no id yet, each with its first revision: `insertBlock` for many. */
  protected async insertNewBlocks(changes: BlockChange[], phase: string, now: number): Promise<void> {
    const run = (sql: string, params: SqlValue[]) => this.run(sql, params)
    await insertRows(run, 'INSERT INTO blocks (id, created_at)', '(?, ?)', 2, changes.map((c) => [c.blockId, now]))
    await insertRows(
      run,
      'INSERT INTO revisions (block_id, rev_no, content, created_in_phase, created_at, last_edited_at, settled_at, word_count)',
      '(?, ?, ?, ?, ?, ?, NULL, ?)',
      7,
      changes.map((c) => [c.blockId, 1, JSON.stringify(c.content), phase, now, now, c.wordCount]),
    )
  }

  /**
   * A block new to this chapter. When the story already holds the id (a cut, another
   * manifest, another chapter), the block continues with its highest rev_no + 1; the
   * revisions held elsewhere stay as they are.
   */
  async insertBlock(change: BlockChange, phase: string, now: number, known?: HeldBlock | null): Promise<number> {
    const held = known !== undefined ? known : await this.readHeld(change.blockId)
    let revNo = 1
    if (held) {
      await this.settleBlock(change.blockId)
      revNo = held.maxRev === null ? 1 : Number(held.maxRev) + 1
    } else {
      await this.run('INSERT INTO blocks (id, created_at) VALUES (?, ?)', [change.blockId, now])
    }
    await this.insertRevision(change, revNo, phase, now)
    return revNo
  }

  private async readHeld(blockId: string): Promise<HeldBlock | null> {
    const [row] = await this.all(
      `SELECT (SELECT COUNT(*) FROM blocks WHERE id = ?) AS held,
              (SELECT MAX(rev_no) FROM revisions WHERE block_id = ?) AS max_rev`,
      [blockId, blockId],
    )
    return Number(row?.held ?? 0) > 0 ? { maxRev: row.max_rev } : null
  }

  private async insertRevision(change: BlockChange, revNo: number, phase: string, now: number): Promise<void> {
    await this.run(
      `INSERT INTO revisions (block_id, rev_no, content, created_in_phase, created_at, last_edited_at, settled_at, word_count)
       VALUES (?, ?, ?, ?, ?, ?, NULL, ?)`,
      [change.blockId, revNo, JSON.stringify(change.content), phase, now, now, change.wordCount],
    )
  }

  /** Edits the shown revision in place or settles it and adds the next; answers the rev_no shown now. */
  async reviseBlock(
    change: BlockChange, currentRev: number, manifestId: string, phase: string, now: number,
    pinnedKnown?: boolean, shownKnown?: ShownRevision,
  ): Promise<number> {
    const [rev] = shownKnown ? [shownKnown] : await this.all(
      `SELECT settled_at, last_edited_at, (SELECT MAX(rev_no) FROM revisions WHERE block_id = ?) AS max_rev
         FROM revisions WHERE block_id = ? AND rev_no = ?`,
      [change.blockId, change.blockId, currentRev],
    )
    if (!rev) throw new Error(`Revision not found: ${change.blockId}#${currentRev}`)
    const pinned = pinnedKnown ?? (await this.isPinnedElsewhere(change.blockId, currentRev, manifestId))
    const open = rev.settled_at === null
    if (open && now - Number(rev.last_edited_at) <= this.sessionWindowMs && !pinned) {
      await this.run(
        'UPDATE revisions SET content = ?, word_count = ?, last_edited_at = ? WHERE block_id = ? AND rev_no = ?',
        [JSON.stringify(change.content), change.wordCount, now, change.blockId, currentRev],
      )
      return currentRev
    }
    if (open) {
      await this.run('UPDATE revisions SET settled_at = last_edited_at WHERE block_id = ? AND rev_no = ?', [change.blockId, currentRev])
    }
    // A conflict copy may already hold currentRev + 1: always go past the highest.
    const revNo = Math.max(currentRev, Number(rev.max_rev)) + 1
    await this.insertRevision(change, revNo, phase, now)
    if (!keepsHistory(phase) && !pinned) {
      await this.run('DELETE FROM revisions WHERE block_id = ? AND rev_no = ?', [change.blockId, currentRev])
      await this.run('DELETE FROM passes WHERE block_id = ? AND rev_no = ?', [change.blockId, currentRev])
    }
    return revNo
  }

  /** Settles every open revision in the file; no transaction, updated_at untouched. */
  async settleAll(): Promise<void> {
    await this.run('UPDATE revisions SET settled_at = last_edited_at WHERE settled_at IS NULL')
  }
}

interface HeldBlock {
  maxRev: SqlValue
}

interface ShownRevision {
  rev_no: number
  settled_at: SqlValue
  last_edited_at: SqlValue
  max_rev: SqlValue
}

interface RemovedRun {
  start: number
  indexes: number[]
}

/** Consecutive removed entries (positions one apart) form one run. */
export function removedRuns(entries: PositionedEntry[], kept: Set<string>): RemovedRun[] {
  const runs: RemovedRun[] = []
  let last: { run: RemovedRun; position: number } | null = null
  entries.forEach((e, i) => {
    if (kept.has(e.block_id)) return
    if (last && e.position === last.position + 1) {
      last.run.indexes.push(i)
      last.position = e.position
    } else {
      const run = { start: e.position, indexes: [i] }
      runs.push(run)
      last = { run, position: e.position }
    }
  })
  return runs
}
