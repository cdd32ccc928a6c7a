// The chapter read behind a desktop chapter switch, in parts: the statement run natively
// (Debian's sqlite3 on the same story file), and the same message sent again from the page
// (the driver's hostRead step), with the fixed cost of a message and the statement alone
// taken apart from the answer's way back and its parse.
import { spawnSync } from 'node:child_process'
import type { DesktopApp } from '../../e2e/support/desktop'
import { CHAPTER_DOC_SQL, PASS_PROOFREAD } from '../../web/story-db/index'
import { median } from '../storage/figures'

// The page's clock counts whole milliseconds: its figures are means.
const mean = (v: number[]) => v.reduce((n, x) => n + x, 0) / Math.max(1, v.length)

const COLUMNS = ['manifest_id', 'save_counter', 'block_id', 'rev_no', 'content', 'settled', 'word_count', 'created_in_phase', 'passed', 'ever_passed']

const quote = (text: string) => `'${text.replace(/'/g, "''")}'`
const sqlite3 = (file: string, script: string) => spawnSync('/usr/bin/sqlite3', ['-readonly', file], { input: script, encoding: 'utf8' })

/** The id of the chapter at `index` (0-based) of the story file. */
export function chapterId(file: string, index: number): string {
  const r = sqlite3(file, `SELECT id FROM chapters WHERE deleted_at IS NULL ORDER BY position LIMIT 1 OFFSET ${index};\n`)
  if (r.status !== 0 || !r.stdout.trim()) throw new Error(`sqlite3 could not read the chapters: ${r.stderr}`)
  return r.stdout.trim()
}

/**
 * Per run (ms) of the statement run natively `repeat` times in one sqlite3 process, with its
 * rows written out (to /dev/null) and counted only: the process's time less that of as many
 * "SELECT 1" (sqlite3's own timer counts whole milliseconds).
 */
export function nativeRead(file: string, id: string, repeat: number): { rows: number; counted: number } | null {
  const sql = CHAPTER_DOC_SQL.replace('?', quote(id)).replace('?', quote(PASS_PROOFREAD))
  const elapsed = (statement: string) => {
    const script = `.output /dev/null\n${Array.from({ length: repeat }, () => `${statement};\n`).join('')}`
    const t0 = performance.now()
    const r = sqlite3(file, script)
    return r.status === 0 ? performance.now() - t0 : null
  }
  const runs = (statement: string) => {
    const times: number[] = []
    for (let i = 0; i < 5; i++) {
      const base = elapsed('SELECT 1')
      const full = elapsed(statement)
      if (base === null || full === null) return null
      times.push(Math.max(0, full - base) / repeat)
    }
    return median(times)
  }
  const rows = runs(sql)
  const counted = runs(`SELECT COUNT(*), SUM(LENGTH(content)) FROM (${sql})`)
  return rows === null || counted === null ? null : { rows, counted }
}

export interface ReadParts {
  replyChars: number
  rows: number
  trip: number[]
  statementTrip: number[]
  fixedTrip: number[]
  joinedTrip: number[]
  joinedChars: number
  parse: number[]
  decode: number[]
}

/** The chapter read sent again from the desktop page, `repeat` times. */
export function desktopRead(app: DesktopApp, storyId: string, id: string, repeat: number): Promise<ReadParts> {
  return app.step<ReadParts>('hostRead', { file: `${storyId}.vorl`, sql: CHAPTER_DOC_SQL, params: [id, PASS_PROOFREAD], decode: 'content', columns: COLUMNS, repeat })
}

/** The report lines of the parts. */
export function readLines(parts: ReadParts, native: { rows: number; counted: number } | null): string[] {
  const m = (v: number[]) => mean(v).toFixed(1)
  const trip = mean(parts.trip)
  const statement = mean(parts.statementTrip)
  const fixed = mean(parts.fixedTrip)
  return [
    `  chapter read in parts (${parts.rows} rows, reply ${(parts.replyChars / 1024).toFixed(0)} KiB of JSON text; page-clock means of ${parts.trip.length}):`,
    native ? `    natively (sqlite3 on the same file): ${native.rows.toFixed(2)} ms with the rows written out, ${native.counted.toFixed(2)} ms counted only (per run, median of 5 batches)` : '    natively: sqlite3 did not run',
    `    round trip of the read, page to page (reply not parsed): ${trip.toFixed(1)} ms`,
    `    round trip of the same statement answering one short row: ${statement.toFixed(1)} ms; of "SELECT 1": ${fixed.toFixed(1)} ms (the fixed cost of a message)`,
    `    so the statement in the host about ${(statement - fixed).toFixed(1)} ms, and the answer built, sent back and made a page string about ${(trip - statement).toFixed(1)} ms (differences of means)`,
    `    round trip of the same values as one text in one row (${(parts.joinedChars / 1024).toFixed(0)} KiB): ${m(parts.joinedTrip)} ms`,
    `    page: JSON.parse of the reply ${m(parts.parse)} ms; JSON.parse of each row's content ${m(parts.decode)} ms`,
    `    sum of the parts (trip + both parses, not the whole switch's read): ${(trip + mean(parts.parse) + mean(parts.decode)).toFixed(1)} ms`,
  ]
}
