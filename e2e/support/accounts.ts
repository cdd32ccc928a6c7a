// Account scenarios: the local web API (build/webapi/quorvel-webapi) against the Firebase
// Auth emulator. The emulator of the test run ($QV_AUTH_EMULATOR, started by scripts/test.sh)
// is used when there is one; otherwise one is started here (scripts/auth-emulator.sh).
// Each call gets its own web API process and database.
import { execFile as execFileCb, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { builtExecutable } from './desktop'

const execFile = promisify(execFileCb)
const ROOT = fileURLToPath(new URL('../..', import.meta.url))

export const webApiExecutable = () => builtExecutable('QV_WEBAPI_BIN', 'webapi/quorvel-webapi')

export interface AccountServices {
  /** Base of every web API request, "http://127.0.0.1:PORT". */
  apiBase: string
  /** "127.0.0.1:PORT" of the Auth emulator. */
  authEmulator: string
  /** The web API's log so far. */
  log(): string
  stop(): Promise<void>
}

/** `origins`: page origins the web API allows (a served browser build, "quorvel://localhost"). */
export async function startAccountServices(origins: string[]): Promise<AccountServices> {
  const exe = webApiExecutable()
  if (!exe) throw new Error('the local web API is not built (build/webapi/quorvel-webapi)')
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-accounts-'))
  let ownEmulator = false
  let authEmulator = process.env.QV_AUTH_EMULATOR || ''
  if (!authEmulator) {
    const { stdout } = await execFile('bash', [join(ROOT, 'scripts/auth-emulator.sh'), 'start', dir], { timeout: 90_000 })
    authEmulator = stdout.trim().split('\n').pop() ?? ''
    ownEmulator = true
  }
  const portFile = join(dir, 'webapi.port')
  const args = ['--auth-emulator', authEmulator, '--project', 'demo-quorvel', '--db', join(dir, 'webapi.sqlite'),
    '--port', '0', '--port-file', portFile, '--test-control', '--log']
  for (const origin of origins) args.push('--cors-origin', origin)
  const log = openSync(join(dir, 'webapi.log'), 'a')
  const child: ChildProcess = spawn(exe, args, { stdio: ['ignore', log, log] })
  const readLog = () => (existsSync(join(dir, 'webapi.log')) ? readFileSync(join(dir, 'webapi.log'), 'utf8') : '')
  const stop = async () => {
    if (child.exitCode === null) {
      const gone = new Promise((ok) => child.once('exit', ok))
      child.kill('SIGTERM')
      await gone
    }
    if (ownEmulator) await execFile('bash', [join(ROOT, 'scripts/auth-emulator.sh'), 'stop', dir]).catch(() => undefined)
    rmSync(dir, { recursive: true, force: true })
  }
  for (let i = 0; i < 200; i++) {
    if (existsSync(portFile) && readFileSync(portFile, 'utf8').trim()) break
    if (child.exitCode !== null) break
    await new Promise((r) => setTimeout(r, 50))
  }
  const port = existsSync(portFile) ? readFileSync(portFile, 'utf8').trim() : ''
  if (!port) {
    const text = readLog()
    await stop()
    throw new Error(`the local web API did not start:\n${text}`)
  }
  return { apiBase: `http://127.0.0.1:${port}`, authEmulator, log: readLog, stop }
}
