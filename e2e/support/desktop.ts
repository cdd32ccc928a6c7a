// Drives the real desktop application (the e2e flavour, quorvel-e2e) on the test X display:
// a fresh HOME and data folder per app, the step server its page driver polls
// (host/tests/e2e/driver/e2e-driver.js), X window facts, keyboard and mouse through xdotool,
// screenshots with ImageMagick. The scenarios in e2e/desktop use it; so does bench/.
import { execFile as execFileCb, execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, chmodSync } from 'node:fs'
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { artifactPath } from './artifacts'

const execFile = promisify(execFileCb)
const APP_ID = 'com.quorvel.desktop'

/** A built host executable: $<envName>, else build/<relative>; null when missing. */
export function builtExecutable(envName: string, relative: string): string | null {
  const fromEnv = process.env[envName]
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null
  const built = fileURLToPath(new URL(`../../build/${relative}`, import.meta.url))
  return existsSync(built) ? built : null
}

/** quorvel-e2e: $QV_E2E_EXE, else the shared build's. */
export const e2eExecutable = () => builtExecutable('QV_E2E_EXE', 'host/tests/e2e/quorvel-e2e')

/** The X display of the test run ($QV_TEST_DISPLAY), or null. */
export const testDisplay = () => process.env.QV_TEST_DISPLAY || null

export interface XWindow {
  id: string
  role: string
  mapped: boolean
  x: number
  y: number
  width: number
  height: number
}

export interface StepOptions {
  timeoutMs?: number
}

interface Pending {
  resolve: (value: any) => void
  reject: (error: Error) => void
  timer: NodeJS.Timeout
}

export class DesktopApp {
  readonly root: string
  readonly home: string
  /** $XDG_DATA_HOME/com.quorvel.desktop: what the host calls AppData. */
  readonly appData: string
  /** Date.now() when the current process was spawned. */
  spawnedAt = 0
  private child: ChildProcess | null = null
  private exited: Promise<number | null> | null = null
  private server!: Server
  private port = 0
  private queue: Record<string, unknown>[] = []
  private waiting: ServerResponse[] = []
  /** Helper processes (WebKit's web and network processes) of a host that was killed. */
  private orphans: number[] = []
  private pending = new Map<string, Pending>()
  private nextId = 1
  private loads: string[] = []
  private loadWaiters: Array<() => void> = []
  private logName = 'host.log'

  private constructor(
    readonly executable: string,
    readonly display: string,
  ) {
    this.root = mkdtempSync(join(tmpdir(), 'qv-e2e-'))
    this.home = join(this.root, 'home')
    this.appData = join(this.home, '.local/share', APP_ID)
    for (const dir of ['.local/share', '.config', '.cache']) mkdirSync(join(this.home, dir), { recursive: true })
    mkdirSync(join(this.root, 'run'), { recursive: true, mode: 0o700 })
    mkdirSync(join(this.root, 'bin'), { recursive: true })
    // The desktop's URL handler, replaced by a logger.
    const stub = join(this.root, 'bin', 'xdg-open')
    writeFileSync(stub, '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$(dirname "$0")/opened.log"\n')
    chmodSync(stub, 0o755)
  }

  /** Makes the app's folders and step server; `start()` launches the process. */
  static async create(executable: string, display: string): Promise<DesktopApp> {
    const app = new DesktopApp(executable, display)
    await app.listen()
    mkdirSync(join(app.appData, 'local'), { recursive: true })
    writeFileSync(join(app.appData, 'local', 'e2e-harness.json'), JSON.stringify({ port: app.port }))
    return app
  }

  private send(res: ServerResponse, body: unknown) {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' })
    res.end(JSON.stringify(body))
  }

  private flush() {
    while (this.queue.length > 0 && this.waiting.length > 0) {
      const res = this.waiting.shift()!
      // A poll whose page went away (its connection closed) takes no step.
      if (res.destroyed || res.socket === null || res.socket.destroyed) continue
      this.send(res, this.queue.shift())
    }
  }

  private listen(): Promise<void> {
    this.server = createServer((req: IncomingMessage, res: ServerResponse) => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const load = url.searchParams.get('load') ?? ''
      if (req.method === 'GET' && url.pathname === '/step') {
        if (!this.loads.includes(load)) {
          this.loads.push(load)
          // A poll of an older load still held here (a killed host's web process can poll
          // once more before it goes) must not take the next step: it would die with it.
          for (const old of this.waiting.splice(0)) this.send(old, { op: 'stop' })
          for (const wake of this.loadWaiters.splice(0)) wake()
        }
        // Only the newest page load takes steps; an older one is told to stop.
        if (load !== this.loads[this.loads.length - 1]) return this.send(res, { op: 'stop' })
        this.waiting.push(res)
        this.flush()
        setTimeout(() => {
          if (this.waiting.includes(res)) {
            this.waiting = this.waiting.filter((r) => r !== res)
            this.send(res, { op: 'wait' })
          }
        }, 400)
        return
      }
      if (req.method === 'POST' && url.pathname === '/result') {
        let body = ''
        req.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')))
        req.on('end', () => {
          this.send(res, {})
          const id = url.searchParams.get('id') ?? ''
          const p = this.pending.get(id)
          if (!p) return
          this.pending.delete(id)
          clearTimeout(p.timer)
          const result = JSON.parse(body) as { ok: boolean; value?: unknown; error?: string }
          if (result.ok) p.resolve(result.value ?? null)
          else p.reject(new Error(result.error))
        })
        return
      }
      res.writeHead(404, { 'Access-Control-Allow-Origin': '*' })
      res.end()
    })
    return new Promise((ok, fail) => {
      this.server.once('error', fail)
      this.server.listen(0, '127.0.0.1', () => {
        this.port = (this.server.address() as AddressInfo).port
        ok()
      })
    })
  }

  /** Launches the host; answers once its page driver polls (a new page load). */
  async start(timeoutMs = 30_000): Promise<void> {
    if (this.child) throw new Error('the app is already running')
    await this.reapOrphans()
    const env: NodeJS.ProcessEnv = { ...process.env }
    delete env.WAYLAND_DISPLAY
    delete env.DBUS_SESSION_BUS_ADDRESS
    Object.assign(env, {
      DISPLAY: this.display,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, '.local/share'),
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_CACHE_HOME: join(this.home, '.cache'),
      XDG_RUNTIME_DIR: join(this.root, 'run'),
      PATH: `${join(this.root, 'bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      NO_AT_BRIDGE: '1',
      MESA_SHADER_CACHE_DISABLE: 'true',
    })
    const log = openSync(join(this.root, this.logName), 'a')
    const loadsBefore = this.loads.length
    this.spawnedAt = Date.now()
    const child = spawn(this.executable, [], { cwd: this.home, env, stdio: ['ignore', log, log] })
    this.child = child
    this.exited = new Promise((ok) => child.once('exit', (code, signal) => ok(code ?? (signal ? 128 : null))))
    const gone = this.exited.then((code) => {
      throw new Error(`the app exited (${code}) before its page polled; log:\n${this.log()}`)
    })
    await Promise.race([this.waitLoad(loadsBefore, timeoutMs), gone])
  }

  /** Waits until a page load beyond the first `count` polls. */
  waitLoad(count = this.loads.length, timeoutMs = 30_000): Promise<void> {
    return new Promise((ok, fail) => {
      const timer = setTimeout(() => fail(new Error(`no page load polled within ${timeoutMs} ms`)), timeoutMs)
      const check = () => {
        if (this.loads.length > count) {
          clearTimeout(timer)
          ok()
        } else this.loadWaiters.push(check)
      }
      check()
    })
  }

  /** Runs one driver step in the page and answers its value (fails with the page's error). */
  step<T = any>(op: string, args: Record<string, unknown> = {}, options: StepOptions = {}): Promise<T> {
    const timeoutMs = options.timeoutMs ?? Math.max(30_000, Number(args.timeout_ms ?? 0) + 10_000)
    return new Promise<T>((ok, fail) => {
      const id = String(this.nextId++)
      const timer = setTimeout(() => {
        this.pending.delete(id)
        this.queue = this.queue.filter((s) => s.id !== id)
        fail(new Error(`driver step ${op} ${JSON.stringify(args)} got no answer within ${timeoutMs} ms; ${this.state()}`))
      }, timeoutMs)
      this.pending.set(id, { resolve: ok, reject: fail, timer })
      this.queue.push({ ...args, op, id })
      this.flush()
    })
  }

  /** Reloads the page and waits for the new load's driver. */
  async reload(): Promise<void> {
    const count = this.loads.length
    await this.step('reload')
    await this.waitLoad(count)
  }

  /** For failure messages: whether the process runs, the page loads seen, the log's end. */
  private state(): string {
    const running = this.child ? (this.child.exitCode === null && this.child.signalCode === null ? 'running' : `exited (${this.child.exitCode ?? this.child.signalCode})`) : 'not started'
    const tail = this.log().trimEnd().split('\n').slice(-15).join('\n')
    return `app ${running}, ${this.loads.length} page loads polled; host output ends:\n${tail}`
  }

  /** The host's standard output and error so far (page console lines included). */
  log(): string {
    const file = join(this.root, this.logName)
    return existsSync(file) ? readFileSync(file, 'utf8') : ''
  }

  get pid(): number | null {
    return this.child?.pid ?? null
  }

  async x(tool: string, args: string[]): Promise<string> {
    const { stdout } = await execFile(tool, args, { env: { ...process.env, DISPLAY: this.display } })
    return stdout
  }

  /** Top-level windows of the process (mapped or not), by _NET_WM_PID. */
  async windows(): Promise<XWindow[]> {
    if (!this.child?.pid) return []
    let ids: string[]
    try {
      ids = (await this.x('xdotool', ['search', '--pid', String(this.child.pid)])).split('\n').filter(Boolean)
    } catch {
      return [] // xdotool exits 1 when nothing matches
    }
    const out: XWindow[] = []
    for (const id of ids) {
      let props: string
      let info: string
      try {
        props = await this.x('xprop', ['-id', id, 'WM_WINDOW_ROLE', 'WM_CLASS'])
        info = await this.x('xwininfo', ['-id', id])
      } catch {
        continue // gone meanwhile
      }
      if (!props.includes('WM_CLASS(STRING)')) continue // GTK's hidden leader window
      const role = /WM_WINDOW_ROLE\(STRING\) = "([^"]*)"/.exec(props)?.[1] ?? ''
      const num = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)?.[1] ?? 0)
      out.push({
        id,
        role,
        mapped: info.includes('Map State: IsViewable'),
        x: num('Absolute upper-left X'),
        y: num('Absolute upper-left Y'),
        width: num('Width'),
        height: num('Height'),
      })
    }
    return out
  }

  async window(role: string): Promise<XWindow | undefined> {
    return (await this.windows()).find((w) => w.role === role)
  }

  /** The X input focus (decimal window id), or "" when none. */
  async focusedWindow(): Promise<string> {
    try {
      return (await this.x('xdotool', ['getwindowfocus'])).trim()
    } catch {
      return ''
    }
  }

  /** Polls `check` every 50 ms until it answers a value other than undefined/false. */
  static async eventually<T>(check: () => Promise<T | undefined | false>, what: string, timeoutMs = 15_000): Promise<T> {
    const until = Date.now() + timeoutMs
    for (;;) {
      const value = await check()
      if (value !== undefined && value !== false) return value as T
      if (Date.now() > until) throw new Error(`timed out waiting for ${what}`)
      await new Promise((r) => setTimeout(r, 50))
    }
  }

  /** Waits until "main" is mapped and holds the input focus (the hand-over, not the fallback). */
  async waitHandedOver(timeoutMs = 30_000): Promise<XWindow> {
    return DesktopApp.eventually(
      async () => {
        const main = await this.window('main')
        if (!main?.mapped) return undefined
        return (await this.focusedWindow()) === main.id ? main : undefined
      },
      '"main" mapped and focused',
      timeoutMs,
    )
  }

  /**
   * Waits for the welcome overlay of a page load on "/" to be gone: it takes clicks until it
   * fades. Until the first screen has rendered (the boot element goes then) the overlay is
   * kept outside the document, so "no overlay" means nothing before that.
   */
  async welcomeGone(timeoutMs = 30_000): Promise<void> {
    await this.step('waitFor', { selector: '#qv-boot', gone: true, timeout_ms: timeoutMs })
    await this.step('waitFor', { selector: '[data-testid="welcome-splash"]', gone: true, timeout_ms: timeoutMs })
  }

  /** Real key presses into the focused window, e.g. type("it was late."). */
  async type(text: string, delayMs = 12): Promise<void> {
    await this.x('xdotool', ['type', '--delay', String(delayMs), '--', text])
  }

  /** Key chords into the focused window, e.g. key("ctrl+a", "BackSpace"). */
  async key(...chords: string[]): Promise<void> {
    await this.x('xdotool', ['key', '--delay', '20', ...chords])
  }

  /**
   * A real mouse click on the centre of the element the driver finds, once it has stopped
   * moving: a screen that just opened may still be laying out (the menu bar and the drawer
   * leave the editor a moment after it shows), and a click there would land beside it.
   */
  async click(selector: string, text?: string): Promise<void> {
    // Leaving full screen, the window manager maps "main" again a moment after the page
    // already has its size back.
    const mapped = async () => {
      const w = await this.window('main')
      return w?.mapped ? w : undefined
    }
    if (!(await DesktopApp.eventually(mapped, '"main" mapped', 5_000).catch(() => undefined))) throw new Error(`"main" is not mapped; ${this.state()}`)
    const r = await this.settledRect(selector, text)
    const main = await mapped()
    if (!main) throw new Error(`"main" is not mapped; ${this.state()}`)
    const x = Math.round(main.x + (r.x + r.width / 2) * r.dpr)
    const y = Math.round(main.y + (r.y + r.height / 2) * r.dpr)
    // "mousemove --sync" waits for the pointer to leave where it is: with the pointer already
    // on the spot it would wait out its whole retry budget (many seconds) before the click.
    const at = await this.x('xdotool', ['getmouselocation', '--shell'])
    const here = /X=(-?\d+)\s+Y=(-?\d+)/.exec(at)
    const move = here && Number(here[1]) === x && Number(here[2]) === y ? [] : ['mousemove', '--sync', String(x), String(y)]
    await this.x('xdotool', [...move, 'click', '1'])
  }

  /** The element's rectangle once two readings 100 ms apart agree (the last reading after 5 s). */
  private async settledRect(selector: string, text?: string): Promise<{ x: number; y: number; width: number; height: number; dpr: number }> {
    type Rect = { x: number; y: number; width: number; height: number; dpr: number }
    const same = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height
    let last = await this.step<Rect>('rect', { selector, text })
    for (const until = Date.now() + 5_000; Date.now() < until; ) {
      await new Promise((resolve) => setTimeout(resolve, 100))
      const now = await this.step<Rect>('rect', { selector, text })
      if (same(last, now)) return now
      last = now
    }
    return last
  }

  /** Saves a PNG of the window `role` (the whole screen when it is not shown) into the artefacts folder. */
  async screenshot(name: string, role = 'main'): Promise<string> {
    const file = artifactPath(name)
    // From the root window: a capture of the web view's own X window can be stale.
    const w = await this.window(role)
    if (role === 'main' && w?.mapped) await this.step('frames', { n: 2 })
    const crop = w?.mapped ? ['-crop', `${w.width}x${w.height}+${w.x}+${w.y}`, '+repage'] : []
    await this.x('import', ['-silent', '-window', 'root', ...crop, file])
    return file
  }

  /** Asks the window manager to close every window of the app (once "main" is shown); waits for the exit code. */
  async close(timeoutMs = 20_000): Promise<number | null> {
    if (!this.child) return null
    // A hidden "main" cannot be closed from outside: wait for it to be shown first.
    await DesktopApp.eventually(async () => (await this.window('main'))?.mapped, '"main" shown', 30_000)
    const until = Date.now() + timeoutMs
    // Asked again every few seconds: a request can miss a window the manager is still taking on.
    for (;;) {
      const left = await this.windows()
      for (const w of left) if (w.mapped) await this.x('wmctrl', ['-i', '-c', `0x${Number(w.id).toString(16)}`])
      const code = await Promise.race([this.exited, new Promise<'late'>((r) => setTimeout(() => r('late'), 3_000))])
      if (code !== 'late') {
        this.child = null
        return code
      }
      if (Date.now() > until) {
        this.kill()
        throw new Error(`the app did not exit after its windows were closed (left: ${JSON.stringify(left)})`)
      }
    }
  }

  /** Asks the window manager once to close "main", as a writer's close does; waits for nothing. */
  async requestClose(): Promise<void> {
    const main = await DesktopApp.eventually(async () => ((await this.window('main'))?.mapped ? this.window('main') : undefined), '"main" shown', 30_000)
    await this.x('wmctrl', ['-i', '-c', `0x${Number(main!.id).toString(16)}`])
  }

  /** Waits for the process to end by itself (after a close the scenario asked for); its exit code. */
  async waitExit(timeoutMs = 20_000): Promise<number | null> {
    if (!this.child || !this.exited) return null
    const code = await Promise.race([this.exited, new Promise<'late'>((r) => setTimeout(() => r('late'), timeoutMs))])
    if (code === 'late') throw new Error(`the app did not exit within ${timeoutMs} ms; ${this.state()}`)
    this.child = null
    return code
  }

  /** The host's web processes (the pages run in them), by process id. */
  async webProcesses(): Promise<number[]> {
    if (!this.child?.pid) return []
    try {
      const { stdout } = await execFile('pgrep', ['-P', String(this.child.pid), 'WebKitWebProces'])
      return stdout.split('\n').filter(Boolean).map(Number)
    } catch {
      return [] // pgrep exits 1 when nothing matches
    }
  }

  kill(): void {
    if (this.child && this.child.exitCode === null) {
      this.orphans.push(...childProcesses(this.child.pid!))
      this.child.kill('SIGKILL')
    }
    this.child = null
    // Steps not yet handed to the killed host's page would otherwise run in the next one's.
    for (const step of this.queue.splice(0)) {
      const p = this.pending.get(String(step.id))
      if (!p) continue
      this.pending.delete(String(step.id))
      clearTimeout(p.timer)
      p.reject(new Error(`driver step ${String(step.op)}: the app was killed before it ran`))
    }
  }

  /**
   * Waits until the helper processes of a killed host are gone (5 s, then they are killed
   * too): a network process left over from the last host still holds the page's local
   * storage, and the next host's page would wait on it.
   */
  private async reapOrphans(): Promise<void> {
    // Still one of WebKit's processes (its id is not yet someone else's), and not a zombie.
    const alive = (pid: number) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
        const close = stat.lastIndexOf(')')
        return stat.slice(stat.indexOf('(') + 1, close).startsWith('WebKit') && stat[close + 2] !== 'Z'
      } catch {
        return false
      }
    }
    const until = Date.now() + 5_000
    while (this.orphans.some(alive) && Date.now() < until) await new Promise((r) => setTimeout(r, 50))
    for (const pid of this.orphans.filter(alive)) process.kill(pid, 'SIGKILL')
    while (this.orphans.some(alive) && Date.now() < until + 2_000) await new Promise((r) => setTimeout(r, 50))
    this.orphans = []
  }

  /** Ends the process (if running), the step server and the app's folders. */
  async dispose(): Promise<void> {
    if (this.child && this.child.exitCode === null) {
      const exited = this.exited
      this.child.kill('SIGTERM')
      const forced = setTimeout(() => this.kill(), 3_000)
      await exited
      clearTimeout(forced)
    }
    this.child = null
    for (const res of this.waiting) this.send(res, { op: 'stop' })
    this.waiting = []
    for (const p of this.pending.values()) clearTimeout(p.timer)
    const closed = new Promise<void>((ok) => this.server.close(() => ok()))
    this.server.closeAllConnections()
    await closed
    if (process.env.QV_E2E_KEEP) return
    // The web view's helper processes may still be writing for a moment after the host exits.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(this.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 })
        return
      } catch (e) {
        if (attempt >= 50) return console.warn(`could not remove ${this.root}:`, e)
        await new Promise((r) => setTimeout(r, 100))
      }
    }
  }
}

/**
 * The child processes of `pid`, read from /proc without starting a process: a kill meant
 * for right after a transaction must not give the host the time a pgrep takes to go on.
 * pgrep where the kernel does not list children.
 */
function childProcesses(pid: number): number[] {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number),
    )
  } catch {
    try {
      return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean).map(Number)
    } catch {
      return [] // pgrep exits 1 when there is no child
    }
  }
}

/** Why desktop scenarios cannot run here, or null when they can. */
export function desktopUnavailable(): string | null {
  if (!testDisplay()) return 'no X display: QV_TEST_DISPLAY is not set (scripts/test.sh and scripts/e2e.sh set it)'
  return null
}

/** A started e2e app on the test display; fails clearly when the flavour is not built. */
export async function launchApp(): Promise<DesktopApp> {
  const exe = e2eExecutable()
  if (!exe) throw new Error('quorvel-e2e is not built (scripts/build.sh builds it after the interface)')
  const app = await DesktopApp.create(exe, testDisplay()!)
  try {
    await app.start()
  } catch (e) {
    await app.dispose()
    throw e
  }
  return app
}
