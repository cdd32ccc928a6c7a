// The first run of a newcomer trying accounts: `make web`'s serving script
// (scripts/webapi-dev.sh) started as `make web` starts it, with the port it would take by
// default held by another program; the printed address opened in Chromium; sign up, sign
// in and an account story typed and saved on the web API it started.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { createServer, type Server } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { openSession, type BrowserSession } from '../support/browser'
import { booted, currentRoute, editorText, saveIndicator } from '../support/app'
import { fill } from '../support/account-web'

const EMAIL = `newcomer-${Date.now()}@example.org`
const PASSWORD = 'a first long secret'
const TYPED = 'It began with a ferry.'

/** Holds 127.0.0.1:5173 when it is free, so the script must find another port. */
function holdDefaultPort(): Promise<Server | null> {
  return new Promise((resolve) => {
    const server = createServer()
    server.once('error', () => resolve(null))
    server.listen(5173, '127.0.0.1', () => resolve(server))
  })
}

describe('make web, tried as a newcomer would', () => {
  let child: ChildProcess
  let output = ''
  let held: Server | null = null
  let session: BrowserSession
  const run = mkdtempSync(join(tmpdir(), 'qv-make-web-'))

  beforeAll(async () => {
    held = await holdDefaultPort()
    const env: NodeJS.ProcessEnv = { ...process.env, QV_RUN_DIR: run }
    delete env.QV_PORT
    child = spawn('bash', ['scripts/webapi-dev.sh'], { cwd: join(__dirname, '../..'), env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
    child.stdout!.on('data', (d) => (output += String(d)))
    child.stderr!.on('data', (d) => (output += String(d)))
    const printed = /Interface:\s+(http:\/\/127\.0\.0\.1:\d+)/
    for (let waited = 0; !printed.test(output) && child.exitCode === null && waited < 90_000; waited += 200) await new Promise((r) => setTimeout(r, 200))
    const url = printed.exec(output)?.[1]
    if (!url) throw new Error(`make web printed no address:\n${output}`)
    expect(url).not.toBe('http://127.0.0.1:5173')
    // The address is printed as the dev server starts; it answers a moment later.
    for (let waited = 0; child.exitCode === null && waited < 60_000; waited += 200) {
      if (await fetch(url).then((r) => r.ok, () => false)) break
      await new Promise((r) => setTimeout(r, 200))
    }
    session = await openSession(url)
  }, 120_000)

  afterAll(async () => {
    await session?.close()
    if (child?.pid) {
      const exited = new Promise((resolve) => child.once('exit', resolve))
      process.kill(-child.pid, 'SIGTERM')
      await exited
    }
    held?.close()
    rmSync(run, { recursive: true, force: true })
  })

  it('prints the three addresses; sign up, sign in and an account story saved on its web API', async () => {
    expect(output).toMatch(/Auth emulator:\s+http:\/\/127\.0\.0\.1:\d+/)
    expect(output).toMatch(/Web API:\s+http:\/\/127\.0\.0\.1:\d+/)
    const { page } = session
    await page.goto('/#/signup')
    await booted(page)
    await page.getByText('Sign Up For Free').waitFor({ timeout: 60_000 })
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await fill(page, 'Confirm Password', PASSWORD)
    await fill(page, 'Display Name', 'Newcomer')
    await page.locator('form').getByRole('button', { name: 'Sign Up' }).click()
    await page.waitForURL(/#\/[^/]+\/profile$/, { timeout: 30_000 })

    await page.locator('#user-avatar').click()
    await page.getByRole('menuitem', { name: 'Log Out' }).or(page.getByText('Log Out', { exact: true })).first().click()
    await page.getByRole('button', { name: 'Log In' }).waitFor()

    await page.goto('/#/login')
    await booted(page)
    await fill(page, 'Email', EMAIL)
    await fill(page, 'Password', PASSWORD)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await page.waitForURL(/#\/stories$/, { timeout: 30_000 })
    await page.getByRole('button', { name: 'New Story' }).click()
    await page.waitForURL(/#\/stories\/[^/?]+$/, { timeout: 30_000 })
    expect((await currentRoute(page)).split('/')[2]).not.toBe('')
    await editorText(page).waitFor({ timeout: 30_000 })
    await editorText(page).click()
    await page.keyboard.type(TYPED, { delay: 15 })
    await saveIndicator(page).getByText('Saved').waitFor({ timeout: 30_000 })
    await page.reload()
    await booted(page)
    await expect.poll(() => editorText(page).innerText(), { timeout: 30_000 }).toBe(TYPED)
    expect(session.errors).toEqual([])
  })
})
