// Runs the real desktop host (the probe flavour) on an X display and offers its
// bridge to Node tests: the probe page polls a step server on 127.0.0.1,
// runs each `invoke` step through its own `window.__QV_HOST__` and posts the
// answer back. Each host gets a fresh HOME, so its data folder is its own.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { HostBridge } from '../host'

const DEFAULT_PORT = 47800
const STEP_TIMEOUT_MS = 15_000

/** The probe executable: $QV_PROBE_EXE, else the shared build's, else null. */
export function probeExecutable(): string | null {
  const fromEnv = process.env.QV_PROBE_EXE
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null
  const built = fileURLToPath(new URL('../../../build/host/gtk/quorvel-probe', import.meta.url))
  return existsSync(built) ? built : null
}

/** The X display of the test run ($QV_TEST_DISPLAY), or null. */
export function testDisplay(): string | null {
  return process.env.QV_TEST_DISPLAY || null
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (error: Error) => void
  timer: NodeJS.Timeout
}

export interface ProbeHost {
  bridge: HostBridge
  /** Runs one raw probe step (e.g. {op: "bench", cmd, args, n}) in the page and answers its value. */
  step(step: Record<string, unknown>): Promise<unknown>
  /** The host's application data folder. */
  appData: string
  /**
   * Ends the host process and starts it again on the same data folder. With
   * "SIGKILL" the host dies at once, as in a crash: steps it had not answered
   * fail with "probe host killed" and steps not yet sent are dropped.
   */
  restart(signal?: 'SIGTERM' | 'SIGKILL'): Promise<void>
  stop(): Promise<void>
  /** The running host's process id. When the host dies by itself, steps it had not
   * answered fail at once ("probe host died from SIGABRT", "probe host exited (1)"). */
  readonly pid: number | undefined
}

export async function startProbeHost(executable: string, display: string): Promise<ProbeHost> {
  const root = mkdtempSync(join(tmpdir(), 'qv-storage-probe-'))
  const home = join(root, 'home')
  const runtime = join(root, 'run')
  mkdirSync(home, { recursive: true })
  mkdirSync(runtime, { recursive: true, mode: 0o700 })

  const queue: Record<string, unknown>[] = []
  const pending = new Map<string, Pending>()
  let waiting: ServerResponse[] = []
  let nextId = 1
  let pageSeen: (() => void) | null = null

  const send = (res: ServerResponse, body: unknown) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' })
    res.end(JSON.stringify(body))
  }
  const flush = () => {
    while (queue.length > 0 && waiting.length > 0) send(waiting.shift()!, queue.shift())
  }

  const server: Server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1')
    const role = url.searchParams.get('role')
    if (req.method === 'GET' && url.pathname === '/step') {
      if (role !== 'main') return send(res, { op: 'stop' })
      pageSeen?.()
      waiting.push(res)
      flush()
      setTimeout(() => {
        if (waiting.includes(res)) {
          waiting = waiting.filter((r) => r !== res)
          send(res, { op: 'wait' })
        }
      }, 400)
      return
    }
    if (req.method === 'POST' && url.pathname === '/result') {
      let body = ''
      req.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')))
      req.on('end', () => {
        send(res, {})
        const p = pending.get(url.searchParams.get('id') ?? '')
        if (!p) return
        pending.delete(url.searchParams.get('id') ?? '')
        clearTimeout(p.timer)
        const result = JSON.parse(body) as { ok: boolean; value?: unknown; error?: string }
        if (result.ok) p.resolve(result.value ?? null)
        else p.reject(Object.assign(new Error(result.error), { name: 'HostError' }))
      })
      return
    }
    res.writeHead(404, { 'Access-Control-Allow-Origin': '*' })
    res.end()
  })
  // The probe page polls the port named in local/probe-harness.json of its data
  // folder, 47800 when there is none; 47800 first keeps older probe builds working.
  const listen = (port: number) =>
    new Promise<number>((ok, fail) => {
      server.once('error', fail)
      server.listen(port, '127.0.0.1', () => {
        server.off('error', fail)
        ok((server.address() as AddressInfo).port)
      })
    })
  let port: number
  try {
    port = await listen(DEFAULT_PORT)
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'EADDRINUSE') throw err
    port = await listen(0)
  }
  const appData = join(home, '.local/share', 'com.quorvel.desktop')
  mkdirSync(join(appData, 'local'), { recursive: true })
  writeFileSync(join(appData, 'local', 'probe-harness.json'), JSON.stringify({ port }))

  let child: ChildProcess | null = null
  const death = (code: number | null, signal: NodeJS.Signals | null) =>
    signal ? `probe host died from ${signal}` : `probe host exited (${code})`
  // Steps the host can no longer answer fail; steps not yet sent are dropped.
  const dropSteps = (error: Error) => {
    queue.length = 0
    for (const [id, p] of pending) {
      clearTimeout(p.timer)
      p.reject(error)
      pending.delete(id)
    }
  }
  const launch = async () => {
    const seen = new Promise<void>((ok) => (pageSeen = ok))
    const env: NodeJS.ProcessEnv = { ...process.env }
    delete env.WAYLAND_DISPLAY
    delete env.DBUS_SESSION_BUS_ADDRESS
    Object.assign(env, {
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: runtime,
      NO_AT_BRIDGE: '1',
    })
    const log = openSync(join(root, 'host.log'), 'a')
    // Its own process group, so the web view's helper processes end with it.
    const started = spawn(executable, [], { cwd: home, env, stdio: ['ignore', log, log], detached: true })
    child = started
    started.once('exit', (code, signal) => {
      if (child === started) dropSteps(new Error(death(code, signal)))
    })
    const exited = new Promise<never>((_, fail) =>
      started.once('exit', (code, signal) => fail(new Error(`${death(code, signal)} before its page polled`))),
    )
    const late = new Promise<never>((_, fail) => setTimeout(() => fail(new Error('probe page did not poll within 60 s')), 60_000).unref())
    await Promise.race([seen, exited, late])
    pageSeen = null
  }
  const killGroup = (c: ChildProcess, signal: NodeJS.Signals) => {
    try {
      if (c.pid) process.kill(-c.pid, signal)
    } catch {
      // the group is gone already
    }
  }
  const end = async (signal: 'SIGTERM' | 'SIGKILL' = 'SIGTERM') => {
    const c = child
    child = null
    if (!c) return
    if (c.exitCode === null && c.signalCode === null) {
      const gone = new Promise<void>((ok) => c.once('exit', () => ok()))
      c.kill(signal)
      const forced = setTimeout(() => c.kill('SIGKILL'), 3_000)
      await gone
      clearTimeout(forced)
    }
    // Helper processes left behind (a host that died from a signal leaves its web processes)
    // would keep writing into the folder the harness removes.
    killGroup(c, 'SIGKILL')
  }

  const runStep = (step: Record<string, unknown>, timeoutMs = STEP_TIMEOUT_MS) =>
    new Promise<unknown>((ok, fail) => {
      const id = String(nextId++)
      const timer = setTimeout(() => {
        pending.delete(id)
        fail(new Error('probe timeout'))
      }, timeoutMs)
      pending.set(id, { resolve: ok, reject: fail, timer })
      queue.push({ ...step, id })
      flush()
    })

  await launch()

  return {
    appData,
    get pid() {
      return child?.pid
    },
    bridge: { invoke: (cmd, args) => runStep({ op: 'invoke', cmd, args }) },
    step: (step) => runStep(step, 120_000),
    async restart(signal) {
      await end(signal)
      waiting = []
      if (signal === 'SIGKILL') dropSteps(new Error('probe host killed'))
      await launch()
    },
    async stop() {
      await end()
      for (const res of waiting) send(res, { op: 'stop' })
      waiting = []
      await new Promise<void>((ok) => server.close(() => ok()))
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
    },
  }
}
