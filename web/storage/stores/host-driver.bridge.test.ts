// The host driver over the real host's dispatcher and SQLite (qv-bridge, no display),
// with the statement deadline shortened: transactions that SQLite ends by itself, or
// that cannot commit, fail with their first failure's text and leave the file as it was.
// Skipped when qv-bridge is not built, or built before it took a deadline.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import type { HostBridge } from '../host'
import { vorlDb } from '../host'
import { createHostDriver } from './host-driver'

const DEADLINE_MS = 300
const DEADLINE = `interrupted: the statement ran longer than ${DEADLINE_MS} ms, the limit for one statement on a story file`
const ENDLESS_INSERT = 'INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c'

function bridgeExecutable(): string | null {
  const exe = process.env.QV_BRIDGE_EXE || fileURLToPath(new URL('../../../build/host/tools/qv-bridge', import.meta.url))
  // An older build ignores the deadline option (an endless statement would never end).
  return existsSync(exe) && readFileSync(exe).includes('--statement-deadline-ms') ? exe : null
}

/** One qv-bridge process: messages go one a line, answers come back in the same order. */
function startBridge(exe: string, dataHome: string): { bridge: HostBridge; child: ChildProcess } {
  const child = spawn(exe, ['--statement-deadline-ms', String(DEADLINE_MS)], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ['pipe', 'pipe', 'inherit'],
  })
  const waiting: { resolve: (v: unknown) => void; reject: (e: Error) => void }[] = []
  createInterface({ input: child.stdout! }).on('line', (line) => {
    const r = JSON.parse(line) as { ok: boolean; value?: unknown; error?: string }
    const w = waiting.shift()!
    if (r.ok) w.resolve(r.value)
    else w.reject(new Error(r.error))
  })
  const bridge: HostBridge = {
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        waiting.push({ resolve, reject })
        child.stdin!.write(JSON.stringify({ cmd, args }) + '\n')
      }),
  }
  return { bridge, child }
}

const exe = bridgeExecutable()
const sqliteShell = spawnSync('sqlite3', ['-version']).status === 0

describe.skipIf(!exe)('the host driver over the real host', () => {
  let dataHome: string
  let child: ChildProcess
  let path: string
  let file = 0

  beforeAll(async () => {
    dataHome = mkdtempSync(join(tmpdir(), 'qv-driver-bridge-'))
    const started = startBridge(exe!, dataHome)
    child = started.child
    vi.stubGlobal('window', { __QV_HOST__: started.bridge })
    await started.bridge.invoke('plugin:fs|mkdir', { path: 'vorls', options: { baseDir: 'AppData', recursive: true } })
  })
  afterAll(() => {
    vi.unstubAllGlobals()
    child?.kill('SIGKILL')
    rmSync(dataHome, { recursive: true, force: true })
  })

  /** A fresh story file holding one row, and its driver. */
  async function fresh() {
    path = join(dataHome, 'com.quorvel.desktop', 'vorls', `f${++file}.vorl`)
    await vorlDb.open(path)
    const d = createHostDriver(path)
    await d.run('CREATE TABLE t(v)')
    await d.run("INSERT INTO t VALUES ('kept')")
    return d
  }
  const rows = () => vorlDb.query(path, 'SELECT v FROM t ORDER BY rowid')

  it.each(['the body passes the failure on', 'the body catches the failed read and writes on'])(
    'a write stopped at its deadline: the deadline text, no rollback error, the file unchanged (%s)',
    async (body) => {
      const d = await fresh()
      const outcome = d.transaction(async () => {
        await d.run("UPDATE t SET v = 'lost'")
        await d.run(ENDLESS_INSERT)
        try {
          await d.all('SELECT count(*) AS n FROM t')
        } catch (e) {
          if (body === 'the body passes the failure on') throw e
          await d.run("INSERT INTO t VALUES ('after the catch')").catch(() => undefined)
        }
        await d.run("INSERT INTO t VALUES ('never')")
      })
      expect((await outcome.then(() => null, (e: Error) => e))?.message).toBe(DEADLINE)
      expect(await rows()).toEqual([{ v: 'kept' }])
      await d.transaction(() => d.run("INSERT INTO t VALUES ('next')"))
      expect(await rows()).toEqual([{ v: 'kept' }, { v: 'next' }])
    },
    30_000,
  )

  it.skipIf(!sqliteShell)('a COMMIT that waits out another reader: its own text, the rollback ends the transaction, the file unchanged', async () => {
    const d = await fresh()
    // Another program inside a read transaction holds the file shared.
    const reader = spawn('sqlite3', [path], { stdio: ['pipe', 'pipe', 'inherit'] })
    await new Promise<void>((ok, fail) => {
      reader.once('error', fail)
      reader.stdout!.on('data', (chunk: Buffer) => chunk.toString().includes('reading') && ok())
      reader.stdin!.write("BEGIN; SELECT count(*) FROM t; SELECT 'reading';\n")
    })
    try {
      const outcome = d.transaction(() => d.run("UPDATE t SET v = 'lost'"))
      expect((await outcome.then(() => null, (e: Error) => e))?.message).toBe('database is locked')
    } finally {
      await new Promise<void>((ok) => {
        reader.once('exit', () => ok())
        reader.stdin!.end('COMMIT;\n.quit\n')
      })
    }
    expect(await rows()).toEqual([{ v: 'kept' }])
    await d.transaction(() => d.run("INSERT INTO t VALUES ('next')"))
    expect(await rows()).toEqual([{ v: 'kept' }, { v: 'next' }])
  }, 30_000)
})
