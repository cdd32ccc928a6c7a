// A local web API serving only the release routes (the list, the updater's latest
// release and the installers), seeded through its test control; and minisign signing
// with the build's throwaway updater key (build/host/updater-test-key).
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { webApiExecutable } from './accounts'

export interface ReleaseApi {
  apiBase: string
  /** POST /__test/releases: {releases?, latest?, files?: {name: base64}}. */
  seed(body: Record<string, unknown>): Promise<void>
  /** Paths of the requests seen so far. */
  paths(): Promise<string[]>
  stop(): Promise<void>
}

/** `port` 0 picks a free one; the desktop test flavours ask 127.0.0.1:47801. */
export async function startReleaseApi(origins: string[], port = 0): Promise<ReleaseApi> {
  const exe = webApiExecutable()
  if (!exe) throw new Error('the local web API is not built (build/webapi/quorvel-webapi)')
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-releases-'))
  const portFile = join(dir, 'port')
  // Release routes need no sign-in: no identity emulator is contacted.
  const args = ['--auth-emulator', '127.0.0.1:9', '--project', 'demo-quorvel', '--db', join(dir, 'db.sqlite'),
    '--port', String(port), '--port-file', portFile, '--test-control', '--max-body', String(256 << 20)]
  for (const origin of origins) args.push('--cors-origin', origin)
  const child: ChildProcess = spawn(exe, args, { stdio: ['ignore', openSync(join(dir, 'log'), 'a'), openSync(join(dir, 'log'), 'a')] })
  for (let i = 0; i < 200 && !(existsSync(portFile) && readFileSync(portFile, 'utf8').trim()); i++) {
    if (child.exitCode !== null) break
    await new Promise((r) => setTimeout(r, 50))
  }
  const stop = async () => {
    if (child.exitCode === null) {
      const gone = new Promise((ok) => child.once('exit', ok))
      child.kill('SIGTERM')
      await gone
    }
    rmSync(dir, { recursive: true, force: true })
  }
  const found = existsSync(portFile) ? readFileSync(portFile, 'utf8').trim() : ''
  if (!found) {
    const log = existsSync(join(dir, 'log')) ? readFileSync(join(dir, 'log'), 'utf8') : ''
    await stop()
    throw new Error(`the local web API did not start:\n${log}`)
  }
  const apiBase = `http://127.0.0.1:${found}`
  return {
    apiBase,
    async seed(body) {
      const res = await fetch(`${apiBase}/__test/releases`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
      if (!res.ok) throw new Error(`seeding releases: HTTP ${res.status} ${await res.text()}`)
    },
    async paths() {
      const res = await fetch(`${apiBase}/__test/requests`)
      return ((await res.json()) as Array<{ path: string }>).map((r) => r.path)
    },
    stop,
  }
}

const KEY_DIR = fileURLToPath(new URL('../../build/host/updater-test-key', import.meta.url))

/** The secret updater test key of the build, or null when the build has none. */
export function updaterTestKey(): string | null {
  const key = process.env.QV_UPDATER_TEST_KEY || join(KEY_DIR, 'test.key')
  return existsSync(key) ? key : null
}

/**
 * The .minisig text of `bytes`, signed with the build's updater test key as the release
 * of `version` for `platform`: the host installs only an update whose trusted comment
 * reads "quorvel <version> <platform>" for the version it is offered as.
 */
export function signUpdate(bytes: Uint8Array, version: string, platform = 'linux-x86_64'): string {
  const key = updaterTestKey()
  if (!key) throw new Error('no updater test key (configure the build with minisign installed)')
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-sign-'))
  try {
    writeFileSync(join(dir, 'update'), bytes)
    const comment = `quorvel ${version} ${platform}`
    execFileSync('minisign', ['-S', '-q', '-s', key, '-m', join(dir, 'update'), '-x', join(dir, 'update.minisig'), '-t', comment], {
      stdio: ['ignore', 'ignore', 'pipe'],
    })
    return readFileSync(join(dir, 'update.minisig'), 'utf8')
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}
