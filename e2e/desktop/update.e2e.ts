// The update check of the real desktop application against the local web API's release
// endpoint (127.0.0.1:47801, the test flavours' endpoint). The application runs from a
// copy, which the update replaces; the release is the same application at 0.1.4.
//   endpoint down: one console line, no question, the application works on;
//   a newer signed release: "Update available" asked; "No" downloads nothing;
//   the running program's signed release offered as a later version: refused, not asked;
//   one flipped signature byte, a truncated download: refused, the program untouched;
//   "Yes": downloaded, verified, installed, "Update installed" shown; 0.1.4 starts and
//   is offered nothing.
// Screenshots: desktop-update-offered.png, desktop-update-installed.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFileSync } from 'node:child_process'
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { builtExecutable, desktopUnavailable, DesktopApp, e2eExecutable, testDisplay } from '../support/desktop'
import { signUpdate, startReleaseApi, updaterTestKey, type ReleaseApi } from '../support/releases'

const RELEASE_PORT = 47801
const nextExecutable = () => builtExecutable('QV_E2E_NEXT_EXE', 'host/tests/updater/quorvel-e2e-next')
const unavailable =
  desktopUnavailable() ??
  (!e2eExecutable() || !nextExecutable() ? 'quorvel-e2e or quorvel-e2e-next is not built' : null) ??
  (!updaterTestKey() ? 'no updater test key in the build' : null)

const latest = (file: string, signature: string, version = '0.1.4') => ({
  version,
  notes: 'Faster saving.',
  pub_date: '2026-01-05T12:00:00Z',
  platforms: { 'linux-x86_64': { url: `/api/release/download/${file}`, signature } },
})

// One flipped bit inside the Base64 of the signature line.
function flipSignatureByte(sig: string): string {
  const at = sig.indexOf('\n') + 40
  return sig.slice(0, at) + (sig[at] === 'A' ? 'B' : 'A') + sig.slice(at + 1)
}

describe.skipIf(unavailable)('desktop update check', () => {
  let dir = ''
  let program = ''
  let original: Buffer
  let next: Buffer
  let signature = ''
  let app: DesktopApp
  let api: ReleaseApi | null = null

  const logSince = (mark: number) => app.log().slice(mark)
  const dialog = async (title: string, timeoutMs = 20_000): Promise<string> =>
    DesktopApp.eventually(
      async () => {
        try {
          const ids = (await app.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', `^${title}$`]))
            .split('\n')
            .filter(Boolean)
          return ids[0]
        } catch {
          return undefined
        }
      },
      `the "${title}" dialog`,
      timeoutMs,
    )
  // Waits for this dialog to go: the next one ("Update installed") may already be up.
  const press = async (id: string, ...keys: string[]) => {
    await app.x('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', '--delay', '80', ...keys])
    await DesktopApp.eventually(async () => {
      try {
        const ids = await app.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Update'])
        return !ids.split('\n').includes(id)
      } catch {
        return true // no such window any more
      }
    }, 'the dialog to close')
  }
  // The application answers the writer: from the landing page to My Stories.
  const workingOn = async () => {
    await app.step('navigate', { hash: '#/' })
    await app.step('waitFor', { selector: 'button', text: 'Start writing', timeout_ms: 20_000 })
    await app.step('click', { selector: 'button', text: 'Start writing' })
    await app.step('waitFor', { selector: 'button', text: 'New Story', timeout_ms: 20_000 })
  }
  const restart = async () => {
    if (app.pid) await app.close()
    await app.start()
    await app.waitHandedOver()
  }
  const downloads = async () => (await api!.paths()).filter((p) => p.startsWith('/api/release/download/'))

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'))
    program = join(dir, 'quorvel-e2e')
    copyFileSync(e2eExecutable()!, program)
    chmodSync(program, 0o755)
    original = readFileSync(program)
    execFileSync('strip', ['--strip-debug', '-o', join(dir, 'quorvel-0.1.4'), nextExecutable()!])
    next = readFileSync(join(dir, 'quorvel-0.1.4'))
    signature = signUpdate(next, '0.1.4')
    app = await DesktopApp.create(program, testDisplay()!)
  })
  afterAll(async () => {
    await app?.dispose()
    await api?.stop()
    if (dir) rmSync(dir, { recursive: true, force: true })
  })

  it('an endpoint that is down: one console line, no question, the application works on', async () => {
    await app.start()
    await app.waitHandedOver()
    await DesktopApp.eventually(async () => app.log().includes('Desktop update check failed:'), 'the failure line')
    expect(app.log()).toMatch(/Desktop update check failed:.*Update check failed: /)
    expect(await app.x('xdotool', ['search', '--all', '--pid', String(app.pid), '--name', '^Update']).catch(() => '')).toBe('')
    await workingOn()
  })

  it('a newer signed release is offered; "No" downloads nothing', async () => {
    // Started once: a retry of this test reuses it (the port is the flavours' fixed one).
    api ??= await startReleaseApi(['quorvel://localhost'], RELEASE_PORT)
    await api.seed({
      latest: latest('quorvel-0.1.4', signature),
      files: { 'quorvel-0.1.4': next.toString('base64'), 'quorvel-cut': next.subarray(0, next.length - 4096).toString('base64') },
    })
    const mark = app.log().length
    await restart()
    const offered = await dialog('Update available')
    await app.screenshot('desktop-update-offered.png', '')
    await press(offered, 'Tab', 'space') // from "Yes" to "No"
    await new Promise((r) => setTimeout(r, 1500))
    expect(await downloads()).toEqual([])
    expect(logSince(mark)).not.toContain('Desktop update check failed:')
    expect(readFileSync(program).equals(original)).toBe(true)
    await workingOn()
  })

  it('the running program, signed as 0.1.3, offered as 9.9.9: refused without a question, nothing downloaded', async () => {
    await api!.seed({
      latest: latest('quorvel-0.1.3', signUpdate(original, '0.1.3'), '9.9.9'),
      files: { 'quorvel-0.1.3': original.toString('base64') },
    })
    const mark = app.log().length
    await restart()
    await DesktopApp.eventually(async () => logSince(mark).includes('Desktop update check failed:'), 'the failure line')
    expect(logSince(mark)).toContain('Update refused: the release offered as 9.9.9 is signed as 0.1.3; nothing was downloaded')
    expect(await app.x('xdotool', ['search', '--all', '--pid', String(app.pid), '--name', '^Update']).catch(() => '')).toBe('')
    expect(await downloads()).toEqual([])
    expect(readFileSync(program).equals(original)).toBe(true)
    await workingOn()
  })

  it.each([
    ['one flipped signature byte', () => latest('quorvel-0.1.4', flipSignatureByte(signature))],
    ['a truncated download', () => latest('quorvel-cut', signature)],
  ])('%s is refused, nothing installed, the application works on', async (_name, release) => {
    await api!.seed({ latest: release() })
    const mark = app.log().length
    await restart()
    await press(await dialog('Update available'), 'Return')
    await DesktopApp.eventually(async () => logSince(mark).includes('Desktop update check failed:'), 'the failure line')
    expect(logSince(mark)).toContain("Update refused: the update's signature does not match the downloaded file; nothing was installed")
    expect(readFileSync(program).equals(original)).toBe(true)
    expect(await app.x('xdotool', ['search', '--all', '--pid', String(app.pid), '--name', '^Update installed$']).catch(() => '')).toBe('')
    await workingOn()
  })

  it('"Yes" downloads, verifies and installs; the new version starts and is offered nothing', async () => {
    await api!.seed({ latest: latest('quorvel-0.1.4', signature) })
    const mark = app.log().length
    await restart()
    await press(await dialog('Update available'), 'Return')
    const installed = await dialog('Update installed', 60_000)
    await app.screenshot('desktop-update-installed.png', '')
    await press(installed, 'Return')
    expect(logSince(mark)).not.toContain('Desktop update check failed:')
    expect(readFileSync(program).equals(next)).toBe(true)
    await workingOn()

    // The replaced program: 0.1.4, offered 0.1.4, asks nothing and downloads nothing.
    const before = (await api!.paths()).length
    const seenDownloads = (await downloads()).length
    const restartMark = app.log().length
    await restart()
    await DesktopApp.eventually(async () => (await api!.paths()).slice(before).includes('/api/release/latest'), 'its update check')
    await new Promise((r) => setTimeout(r, 1500))
    expect(await app.x('xdotool', ['search', '--all', '--pid', String(app.pid), '--name', '^Update']).catch(() => '')).toBe('')
    expect((await downloads()).length).toBe(seenDownloads)
    expect(logSince(restartMark)).not.toContain('Desktop update check failed:')
    await workingOn()
  })
})
