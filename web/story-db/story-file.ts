// The story file format: eleven tables, two format marks, the checks and the one
// migration run when a file is opened, and the small text formats stored in it
// (plan text, agent text). Every statement goes through an SqlDriver, one per call.
import type { SqlDriver } from './driver'
import { isRecord, withinDepth } from './text'
import type { ChapterFacts } from './values'

export const STORY_FILE_FORMAT = 'quorvel-sqlite'
export const STORY_FILE_VERSION = 1
export const SESSION_WINDOW_MS = 5_400_000
export const PASS_PROOFREAD = 'proofread'

/** The eleven tables, in creation order. Only primary-key indexes; no views or triggers. */
export const STORY_SCHEMA: readonly string[] = [
  `CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
)`,
  `CREATE TABLE story (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  title TEXT NOT NULL,
  phase TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  encryption TEXT,
  book_meta TEXT,
  paragraph_style TEXT,
  page_size TEXT,
  chapter_numbering TEXT,
  target_wordcount INTEGER
)`,
  `CREATE TABLE chapters (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  position INTEGER NOT NULL,
  active_manifest_id TEXT NOT NULL,
  plan TEXT,
  deleted_at INTEGER
)`,
  `CREATE TABLE manifests (
  id TEXT PRIMARY KEY,
  chapter_id TEXT NOT NULL REFERENCES chapters(id),
  name TEXT NOT NULL,
  is_active INTEGER NOT NULL DEFAULT 0,
  save_counter INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
)`,
  `CREATE TABLE manifest_blocks (
  manifest_id TEXT NOT NULL REFERENCES manifests(id),
  position INTEGER NOT NULL,
  block_id TEXT NOT NULL,
  rev_no INTEGER NOT NULL,
  PRIMARY KEY (manifest_id, position)
)`,
  `CREATE TABLE blocks (
  id TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
)`,
  `CREATE TABLE revisions (
  block_id TEXT NOT NULL REFERENCES blocks(id),
  rev_no INTEGER NOT NULL,
  content TEXT NOT NULL,
  created_in_phase TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_edited_at INTEGER NOT NULL,
  settled_at INTEGER,
  word_count INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (block_id, rev_no)
)`,
  `CREATE TABLE passes (
  id TEXT PRIMARY KEY,
  block_id TEXT NOT NULL,
  rev_no INTEGER NOT NULL,
  pass_type TEXT NOT NULL,
  agent TEXT NOT NULL,
  notes TEXT,
  created_at INTEGER NOT NULL
)`,
  `CREATE TABLE cuts (
  id TEXT PRIMARY KEY,
  source_chapter_id TEXT,
  source_title TEXT NOT NULL,
  source_manifest_name TEXT NOT NULL,
  position INTEGER NOT NULL,
  prev_block_id TEXT,
  next_block_id TEXT,
  note TEXT,
  cut_at INTEGER NOT NULL
)`,
  `CREATE TABLE cut_blocks (
  cut_id TEXT NOT NULL REFERENCES cuts(id),
  position INTEGER NOT NULL,
  block_id TEXT NOT NULL,
  rev_no INTEGER NOT NULL,
  PRIMARY KEY (cut_id, position)
)`,
  `CREATE TABLE comments (
  id TEXT PRIMARY KEY,
  chapter_id TEXT NOT NULL,
  block_id TEXT,
  author TEXT NOT NULL,
  body TEXT NOT NULL,
  quote TEXT,
  resolved INTEGER NOT NULL DEFAULT 0,
  replies TEXT,
  created_at INTEGER NOT NULL
)`,
]

/** One transaction: the eleven tables, then the two format marks. */
export async function createStorySchema(db: SqlDriver): Promise<void> {
  await db.transaction(async () => {
    for (const sql of STORY_SCHEMA) await db.run(sql)
    await db.run('INSERT INTO meta (key, value) VALUES (?, ?)', ['format', STORY_FILE_FORMAT])
    await db.run('INSERT INTO meta (key, value) VALUES (?, ?)', ['format_version', String(STORY_FILE_VERSION)])
  })
}

/** Refuses a file that is not a story file or is newer than this app, then migrates it. */
export async function checkStoryFile(db: SqlDriver): Promise<void> {
  await checkStoryMarks(db)
  await migrateStoryFile(db)
}

/**
 * The format marks: a story file of this app's version or older; changes nothing.
 * Only a missing `meta` table reads as "not a story file"; a locked or unreadable
 * file fails with the database's own message.
 */
export async function checkStoryMarks(db: SqlDriver): Promise<void> {
  let rows
  try {
    rows = await db.all('SELECT key, value FROM meta')
  } catch (err) {
    if (err instanceof Error && /^no such table: meta$/.test(err.message)) throw new Error('Not a .vorl file (no meta table)')
    throw err
  }
  const marks = new Map(rows.map((r) => [String(r.key), r.value]))
  if (marks.get('format') !== STORY_FILE_FORMAT) throw new Error('Not a .vorl file')
  const stored = marks.get('format_version')
  if (stored !== undefined && stored !== null && Number(stored) > STORY_FILE_VERSION) {
    throw new Error(`This .vorl file is version ${String(stored)}, newer than this app supports (${STORY_FILE_VERSION})`)
  }
}

/** Files made before the bin lack chapters.deleted_at. */
export async function migrateStoryFile(db: SqlDriver): Promise<void> {
  const columns = await db.all('PRAGMA table_info(chapters)')
  if (!columns.some((c) => c.name === 'deleted_at')) {
    await db.run('ALTER TABLE chapters ADD COLUMN deleted_at INTEGER')
  }
}

/** True when the database has no schema objects at all; false when it has or cannot tell. */
export async function isEmptyDatabase(db: SqlDriver): Promise<boolean> {
  try {
    const rows = await db.all('SELECT COUNT(*) AS count FROM sqlite_master')
    return Number(rows[0]?.count ?? 0) === 0
  } catch {
    return false
  }
}

// ---- plan text ----

export interface PlanFields {
  synopsis?: unknown
  notes?: unknown
  meta?: ChapterFacts
  color?: string | null
}

const PLAN_MEMBERS = ['synopsis', 'notes', 'meta', 'color'] as const

/** JSON text of the members present, or null when none is; a member nested beyond any stored value is left out. */
export function buildPlanText(plan: PlanFields): string | null {
  const out: Record<string, unknown> = {}
  for (const key of PLAN_MEMBERS) if (plan[key] !== undefined && withinDepth(plan[key])) out[key] = plan[key]
  return Object.keys(out).length === 0 ? null : JSON.stringify(out)
}

/**
 * The members present in a plan text; an empty record for NULL or text that is
 * not JSON. A member nested beyond any stored value is left out.
 */
export function readPlanFields(text: string | null | undefined): PlanFields {
  if (typeof text !== 'string') return {}
  let parsed: unknown
  try {
    parsed = JSON.parse(text)
  } catch {
    return {}
  }
  if (!isRecord(parsed)) return {}
  const out: PlanFields = {}
  for (const key of PLAN_MEMBERS) {
    if (parsed[key] !== undefined && withinDepth(parsed[key])) (out as Record<string, unknown>)[key] = parsed[key]
  }
  return out
}

// ---- agents and history ----

export type AgentRecord =
  | { kind: 'author' }
  | { kind: 'tool'; name: string }
  | { kind: 'llm'; model: string }
  | { kind: 'reviewer'; uid: string }

export const AUTHOR_AGENT: AgentRecord = Object.freeze({ kind: 'author' })

export function agentText(agent: AgentRecord): string {
  switch (agent.kind) {
    case 'author':
      return 'author'
    case 'tool':
      return `tool:${agent.name}`
    case 'llm':
      return `llm:${agent.model}`
    case 'reviewer':
      return `reviewer:${agent.uid}`
  }
}

/** Every status but drafting keeps the revisions that edits replace. */
export function keepsHistory(phase: string): boolean {
  return phase !== 'drafting'
}
