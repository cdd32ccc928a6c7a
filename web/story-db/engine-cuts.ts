// The cut bin: removed passages kept story-wide with their source chapter, manifest
// name, place and neighbours. Listing, cutting chosen blocks, restoring, deleting, and
// the manifest rewrite that cutting and restoring share.
import type { ManifestEntry } from './engine-base'
import { EditEngine } from './engine-edits'

export interface Cut {
  id: string
  source_chapter_id: string | null
  source_title: string
  source_manifest_name: string
  position: number
  prev_block_id: string | null
  next_block_id: string | null
  note: unknown | null
  cut_at: number
  blocks: ManifestEntry[]
}

/** A note's JSON value; text that does not parse stays text (pack readers then refuse it). */
function storedNote(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch {
    return text
  }
}

export class CutEngine extends EditEngine {
  /** Every cut, oldest first (ties in insertion order), with its blocks. */
  async listCuts(): Promise<Cut[]> {
    const cuts = await this.all('SELECT * FROM cuts ORDER BY cut_at, rowid')
    const out: Cut[] = []
    for (const c of cuts) {
      const blocks = await this.all('SELECT block_id, rev_no FROM cut_blocks WHERE cut_id = ? ORDER BY position', [c.id])
      out.push({
        id: c.id as string,
        source_chapter_id: (c.source_chapter_id as string | null) ?? null,
        source_title: c.source_title as string,
        source_manifest_name: c.source_manifest_name as string,
        position: Number(c.position),
        prev_block_id: (c.prev_block_id as string | null) ?? null,
        next_block_id: (c.next_block_id as string | null) ?? null,
        note: typeof c.note === 'string' && c.note !== '' ? storedNote(c.note) : null,
        cut_at: Number(c.cut_at),
        blocks: blocks.map((b) => ({ block_id: b.block_id as string, rev_no: Number(b.rev_no) })),
      })
    }
    return out
  }

  /** Replaces the manifest's entries, adds one to its counter and touches the story; runs in the caller's transaction. */
  async rewriteManifest(manifestId: string, entries: ManifestEntry[], now: number): Promise<void> {
    await this.run('DELETE FROM manifest_blocks WHERE manifest_id = ?', [manifestId])
    for (let i = 0; i < entries.length; i++) {
      await this.run('INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
        manifestId, i, entries[i].block_id, entries[i].rev_no,
      ])
    }
    await this.run('UPDATE manifests SET save_counter = save_counter + 1 WHERE id = ?', [manifestId])
    await this.touch(now)
  }

  /** Cuts the chosen blocks out of the chapter's active manifest, one cut per run; answers the cut ids. */
  async cutBlocks(chapterId: string, blockIds: string[], options: { note?: unknown; now: number }): Promise<string[]> {
    return this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      const titleRows = await this.all('SELECT title FROM chapters WHERE id = ?', [chapterId])
      if (!titleRows[0]) throw new Error(`Chapter not found: ${chapterId}`)
      const entries = await this.manifestEntries(manifest.id)
      const chosen = new Set(blockIds)
      const present = new Set(entries.map((e) => e.block_id))
      // Every id must be in the chapter: a count alone lets a doubled entry hide a stranger.
      for (const id of chosen) if (!present.has(id)) throw new Error('cutBlocks: block not in chapter')
      const runs: number[][] = []
      entries.forEach((e, i) => {
        if (!chosen.has(e.block_id)) return
        const run = runs[runs.length - 1]
        if (run && run[run.length - 1] === i - 1) run.push(i)
        else runs.push([i])
      })
      const ids: string[] = []
      for (const run of runs) {
        const first = run[0]
        const last = run[run.length - 1]
        ids.push(await this.createCut(run.map((i) => entries[i]), {
          chapterId, chapterTitle: titleRows[0].title as string, manifestName: manifest.name, position: first,
          prevBlockId: first > 0 ? entries[first - 1].block_id : null,
          nextBlockId: last + 1 < entries.length ? entries[last + 1].block_id : null,
          note: options.note ?? null, now: options.now,
        }))
      }
      await this.rewriteManifest(manifest.id, entries.filter((e) => !chosen.has(e.block_id)), options.now)
      return ids
    })
  }

  /** Puts a cut's passage back into the chapter before the position (clamped into range) and deletes the cut. */
  async restoreCut(cutId: string, chapterId: string, position: number, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const manifest = await this.activeManifest(chapterId)
      const entries = await this.manifestEntries(manifest.id)
      const blocks = (await this.all('SELECT block_id, rev_no FROM cut_blocks WHERE cut_id = ? ORDER BY position', [cutId]))
        .map((b) => ({ block_id: b.block_id as string, rev_no: Number(b.rev_no) }))
      const p = Number.isFinite(position) ? Math.max(0, Math.min(entries.length, Math.floor(position))) : entries.length
      const restored = [...entries.slice(0, p), ...blocks, ...entries.slice(p)]
      await this.run('DELETE FROM cut_blocks WHERE cut_id = ?', [cutId])
      await this.run('DELETE FROM cuts WHERE id = ?', [cutId])
      await this.rewriteManifest(manifest.id, restored, now)
    })
  }

  /** Deletes a cut for good; its blocks go when nothing else names them. */
  async deleteCut(cutId: string, now: number): Promise<void> {
    await this.db.transaction(async () => {
      const blockIds = (await this.all('SELECT block_id FROM cut_blocks WHERE cut_id = ? ORDER BY position', [cutId]))
        .map((b) => b.block_id as string)
      await this.run('DELETE FROM cut_blocks WHERE cut_id = ?', [cutId])
      await this.run('DELETE FROM cuts WHERE id = ?', [cutId])
      for (const id of new Set(blockIds)) await this.dropBlockIfUnreferenced(id)
      await this.touch(now)
    })
  }
}
