// The one way the interface reaches the desktop host.
// The host injects `window.__QV_HOST__` before the page's scripts; `invoke`
// sends {cmd, args} and settles with the host's value or its error text.
// Typed wrappers below cover the story-file commands and the fs and path plugins.
import type { RowRecord, SqlValue } from '../story-db/index'

/** The object the host injects; its `invoke` rejects with an Error carrying the host's text. */
export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  /** A channel id for `callback`; the host calls it with an event and waits for what it returns where it asks. */
  transformCallback?(callback: (message: unknown) => unknown, once?: boolean): number
}

declare global {
  interface Window {
    __QV_HOST__?: HostBridge
  }
}

/** Text of the failure when a host command is called outside the desktop shell. */
export const NO_HOST_MESSAGE = 'Desktop host is not available'

function bridge(): HostBridge | undefined {
  if (typeof window === 'undefined' || window === null) return undefined
  return window.__QV_HOST__ ?? undefined
}

/** The bridge object of this page: a key for what a page remembers of its host. */
export function hostBridge(): HostBridge | undefined {
  return bridge()
}

/** True when the page has a window and the desktop shell's bridge object is on it. */
export function isDesktopShell(): boolean {
  return !!bridge()
}

function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason
  if (typeof reason === 'string') return new Error(reason)
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return new Error((reason as { message: string }).message)
  }
  return new Error(String(reason))
}

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g

/** The text with every lone surrogate (half an emoji) as U+FFFD, which JSON readers accept. */
export function wellFormedText(text: string): string {
  const native = text as string & { isWellFormed?: () => boolean; toWellFormed?: () => string }
  if (native.isWellFormed?.() === true) return text
  return native.toWellFormed?.() ?? text.replace(LONE_SURROGATE, '\uFFFD')
}

const LONE_SURROGATE_ONE = new RegExp(LONE_SURROGATE.source)

function isWellFormedText(text: string): boolean {
  const native = text as string & { isWellFormed?: () => boolean }
  return native.isWellFormed ? native.isWellFormed() : !LONE_SURROGATE_ONE.test(text)
}

/** True when some text of the value, a member name included, holds a lone surrogate. */
function holdsLoneSurrogate(value: unknown): boolean {
  if (typeof value === 'string') return !isWellFormedText(value)
  if (Array.isArray(value)) return value.some(holdsLoneSurrogate)
  if (value !== null && typeof value === 'object') {
    for (const key in value) {
      if (Object.prototype.hasOwnProperty.call(value, key) && (!isWellFormedText(key) || holdsLoneSurrogate((value as Record<string, unknown>)[key]))) return true
    }
  }
  return false
}

/**
 * The arguments with every text made well-formed; unchanged (the same object) when all
 * already are, found by a walk that copies nothing (a long paste's save sends a batch of
 * some 150,000 statements).
 */
function wellFormedArgs(value: unknown): unknown {
  return holdsLoneSurrogate(value) ? wellFormedCopy(value) : value
}

function wellFormedCopy(value: unknown): unknown {
  if (typeof value === 'string') return wellFormedText(value)
  if (Array.isArray(value)) {
    const out = value.map(wellFormedCopy)
    return out.every((v, i) => v === value[i]) ? value : out
  }
  if (value !== null && typeof value === 'object') {
    let changed = false
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) {
      const w = wellFormedCopy(v)
      const key = wellFormedText(k)
      if (w !== v || key !== k) changed = true
      out[key] = w
    }
    return changed ? out : value
  }
  return value
}

// ---- tracing for the benchmarks -----------------------------------------

/** With this local storage key present when the page loads, host commands are traced. */
export const HOST_TRACE_KEY = 'qv-trace-host'

function traceKeyPresent(): boolean {
  try {
    return typeof localStorage !== 'undefined' && localStorage !== null && localStorage.getItem(HOST_TRACE_KEY) !== null
  } catch {
    return false
  }
}

/** Read once, when the page loads: untraced, the commands run exactly as they would without it. */
export const hostTracing = traceKeyPresent()

/** The start of a traced span (page clock). */
export function hostTraceStart(): number {
  return performance.now()
}

/** Ends a span begun by hostTraceStart as the performance measure `name`. */
export function hostTrace(name: string, start: number): void {
  try {
    performance.measure(name, { start, end: performance.now() })
  } catch {
    // a page without User Timing is simply not traced
  }
}

function traceName(cmd: string, args: Record<string, unknown>): string {
  if (typeof args.sql === 'string') return `qv-host ${cmd} ${args.sql.replace(/\s+/g, ' ').trim().slice(0, 60)}`
  if (Array.isArray(args.statements)) return `qv-host ${cmd} of ${args.statements.length}`
  return `qv-host ${cmd}`
}

// Host commands sent so far: a caller that starts a read can wait until it is out.
let sent = 0

/** Within the current run of microtasks (at most `turns` of them), until a host command is sent after `since` (`hostCallsSent()`). */
export async function untilHostCallSent(since: number, turns = 64): Promise<void> {
  for (let i = 0; i < turns && sent === since; i++) await Promise.resolve()
}

/** How many host commands this page has sent. */
export function hostCallsSent(): number {
  return sent
}

async function invokeUntraced<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = bridge()
  if (!host) throw new Error(NO_HOST_MESSAGE)
  sent++
  try {
    return (await host.invoke(cmd, wellFormedArgs(args) as Record<string, unknown>)) as T
  } catch (reason) {
    throw asError(reason)
  }
}

async function invokeTraced<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const started = hostTraceStart()
  try {
    return await invokeUntraced<T>(cmd, args)
  } finally {
    hostTrace(traceName(cmd, args), started)
  }
}

/**
 * Runs one host command. Resolves with the host's answer; rejects with an
 * Error whose message is the host's text, unchanged. Texts cross well-formed:
 * the host's JSON reader refuses a lone surrogate, so it arrives as U+FFFD.
 */
export const invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T> = hostTracing ? invokeTraced : invokeUntraced

// ---- closing the window ------------------------------------------------

/** The event the desktop host sends before it closes the window; it waits for the listener's promise. */
export const CLOSE_EVENT = 'qv:before-close'

/**
 * While listening, a close of the desktop window first runs `finish` and waits for it (the
 * host bounds the wait); when `finish` answers false the window stays open. Answers a
 * function that stops listening. Outside the desktop shell, or when the host refuses the
 * listener, nothing waits.
 */
export function onWindowClose(finish: () => Promise<boolean>): () => void {
  const host = bridge()
  if (!host?.transformCallback) return () => undefined
  let stopped = false
  const handler = host.transformCallback(() =>
    stopped
      ? undefined
      : finish()
          .then((close) => close !== false)
          .catch((error) => {
            console.error('closing: the last save failed:', error)
            return true
          }),
  )
  const listening = invoke<number>('plugin:event|listen', { event: CLOSE_EVENT, handler }).catch((error) => {
    console.error('closing will not wait for saves:', error)
    return null
  })
  return () => {
    if (stopped) return
    stopped = true
    void listening.then((eventId) => (eventId === null ? undefined : invoke('plugin:event|unlisten', { event: CLOSE_EVENT, eventId }).catch(() => undefined)))
  }
}

// ---- story files -------------------------------------------------------

/** Story-file commands on one connection per exact path text. */
export const vorlDb = {
  open(path: string): Promise<null> {
    return invoke<null>('vorl_db_open', { path })
  },
  close(path: string): Promise<null> {
    return invoke<null>('vorl_db_close', { path })
  },
  /** Rows of the first statement, keyed by column name. */
  query(path: string, sql: string, params: SqlValue[] = []): Promise<RowRecord[]> {
    return invoke<RowRecord[]>('vorl_db_query', { path, sql, params })
  },
  /** Runs the first statement; answers the connection's changed-row count. */
  execute(path: string, sql: string, params: SqlValue[] = []): Promise<number> {
    return invoke<number>('vorl_db_execute', { path, sql, params })
  },
  /**
   * Runs the statements in order, each as `execute` would, or as `query` for one with
   * `rows: true`; answers their changed-row counts (the rows for such a read), or fails
   * with the first failure's text (the ones after it are not run).
   */
  batch(path: string, statements: { sql: string; params: SqlValue[]; rows?: boolean }[]): Promise<(number | RowRecord[])[]> {
    return invoke<(number | RowRecord[])[]>('vorl_db_batch', { path, statements })
  },
}

// ---- fs and path plugins -----------------------------------------------

/** Base folders the host resolves; "AppData" is the application data folder. */
export type BaseDirectory =
  | 'AppData'
  | 'AppLocalData'
  | 'AppConfig'
  | 'AppCache'
  | 'Home'
  | 'Document'
  | 'Download'
  | 'Temp'

export interface FsOptions {
  baseDir?: BaseDirectory
}

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

function withOptions(args: Record<string, unknown>, options: object | undefined): Record<string, unknown> {
  return options === undefined ? args : { ...args, options }
}

/** File-system plugin; paths are relative to `baseDir` when one is given. */
export const hostFs = {
  mkdir(path: string, options?: FsOptions & { recursive?: boolean }): Promise<null> {
    return invoke<null>('plugin:fs|mkdir', withOptions({ path }, options))
  },
  exists(path: string, options?: FsOptions): Promise<boolean> {
    return invoke<boolean>('plugin:fs|exists', withOptions({ path }, options))
  },
  readTextFile(path: string, options?: FsOptions): Promise<string> {
    return invoke<string>('plugin:fs|read_text_file', withOptions({ path }, options))
  },
  /** Replaces the file's whole text (the host writes a temporary file and renames it). */
  writeTextFile(path: string, data: string, options?: FsOptions & { append?: boolean; create?: boolean }): Promise<null> {
    return invoke<null>('plugin:fs|write_text_file', withOptions({ path, data }, options))
  },
  readDir(path: string, options?: FsOptions): Promise<DirEntry[]> {
    return invoke<DirEntry[]>('plugin:fs|read_dir', withOptions({ path }, options))
  },
  remove(path: string, options?: FsOptions & { recursive?: boolean }): Promise<null> {
    return invoke<null>('plugin:fs|remove', withOptions({ path }, options))
  },
}

/** Path plugin. */
export const hostPath = {
  /** Absolute path of a base folder, with `path` joined when given. */
  resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
    return invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path })
  },
  /** Joins with the platform's separator. */
  join(...paths: string[]): Promise<string> {
    return invoke<string>('plugin:path|join', { paths })
  },
}
