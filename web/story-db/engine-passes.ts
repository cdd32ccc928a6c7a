// Passes, manifests as branches, purges and the counts that chapter lists show.
import type { SqlValue } from './driver'
import { CutEngine } from './engine-cuts'
import { MARKED_REVISIONS } from './marks'
import { agentText, type AgentRecord } from './story-file'

export interface ProofCounts {
  proofed: number
  touched: number
  total: number
}

export interface PassRow {
  id: string
  block_id: string
  rev_no: number
  pass_type: string
  agent: string
  notes: string | null
  created_at: number
}

export interface ManifestRow {
  id: string
  chapter_id: string
  name: string
  is_active: boolean
  save_counter: number
  created_at: number
}

const SWEEP_CHUNK = 500
// Bound parameters per statement stay under SQLite's oldest default limit (999).
const ID_CHUNK = 500
const ROW_CHUNK = 100

const placeholders = (n: number) => Array.from({ length: n }, () => '?').join(', ')

function inChunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = []
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size))
  return out
}


export class PassEngine extends CutEngine {
  protected async shownRev(manifestId: string, blockId: string): Promise<number | null> {
    const rows = await this.all(
      'SELECT rev_no FROM manifest_blocks WHERE manifest_id = ? AND block_id = ? ORDER BY position LIMIT 1',
      [manifestId, blockId],
    )
    return rows[0] ? Number(rows[0].rev_no) : null
  }

  /** Marks the revision the chapter shows; settles the block first so its next edit is a new revision. */
  async recordPass(
    chapterId: string,
    blockId: string,
    pass: { passType: string; agent: AgentRecord; notes?: string | null; now: number },
  ): Promise<{ manifestId: string; counter: number }> {
    return this.db.transaction(async () => {
      await this.settleBlock(blockId)
      const manifest = await this.activeManifest(chapterId)
      const rev = await this.shownRev(manifest.id, blockId)
      if (rev === null) throw new Error(`recordPass: block ${blockId} not in chapter ${chapterId}'s active manifest`)
      await this.run(
        'INSERT INTO passes (id, block_id, rev_no, pass_type, agent, notes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
        [this.newId(), blockId, rev, pass.passType, agentText(pass.agent), pass.notes ?? null, pass.now],
      )
      const counter = manifest.save_counter + 1
      await this.run('UPDATE manifests SET save_counter = ? WHERE id = ?', [counter, manifest.id])
      await this.touch(pass.now)
      return { manifestId: manifest.id, counter }
    })
  }

  async removePass(
    chapterId: string,
    blockId: string,
    pass: { passType: string; now: number },
  ): Promise<{ manifestId: string; counter: number; everPassed: boolean }> {
    return this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      const rev = await this.shownRev(manifest.id, blockId)
      if (rev === null) throw new Error(`removePass: block ${blockId} not in chapter ${chapterId}'s active manifest`)
      await this.run('DELETE FROM passes WHERE block_id = ? AND rev_no = ? AND pass_type = ?', [blockId, rev, pass.passType])
      const left = await this.count('SELECT COUNT(*) AS n FROM passes WHERE block_id = ? AND pass_type = ?', [blockId, pass.passType])
      const counter = manifest.save_counter + 1
      await this.run('UPDATE manifests SET save_counter = ? WHERE id = ?', [counter, manifest.id])
      await this.touch(pass.now)
      return { manifestId: manifest.id, counter, everPassed: left > 0 }
    })
  }

  /**
   * `recordPass` for several blocks of one chapter in one transaction and a few statements
   * (a block named twice is marked once): the same rows and counter as one call per block.
   */
  async recordPasses(
    chapterId: string,
    blockIds: readonly string[],
    pass: { passType: string; agent: AgentRecord; notes?: string | null; now: number },
  ): Promise<{ manifestId: string; counter: number }> {
    const ids = [...new Set(blockIds)]
    return this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      const revs = await this.shownRevs(manifest.id, ids, 'recordPasses', chapterId)
      const agent = agentText(pass.agent)
      for (const chunk of inChunks(ids, ID_CHUNK)) {
        await this.run(
          `UPDATE revisions SET settled_at = last_edited_at WHERE settled_at IS NULL AND block_id IN (${placeholders(chunk.length)})`,
          chunk,
        )
      }
      for (const chunk of inChunks(ids, ROW_CHUNK)) {
        const params: SqlValue[] = []
        for (const id of chunk) params.push(this.newId(), id, revs.get(id)!, pass.passType, agent, pass.notes ?? null, pass.now)
        await this.run(
          `INSERT INTO passes (id, block_id, rev_no, pass_type, agent, notes, created_at) VALUES ${chunk.map(() => '(?, ?, ?, ?, ?, ?, ?)').join(', ')}`,
          params,
        )
      }
      const counter = manifest.save_counter + ids.length
      if (ids.length > 0) {
        await this.run('UPDATE manifests SET save_counter = ? WHERE id = ?', [counter, manifest.id])
        await this.touch(pass.now)
      }
      return { manifestId: manifest.id, counter }
    })
  }

  /**
   * `removePass` for several blocks of one chapter in one transaction: the passes of each
   * block's shown revision go; `everPassed` tells, per block, whether any pass remains.
   */
  async removePasses(
    chapterId: string,
    blockIds: readonly string[],
    pass: { passType: string; now: number },
  ): Promise<{ manifestId: string; counter: number; everPassed: Record<string, boolean> }> {
    const ids = [...new Set(blockIds)]
    return this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      await this.shownRevs(manifest.id, ids, 'removePasses', chapterId)
      const left = new Set<string>()
      for (const chunk of inChunks(ids, ID_CHUNK)) {
        await this.run(
          `DELETE FROM passes WHERE pass_type = ? AND block_id IN (${placeholders(chunk.length)})
             AND rev_no = (SELECT e.rev_no FROM manifest_blocks e
                            WHERE e.manifest_id = ? AND e.block_id = passes.block_id ORDER BY e.position LIMIT 1)`,
          [pass.passType, ...chunk, manifest.id],
        )
        const rows = await this.all(
          `SELECT DISTINCT block_id FROM passes WHERE pass_type = ? AND block_id IN (${placeholders(chunk.length)})`,
          [pass.passType, ...chunk],
        )
        for (const r of rows) left.add(r.block_id as string)
      }
      const counter = manifest.save_counter + ids.length
      if (ids.length > 0) {
        await this.run('UPDATE manifests SET save_counter = ? WHERE id = ?', [counter, manifest.id])
        await this.touch(pass.now)
      }
      const everPassed: Record<string, boolean> = {}
      for (const id of ids) everPassed[id] = left.has(id)
      return { manifestId: manifest.id, counter, everPassed }
    })
  }

  /** The revision each block shows in the manifest (its first entry); fails on a block it lacks. */
  private async shownRevs(manifestId: string, ids: string[], operation: string, chapterId: string): Promise<Map<string, number>> {
    const revs = new Map<string, number>()
    if (ids.length === 0) return revs
    for (const e of await this.manifestEntries(manifestId)) if (!revs.has(e.block_id)) revs.set(e.block_id, e.rev_no)
    const missing = ids.find((id) => !revs.has(id))
    if (missing !== undefined) throw new Error(`${operation}: block ${missing} not in chapter ${chapterId}'s active manifest`)
    return revs
  }

  async listPasses(blockId: string): Promise<PassRow[]> {
    const rows = await this.all('SELECT * FROM passes WHERE block_id = ? ORDER BY created_at DESC, rowid DESC', [blockId])
    return rows.map((r) => ({
      id: r.id as string, block_id: r.block_id as string, rev_no: Number(r.rev_no), pass_type: r.pass_type as string,
      agent: r.agent as string, notes: (r.notes as string | null) ?? null, created_at: Number(r.created_at),
    }))
  }

  // ---- manifests ----

  async listManifests(chapterId: string): Promise<ManifestRow[]> {
    const rows = await this.all('SELECT * FROM manifests WHERE chapter_id = ? ORDER BY created_at, rowid', [chapterId])
    return rows.map((r) => ({
      id: r.id as string, chapter_id: r.chapter_id as string, name: r.name as string, is_active: Number(r.is_active) === 1,
      save_counter: Number(r.save_counter), created_at: Number(r.created_at),
    }))
  }

  /** Copies the active manifest into a new inactive one (counter 0), settling its blocks. */
  async forkManifest(chapterId: string, name: string, now: number): Promise<string> {
    return this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      const entries = await this.manifestEntries(manifest.id)
      for (const e of entries) await this.settleBlock(e.block_id)
      const id = this.newId()
      await this.run(
        'INSERT INTO manifests (id, chapter_id, name, is_active, save_counter, created_at) VALUES (?, ?, ?, 0, 0, ?)',
        [id, chapterId, name, now],
      )
      for (let i = 0; i < entries.length; i++) {
        await this.run('INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
          id, i, entries[i].block_id, entries[i].rev_no,
        ])
      }
      await this.touch(now)
      return id
    })
  }

  async switchManifest(chapterId: string, manifestId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const rows = await this.all('SELECT id FROM manifests WHERE id = ? AND chapter_id = ?', [manifestId, chapterId])
      if (!rows[0]) throw new Error('switchManifest: no such manifest in chapter')
      await this.run('UPDATE manifests SET is_active = 0 WHERE chapter_id = ?', [chapterId])
      await this.run('UPDATE manifests SET is_active = 1 WHERE id = ?', [manifestId])
      await this.run('UPDATE chapters SET active_manifest_id = ? WHERE id = ?', [manifestId, chapterId])
      await this.touch(now)
    })
  }

  async renameManifest(manifestId: string, name: string, now: number): Promise<void> {
    await this.run('UPDATE manifests SET name = ? WHERE id = ?', [name, manifestId])
    await this.touch(now)
  }

  async deleteManifest(manifestId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const rows = await this.all('SELECT is_active FROM manifests WHERE id = ?', [manifestId])
      if (!rows[0]) throw new Error('deleteManifest: no such manifest')
      if (Number(rows[0].is_active) === 1) throw new Error('Cannot delete the active manifest')
      const blockIds = (await this.all(
        'SELECT block_id FROM manifest_blocks WHERE manifest_id = ? GROUP BY block_id ORDER BY MIN(position)',
        [manifestId],
      )).map((r) => r.block_id as string)
      await this.run('DELETE FROM manifest_blocks WHERE manifest_id = ?', [manifestId])
      await this.run('DELETE FROM manifests WHERE id = ?', [manifestId])
      for (const id of blockIds) await this.dropBlockIfUnreferenced(id)
      await this.touch(now)
    })
  }

  // ---- purges ----

  /** Deletes settled revisions that no manifest entry or cut names (limited to blockIds when given), with their passes. */
  async sweepUnpinned(options: { blockIds?: string[] } = {}): Promise<number> {
    const unpinned = `FROM revisions r
        LEFT JOIN (SELECT DISTINCT block_id, rev_no FROM manifest_blocks) m ON m.block_id = r.block_id AND m.rev_no = r.rev_no
        LEFT JOIN (SELECT DISTINCT block_id, rev_no FROM cut_blocks) c ON c.block_id = r.block_id AND c.rev_no = r.rev_no
       WHERE r.settled_at IS NOT NULL AND m.block_id IS NULL AND c.block_id IS NULL`
    const chunks: (string[] | null)[] = []
    if (options.blockIds === undefined) chunks.push(null)
    else {
      const ids = [...new Set(options.blockIds)]
      for (let i = 0; i < ids.length; i += SWEEP_CHUNK) chunks.push(ids.slice(i, i + SWEEP_CHUNK))
    }
    let swept = 0
    for (const chunk of chunks) {
      const only = chunk ? ` AND r.block_id IN (${chunk.map(() => '?').join(', ')})` : ''
      const params = (chunk ?? []) as SqlValue[]
      const targets = await this.all(`SELECT r.block_id, r.rev_no ${unpinned}${only}`, params)
      if (targets.length === 0) continue
      // passes has no index on block_id: one pass over it for the whole set, not one per revision
      await this.run(
        `DELETE FROM passes WHERE rowid IN (SELECT p.rowid FROM passes p
           JOIN (SELECT r.block_id, r.rev_no ${unpinned}${only}) t ON t.block_id = p.block_id AND t.rev_no = p.rev_no)`,
        params,
      )
      for (const t of targets) {
        await this.run('DELETE FROM revisions WHERE block_id = ? AND rev_no = ?', [t.block_id, t.rev_no])
      }
      swept += targets.length
    }
    return swept
  }

  async purgeBlock(blockId: string, now: number): Promise<number> {
    return this.db.transaction(async () => {
      const n = await this.sweepUnpinned({ blockIds: [blockId] })
      await this.touch(now)
      return n
    })
  }

  async purgeChapter(chapterId: string, now: number): Promise<number> {
    return this.db.transaction(async () => {
      const ids = (await this.all(
        `SELECT DISTINCT e.block_id FROM manifest_blocks e JOIN manifests m ON m.id = e.manifest_id WHERE m.chapter_id = ?`,
        [chapterId],
      )).map((r) => r.block_id as string)
      const n = ids.length === 0 ? 0 : await this.sweepUnpinned({ blockIds: ids })
      await this.touch(now)
      return n
    })
  }

  /** Empties the cut bin, drops inactive manifests of live chapters, sweeps, vacuums. Not one transaction. */
  async purgeStory(now: number): Promise<number> {
    for (const cut of await this.listCuts()) await this.deleteCut(cut.id, now)
    for (const chapter of await this.listChapters()) {
      for (const m of await this.listManifests(chapter.id)) if (!m.is_active) await this.deleteManifest(m.id, now)
    }
    const n = await this.db.transaction(() => this.sweepUnpinned())
    if (typeof this.db.vacuum === 'function') await this.db.vacuum()
    return n
  }

  // ---- counts ----

  async chapterWordCount(chapterId: string): Promise<number> {
    const manifest = await this.activeManifest(chapterId)
    return this.count(
      `SELECT COALESCE(SUM(r.word_count), 0) AS n FROM manifest_blocks e
         JOIN revisions r ON r.block_id = e.block_id AND r.rev_no = e.rev_no
        WHERE e.manifest_id = ?`,
      [manifest.id],
    )
  }

  /**
   * `chapterWordCount` of every chapter with exactly one active manifest, in one
   * statement; the others are absent (their own call answers or fails as it does).
   */
  async storyWordCounts(): Promise<Map<string, number>> {
    // One sum per active manifest through the primary keys: no grouping of every entry.
    const rows = await this.all(
      `SELECT m.chapter_id AS chapter_id,
              (SELECT COALESCE(SUM(r.word_count), 0) FROM manifest_blocks e
                 JOIN revisions r ON r.block_id = e.block_id AND r.rev_no = e.rev_no
                WHERE e.manifest_id = m.id) AS n
         FROM manifests m
        WHERE m.is_active = 1`,
    )
    const counts = new Map<string, number>()
    const twice = new Set<string>()
    for (const r of rows) {
      const id = r.chapter_id as string
      if (counts.has(id)) twice.add(id)
      counts.set(id, Number(r.n))
    }
    for (const id of twice) counts.delete(id)
    return counts
  }

  async chapterProgress(chapterId: string, passType: string): Promise<{ done: number; total: number }> {
    const { proofed, total } = await this.chapterProofCounts(chapterId, passType)
    return { done: proofed, total }
  }

  /**
   * Proof counts of every chapter's active manifest in one statement: passes are read once
   * for the whole story, so listing a story grows with its size, not chapters × passes.
   * Each entry costs one lookup of its block among the marked ones (most blocks have one
   * marked revision, MIN = MAX, compared in place; a COUNT(DISTINCT) per block would open
   * a temporary index for every marked block); the counts are made per manifest as its
   * entries are walked, so no sort of every entry is needed, and touched is marked less
   * proofed. Chapters whose active manifest is empty are absent from the map.
   */
  async storyProofCounts(passType: string): Promise<Map<string, ProofCounts>> {
    const rows = await this.all(
      `WITH marks AS (SELECT block_id, MIN(rev_no) AS rev, MAX(rev_no) AS top
                        FROM passes WHERE pass_type = ?1 GROUP BY block_id),
            marked AS MATERIALIZED (SELECT DISTINCT block_id, rev_no FROM passes WHERE pass_type = ?1)
       SELECT chapter_id, SUM(total) AS total, SUM(proofed) AS proofed, SUM(marked) - SUM(proofed) AS touched FROM (
         SELECT m.chapter_id AS chapter_id, COUNT(*) AS total, COUNT(k.block_id) AS marked,
                COUNT(CASE WHEN k.block_id IS NULL THEN NULL
                           WHEN k.rev = k.top THEN CASE WHEN k.rev = e.rev_no THEN 1 END
                           WHEN EXISTS (SELECT 1 FROM marked p WHERE p.block_id = e.block_id AND p.rev_no = e.rev_no) THEN 1
                      END) AS proofed
           FROM manifests m
          CROSS JOIN manifest_blocks e ON e.manifest_id = m.id
           LEFT JOIN marks k ON k.block_id = e.block_id
          WHERE m.is_active = 1
          GROUP BY m.rowid)
        GROUP BY chapter_id`,
      [passType],
    )
    const counts = new Map<string, ProofCounts>()
    for (const r of rows) {
      counts.set(r.chapter_id as string, { proofed: Number(r.proofed), touched: Number(r.touched), total: Number(r.total) })
    }
    return counts
  }

  async chapterProofCounts(chapterId: string, passType: string): Promise<{ proofed: number; touched: number; total: number }> {
    const manifest = await this.activeManifest(chapterId)
    const [r] = await this.all(
      `WITH marked AS (${MARKED_REVISIONS})
       SELECT COUNT(*) AS total,
              COALESCE(SUM(p.block_id IS NOT NULL), 0) AS proofed,
              COALESCE(SUM(p.block_id IS NULL AND b.block_id IS NOT NULL), 0) AS touched
         FROM manifest_blocks e
         LEFT JOIN marked p ON p.block_id = e.block_id AND p.rev_no = e.rev_no
         LEFT JOIN (SELECT DISTINCT block_id FROM marked) b ON b.block_id = e.block_id
        WHERE e.manifest_id = ?`,
      [passType, manifest.id, manifest.id],
    )
    return { proofed: Number(r?.proofed ?? 0), touched: Number(r?.touched ?? 0), total: Number(r?.total ?? 0) }
  }
}
