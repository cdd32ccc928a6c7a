// A recording stand-in for the desktop host, for tests.
// It speaks the bridge's JSON wire ({cmd,args} in, {ok,value|error} out),
// records every call, keeps an in-memory application data folder for the fs
// and path plugins and answers the story-file commands from rules.
import type { HostBridge } from '../host'

export interface HostCall {
  cmd: string
  args: Record<string, unknown>
}

export type SqlAnswer = (cmd: 'vorl_db_query' | 'vorl_db_execute', path: string, sql: string, params: unknown[]) => unknown

export interface FakeHostOptions {
  /** Absolute path of the application data folder. */
  appData?: string
  /** Answers a story-file command; return undefined for the default (0 or []). Throw to fail. */
  sql?: SqlAnswer
}

export interface FakeHost {
  bridge: HostBridge
  calls: HostCall[]
  /** Files of the data folder by path relative to it ("vorls/order.json"). */
  files: Map<string, string>
  dirs: Set<string>
  openPaths: Set<string>
  /** Makes the next calls of `cmd` fail with `message` (until cleared). */
  failOn: Map<string, string>
  /** Calls as short lines, e.g. "vorl_db_execute BEGIN", "vorl_db_batch BEGIN | INSERT … | COMMIT". */
  trace(): string[]
  reset(): void
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const appData = options.appData ?? '/home/w/.local/share/com.quorvel.desktop'
  const calls: HostCall[] = []
  const files = new Map<string, string>()
  const dirs = new Set<string>()
  const openPaths = new Set<string>()
  const failOn = new Map<string, string>()

  const rel = (args: Record<string, unknown>): string => {
    const path = String(args.path)
    const opts = args.options as { baseDir?: string } | undefined
    if (opts?.baseDir !== 'AppData') throw new Error(`fake host: only AppData paths, got ${path}`)
    return path
  }
  const parentOf = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '')
  const fileOfAbsolute = (abs: string) => (abs.startsWith(appData + '/') ? abs.slice(appData.length + 1) : null)

  function answer(cmd: string, args: Record<string, unknown>): unknown {
    const failure = failOn.get(cmd)
    if (failure !== undefined) throw new Error(failure)
    switch (cmd) {
      case 'plugin:fs|mkdir': {
        const p = rel(args)
        let acc = ''
        for (const part of p.split('/')) dirs.add((acc = acc ? `${acc}/${part}` : part))
        return null
      }
      case 'plugin:fs|exists': {
        const p = rel(args)
        return files.has(p) || dirs.has(p)
      }
      case 'plugin:fs|read_text_file': {
        const p = rel(args)
        const text = files.get(p)
        if (text === undefined) throw new Error(`failed to open file at path: ${appData}/${p} with error: No such file or directory (os error 2)`)
        return text
      }
      case 'plugin:fs|write_text_file': {
        const p = rel(args)
        if (!dirs.has(parentOf(p))) throw new Error(`No such file or directory: ${p}`)
        files.set(p, String(args.data))
        return null
      }
      case 'plugin:fs|read_dir': {
        const p = rel(args)
        if (!dirs.has(p)) throw new Error(`No such file or directory: ${p}`)
        const out = []
        for (const f of files.keys()) {
          if (parentOf(f) === p) out.push({ name: f.slice(p.length + 1), isDirectory: false, isFile: true, isSymlink: false })
        }
        return out
      }
      case 'plugin:fs|remove': {
        const p = rel(args)
        if (!files.delete(p)) throw new Error(`No such file or directory: ${p}`)
        return null
      }
      case 'plugin:path|resolve_directory':
        if (args.directory !== 'AppData') throw new Error('fake host: only AppData')
        return appData
      case 'plugin:path|join':
        return (args.paths as string[]).filter((s) => s !== '').join('/')
      case 'vorl_db_open': {
        const path = String(args.path)
        const file = fileOfAbsolute(path)
        if (file === null || !dirs.has(parentOf(file))) throw new Error(`unable to open database file: ${path}`)
        if (!files.has(file)) files.set(file, '')
        openPaths.add(path)
        return null
      }
      case 'vorl_db_close':
        openPaths.delete(String(args.path))
        return null
      case 'vorl_db_query':
      case 'vorl_db_execute': {
        const path = String(args.path)
        if (!openPaths.has(path)) throw new Error(`vorl db not open: ${path}`)
        const value = options.sql?.(cmd, path, String(args.sql), args.params as unknown[])
        if (value !== undefined) return value
        return cmd === 'vorl_db_query' ? [] : 0
      }
      case 'vorl_db_batch': {
        // Each statement as vorl_db_execute, or as vorl_db_query when it asks for rows; the
        // first failure ends the batch.
        const path = String(args.path)
        if (!openPaths.has(path)) throw new Error(`vorl db not open: ${path}`)
        return (args.statements as { sql: string; params: unknown[]; rows?: boolean }[]).map((s) =>
          s.rows
            ? ((options.sql?.('vorl_db_query', path, String(s.sql), s.params) as unknown[] | undefined) ?? [])
            : ((options.sql?.('vorl_db_execute', path, String(s.sql), s.params) as number | undefined) ?? 0),
        )
      }
      default:
        throw new Error(`Command ${cmd} not found`)
    }
  }

  const bridge: HostBridge = {
    async invoke(cmd, args) {
      // Round-trip through JSON as the real bridge does.
      const request = JSON.parse(JSON.stringify({ cmd, args })) as HostCall
      calls.push(request)
      await Promise.resolve()
      let reply: string
      try {
        reply = JSON.stringify({ ok: true, value: answer(request.cmd, request.args ?? {}) ?? null })
      } catch (e) {
        reply = JSON.stringify({ ok: false, error: (e as Error).message })
      }
      const r = JSON.parse(reply) as { ok: boolean; value?: unknown; error?: string }
      if (r.ok) return r.value
      const err = new Error(r.error)
      err.name = 'HostError'
      throw err
    },
  }

  return {
    bridge,
    calls,
    files,
    dirs,
    openPaths,
    failOn,
    trace() {
      return calls.map((c) => {
        const a = c.args
        if (c.cmd === 'vorl_db_query' || c.cmd === 'vorl_db_execute') return `${c.cmd} ${a.sql}`
        if (c.cmd === 'vorl_db_batch') return `${c.cmd} ${(a.statements as { sql: string }[]).map((s) => s.sql).join(' | ')}`
        if (c.cmd === 'plugin:path|join') return `${c.cmd} ${(a.paths as string[]).join(' + ')}`
        if (c.cmd === 'plugin:path|resolve_directory') return `${c.cmd} ${a.directory}`
        return `${c.cmd} ${a.path}`
      })
    },
    reset() {
      calls.length = 0
    },
  }
}
