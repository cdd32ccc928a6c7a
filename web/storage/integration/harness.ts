// A live local web API for integration tests: its own quorvel-webapi on a free
// loopback port with a temporary database, checking tokens with the Auth
// emulator (QV_AUTH_EMULATOR, or one started here when unset). Also signs
// writers in through the firebase SDK against that emulator.
import { spawn, spawnSync } from 'node:child_process'
import type { ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { deleteApp, initializeApp } from 'firebase/app'
import type { FirebaseApp } from 'firebase/app'
import { connectAuthEmulator, createUserWithEmailAndPassword, getAuth, signInWithEmailAndPassword } from 'firebase/auth'
import type { Auth } from 'firebase/auth'

const root = resolve(__dirname, '../../..')
export const PROJECT = 'demo-quorvel'
export const FIREBASE_SETTINGS = { apiKey: 'demo-api-key', authDomain: `${PROJECT}.firebaseapp.com`, projectId: PROJECT }

export function webapiBinary(): string {
  const bin = process.env.QV_WEBAPI_BIN ?? join(root, 'build/webapi/quorvel-webapi')
  if (!existsSync(bin)) {
    throw new Error(`quorvel-webapi not found at ${bin}: build it first (make test does; or set QV_WEBAPI_BIN)`)
  }
  return bin
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

export interface Emulator {
  address: string
  stop(): void
}

/** The emulator of QV_AUTH_EMULATOR, or a private one started with scripts/auth-emulator.sh. */
export function authEmulator(): Emulator {
  const given = process.env.QV_AUTH_EMULATOR
  if (given) return { address: given, stop: () => undefined }
  const dir = mkdtempSync(join(tmpdir(), 'qv-auth-'))
  const started = spawnSync('bash', [join(root, 'scripts/auth-emulator.sh'), 'start', dir], { encoding: 'utf8', timeout: 120_000 })
  const address = started.stdout.trim().split('\n').pop() ?? ''
  if (started.status !== 0 || !/^[\d.]+:\d+$/.test(address)) {
    throw new Error(`Auth emulator did not start: ${started.stderr}`)
  }
  return {
    address,
    stop() {
      spawnSync('bash', [join(root, 'scripts/auth-emulator.sh'), 'stop', dir], { timeout: 30_000 })
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

export interface WebApi {
  base: string
  /** Stops the server (requests then get no answer); `start` brings it back on the same port and database. */
  stop(): Promise<void>
  start(): Promise<void>
  requests(): Promise<{ method: string; path: string; body: string }[]>
  close(): Promise<void>
}

export async function startWebApi(emulator: string): Promise<WebApi> {
  const bin = webapiBinary()
  const dir = mkdtempSync(join(tmpdir(), 'qv-webapi-'))
  const portFile = join(dir, 'port')
  let port = 0
  let child: ChildProcess | null = null

  async function launch(): Promise<void> {
    if (child && child.exitCode === null) return
    rmSync(portFile, { force: true })
    for (let attempt = 0; attempt < 50; attempt++) {
      const args = ['--auth-emulator', emulator, '--project', PROJECT, '--db', join(dir, 'api.sqlite'), '--port', String(port), '--port-file', portFile, '--test-control']
      const proc = spawn(bin, args, { stdio: ['ignore', 'ignore', 'pipe'] })
      let exited = false
      proc.on('exit', () => (exited = true))
      for (let i = 0; i < 200 && !exited && !existsSync(portFile); i++) await sleep(25)
      if (!exited && existsSync(portFile)) {
        port = Number(readFileSync(portFile, 'utf8').trim())
        child = proc
        return
      }
      proc.kill('SIGKILL')
      await sleep(100) // the port may still be held by the stopped server
    }
    throw new Error('quorvel-webapi did not start')
  }

  async function halt(): Promise<void> {
    const proc = child
    child = null
    if (!proc || proc.exitCode !== null) return
    const gone = new Promise<void>((r) => proc.once('exit', () => r()))
    proc.kill('SIGTERM')
    const timer = setTimeout(() => proc.kill('SIGKILL'), 5000)
    await gone
    clearTimeout(timer)
  }

  await launch()
  const base = `http://127.0.0.1:${port}`
  return {
    base,
    stop: halt,
    start: launch,
    async requests() {
      const r = await fetch(`${base}/__test/requests`)
      return (await r.json()) as { method: string; path: string; body: string }[]
    },
    async close() {
      await halt()
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

let appCount = 0

/** A separate identity client (its own firebase app) connected to the emulator. */
export function identityClient(emulator: string): { app: FirebaseApp; auth: Auth; close(): Promise<void> } {
  const app = initializeApp(FIREBASE_SETTINGS, `qv-test-${++appCount}`)
  const auth = getAuth(app)
  connectAuthEmulator(auth, `http://${emulator}`, { disableWarnings: true })
  return { app, auth, close: () => deleteApp(app) }
}

/** Creates a writer with a fresh e-mail in the emulator and signs `auth` in as them. */
export async function newWriter(auth: Auth): Promise<{ uid: string; email: string; password: string }> {
  const email = `writer-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.test`
  const password = 'correct-horse-battery'
  const cred = await createUserWithEmailAndPassword(auth, email, password)
  return { uid: cred.user.uid, email, password }
}

export async function signIn(auth: Auth, email: string, password: string): Promise<string> {
  return (await signInWithEmailAndPassword(auth, email, password)).user.uid
}
