// One rewrite of every sealed value of a story file, in one transaction: every
// revision's content (live, earlier, conflict and binned chapters, cuts), the plan
// texts of every chapter, cut notes and the book details. The caller decides what
// each value becomes (sealed under a new key, opened, or left as it is).
import type { RowRecord, SqlDriver, SqlValue } from './driver'
import { isRecord, storedJson } from './text'

export interface StoredValueResealer {
  /** A revision's stored content (parsed JSON) → the value to store. */
  content(stored: unknown): Promise<unknown>
  /** A stored text (plain text or a sealed envelope of one) → the value to store. */
  text(stored: unknown): Promise<unknown>
  /** The story's book details (a record, or a sealed envelope of its JSON text) → the value to store. */
  bookMeta(stored: unknown): Promise<unknown>
}

/** What the story row says of its protection once the rewrite is stored. */
export interface ResealRecord {
  /** The key record (null: none); written in the rewrite's own transaction. */
  encryption: unknown
}

export interface ResealCounts {
  revisions: number
  plans: number
  cuts: number
  bookMeta: number
}

/** Plan members that hold the writer's text; facts and colour stay readable. */
const PLAN_TEXT_MEMBERS = ['synopsis', 'notes'] as const
/** Values transformed side by side before their rows are written (a run of revisions all at once). */
const BATCH = 256
/** Rows one UPDATE rewrites (three parameters each, well inside the parameter limit). */
const ROWS_PER_UPDATE = 500
/** Revisions read by one statement: the next run is asked for before this one is worked through. */
const ROWS_PER_READ = 1000

const REVISIONS_FROM_START = 'SELECT block_id, rev_no, content FROM revisions ORDER BY block_id, rev_no LIMIT ?'
const REVISIONS_AFTER =
  'SELECT block_id, rev_no, content FROM revisions WHERE (block_id, rev_no) > (?, ?) ORDER BY block_id, rev_no LIMIT ?'

function parsed(text: unknown): { ok: true; value: unknown } | { ok: false } {
  if (typeof text !== 'string' || text === '') return { ok: false }
  try {
    return { ok: true, value: JSON.parse(text) as unknown }
  } catch {
    return { ok: false }
  }
}

async function inBatches<T>(items: T[], each: (item: T) => Promise<void>, done?: (n: number) => void, size = BATCH): Promise<void> {
  for (let i = 0; i < items.length; i += size) {
    await Promise.all(items.slice(i, i + size).map(each))
    done?.(Math.min(items.length, i + size))
  }
}

/**
 * Rewrites every sealed value through `resealer` in one transaction; a value the
 * resealer answers unchanged (the same value) is not written again. A failure rolls
 * the whole rewrite back. Save counters and revision times stay as they are; the
 * story's `updated_at` is set to `now` when anything changed. With `record`, the key
 * record is written in the same transaction, so the file never says "protected"
 * over readable values nor holds sealed values without their key record.
 */
export async function resealStoryValues(
  db: SqlDriver,
  resealer: StoredValueResealer,
  now: number,
  onProgress?: (done: number, total: number) => void,
  record?: ResealRecord,
): Promise<ResealCounts> {
  return db.transaction(async () => {
    const counts: ResealCounts = { revisions: 0, plans: 0, cuts: 0, bookMeta: 0 }
    const updates: Array<[string, SqlValue[]]> = []
    // Asked for at once: a driver that sends statements to another process answers them
    // while the revisions are worked through (none of these rows is written before).
    const early = <T>(p: Promise<T>) => (p.catch(() => undefined), p)
    const total = early(db.all('SELECT COUNT(*) AS n FROM revisions'))
    const chaptersRead = early(db.all('SELECT id, plan FROM chapters WHERE plan IS NOT NULL ORDER BY id'))
    const cutsRead = early(db.all("SELECT id, note FROM cuts WHERE note IS NOT NULL AND note <> '' ORDER BY id"))
    const storyRead = early(db.all('SELECT book_meta FROM story WHERE id = 1'))

    // Plan texts, cut notes and book details are worked on while the revisions are read;
    // their rows are written after the revisions', as ever.
    const rest = early((async () => {
      const chapters = await chaptersRead
      await inBatches(chapters, async (c) => {
        const stored = parsed(c.plan)
        if (!stored.ok || !isRecord(stored.value)) return
        const plan = { ...stored.value }
        let changed = false
        for (const key of PLAN_TEXT_MEMBERS) {
          if (plan[key] === undefined || plan[key] === null) continue
          const next = await resealer.text(plan[key])
          if (next !== plan[key]) {
            plan[key] = next
            changed = true
          }
        }
        if (!changed) return
        updates.push(['UPDATE chapters SET plan = ? WHERE id = ?', [JSON.stringify(plan), c.id]])
        counts.plans++
      })

      const cuts = await cutsRead
      await inBatches(cuts, async (c) => {
        const stored = parsed(c.note)
        // A note that is not JSON is plain text as it was written.
        const value = stored.ok ? stored.value : c.note
        if (value === null) return
        const next = await resealer.text(value)
        if (next === value) return
        updates.push(['UPDATE cuts SET note = ? WHERE id = ?', [JSON.stringify(next), c.id]])
        counts.cuts++
      })

      const story = await storyRead
      const meta = parsed(story[0]?.book_meta)
      if (meta.ok && meta.value !== null) {
        const next = await resealer.bookMeta(meta.value)
        if (next !== meta.value) {
          updates.push(['UPDATE story SET book_meta = ? WHERE id = 1', [JSON.stringify(next)]])
          counts.bookMeta++
        }
      }
    })())

    // The revisions in runs, in key order; each run's rows are written before the
    // next-but-one run is read, so writes travel while later values are worked on.
    const revisionTotal = Number((await total)[0]?.n ?? 0)
    let done = 0
    let next: Promise<RowRecord[]> | null = early(db.all(REVISIONS_FROM_START, [ROWS_PER_READ]))
    while (next) {
      const revisions: RowRecord[] = await next
      const last = revisions[revisions.length - 1]
      next = revisions.length === ROWS_PER_READ ? early(db.all(REVISIONS_AFTER, [last.block_id, last.rev_no, ROWS_PER_READ])) : null
      const rewritten: SqlValue[][] = []
      await inBatches(revisions, async (r) => {
        const stored = parsed(r.content)
        if (!stored.ok) throw new Error(`Unreadable content of block ${String(r.block_id)} revision ${String(r.rev_no)}`)
        const value = await resealer.content(stored.value)
        if (value === stored.value) return
        rewritten.push([r.block_id, r.rev_no, JSON.stringify(value)])
        counts.revisions++
      }, (n) => onProgress?.(done + n, revisionTotal), ROWS_PER_READ)
      done += revisions.length
      // Many rows per statement: a novel has tens of thousands of revisions.
      for (let i = 0; i < rewritten.length; i += ROWS_PER_UPDATE) {
        const rows = rewritten.slice(i, i + ROWS_PER_UPDATE)
        await db.run(
          `UPDATE revisions SET content = v.column3
             FROM (VALUES ${rows.map(() => '(?, ?, ?)').join(', ')}) AS v
            WHERE revisions.block_id = v.column1 AND revisions.rev_no = v.column2`,
          rows.flat(),
        )
      }
    }

    await rest

    for (const [sql, params] of updates) await db.run(sql, params)
    if (record) {
      const encryption = record.encryption === null || record.encryption === undefined ? null : storedJson(record.encryption)
      await db.run('UPDATE story SET encryption = ?, updated_at = ? WHERE id = 1', [encryption, now])
    } else if (updates.length > 0 || counts.revisions > 0) await db.run('UPDATE story SET updated_at = ? WHERE id = 1', [now])
    return counts
  })
}
