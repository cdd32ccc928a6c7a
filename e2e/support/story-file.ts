// Reads a story file the desktop app wrote, with the sqlite3 command-line tool: the text of
// each block of a chapter's active manifest, opened from its stored (unprotected) content.
import { execFile as execFileCb, spawn, type ChildProcess } from 'node:child_process'
import { closeSync, existsSync, openSync, readSync } from 'node:fs'
import { gunzipSync } from 'node:zlib'
import { promisify } from 'node:util'

const execFile = promisify(execFileCb)

export interface StoredBlock {
  chapterTitle: string
  position: number
  blockId: string
  revNo: number
  text: string
}

/** The rows `sql` answers on the story file, read-only (waiting up to 5 s for a lock). */
export async function sqlite(file: string, sql: string): Promise<Array<Record<string, unknown>>> {
  const { stdout } = await execFile('sqlite3', ['-json', '-cmd', '.timeout 5000', `file:${file}?mode=ro`, sql], { maxBuffer: 256 * 1024 * 1024 })
  return stdout.trim() ? (JSON.parse(stdout) as Array<Record<string, unknown>>) : []
}

/** The plain text of a stored block's content (a content envelope, sealed without a cipher). */
export function storedText(content: string): string {
  let value = JSON.parse(content) as Record<string, unknown>
  if (value.format === 'quorvel-sealed') {
    if (value.cipher !== 'none') throw new Error(`sealed with ${String(value.cipher)}`)
    const raw = Buffer.from(String(value.data), 'base64')
    value = JSON.parse((value.compression === 'gzip' ? gunzipSync(raw) : raw).toString('utf8')) as Record<string, unknown>
  }
  const texts: string[] = []
  const walk = (node: unknown) => {
    if (!node || typeof node !== 'object') return
    const n = node as { text?: string; content?: unknown[] }
    if (typeof n.text === 'string') texts.push(n.text)
    n.content?.forEach(walk)
  }
  walk(value.doc)
  return texts.join('')
}

/** The active manifest of every chapter, block by block, in story and manifest order. */
export async function activeBlocks(file: string): Promise<StoredBlock[]> {
  const rows = await sqlite(
    file,
    `SELECT c.title AS chapterTitle, mb.position AS position, mb.block_id AS blockId, mb.rev_no AS revNo, r.content AS content
       FROM chapters c
       JOIN manifest_blocks mb ON mb.manifest_id = c.active_manifest_id
       JOIN revisions r ON r.block_id = mb.block_id AND r.rev_no = mb.rev_no
      WHERE c.deleted_at IS NULL
      ORDER BY c.position, mb.position`,
  )
  return rows.map((r) => ({
    chapterTitle: String(r.chapterTitle),
    position: Number(r.position),
    blockId: String(r.blockId),
    revNo: Number(r.revNo),
    text: storedText(String(r.content)),
  }))
}

/** Revisions kept of each block (its history), by block id. */
export async function revisionCounts(file: string): Promise<Record<string, number>> {
  const rows = await sqlite(file, 'SELECT block_id AS id, count(*) AS n FROM revisions GROUP BY block_id')
  return Object.fromEntries(rows.map((r) => [String(r.id), Number(r.n)]))
}

/** Another program holding the story file in an exclusive transaction until released. */
export async function holdLocked(file: string): Promise<{ release(): Promise<void> }> {
  const cli: ChildProcess = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] })
  const locked = new Promise<void>((ok) => {
    let out = ''
    cli.stdout!.on('data', (chunk: Buffer) => {
      out += chunk.toString()
      if (out.includes('locked')) ok()
    })
  })
  cli.stdin!.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n")
  await locked
  return {
    release: async () => {
      const gone = new Promise((ok) => cli.once('exit', ok))
      cli.stdin!.end('ROLLBACK;\n.quit\n')
      await gone
    },
  }
}

/** The file's change counter (bytes 24..27 of the header): one more for each committed write transaction. */
export function changeCounter(file: string): number {
  const fd = openSync(file, 'r')
  try {
    const header = Buffer.alloc(4)
    readSync(fd, header, 0, 4, 24)
    return header.readUInt32BE(0)
  } finally {
    closeSync(fd)
  }
}

export interface Kill {
  /** Where the host was killed: "journal" (inside a transaction) or "commit <n>". */
  at: string
  fired: Promise<string>
  stop: () => void
  /** Commits seen so far and whether a journal is there, for failure messages. */
  seen: () => string
  /** Where the host was killed, or "" (and the host killed then) when nothing came within `ms`. */
  within: (ms: number) => Promise<string>
}

/**
 * Watches the story file and kills the host at the cut point: `commit` 0 is the first sight
 * of a journal (or a commit, if the journal came and went between two looks), else right
 * after that many commits counted from now. Polls as fast as the event loop allows.
 * A transaction writes its pages, the header's counter included, before its journal goes:
 * while the journal is there the last count may not be committed yet, and a kill rolls it
 * back. So a kill with the journal present is "journal" at cut point 0, and counts one
 * commit fewer after it.
 */
export function killAt(app: { kill(): void }, file: string, commit: number): Kill {
  const start = changeCounter(file)
  const journal = `${file}-journal`
  let stopped = false
  const since = Date.now()
  // What the looks saw, each change once: "<ms>:<counted commits>[J]" (J: journal present).
  const trail: string[] = []
  const kill: Kill = {
    at: '',
    fired: Promise.resolve(''),
    stop: () => (stopped = true),
    seen: () => `${changeCounter(file) - start} commits, journal ${existsSync(journal) ? 'present' : 'absent'}; seen ${trail.slice(0, 20).join(' ')}`,
    within: async (ms) => {
      const late = new Promise<string>((r) => setTimeout(() => r(''), ms))
      const at = await Promise.race([kill.fired, late])
      stopped = true
      if (!at) app.kill()
      return at
    },
  }
  kill.fired = new Promise<string>((resolve) => {
    const look = () => {
      if (stopped) return resolve('')
      const done = changeCounter(file) - start
      const open = existsSync(journal)
      const state = `${done}${open ? 'J' : ''}`
      if (!trail.at(-1)?.endsWith(`:${state}`)) trail.push(`${Date.now() - since}:${state}`)
      const committed = open ? Math.max(0, done - 1) : done
      let at = ''
      if (commit === 0 && (open || done > 0)) at = open ? 'journal' : `commit ${done}`
      else if (commit > 0 && committed >= commit) at = `commit ${committed}`
      if (at) {
        app.kill()
        kill.at = at
        return resolve(at)
      }
      setImmediate(look)
    }
    look()
  })
  return kill
}

/** `PRAGMA integrity_check` of the story file, read-only: "ok" when whole, else its findings. */
export async function integrityCheck(file: string): Promise<string> {
  return (await sqlite(file, 'PRAGMA integrity_check')).map((r) => String(r.integrity_check)).join('\n')
}
