// Story protection in the real desktop window: a device story protected from the top bar,
// the application started again, unlocked, written to, started again and unlocked once
// more with the new text there; the story file on disk holds no readable envelope.
// Screenshots: desktop-protection-unlock.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { storyFile } from '../support/seed'

const PARAGRAPHS = ['The lighthouse keeper wrote nightly.', 'Storms came from the west.']
const ADDED = ' Gulls wheeled overhead.'
const PASSWORD = 'foghorn-77'
const DIALOG = '.v-overlay--active .v-card'

describe.skipIf(desktopUnavailable() || !e2eExecutable())('story protection in the desktop application', () => {
  let app: DesktopApp
  let file = ''
  let seeded: Uint8Array

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const story = await storyFile('Lighthouse', PARAGRAPHS)
    seeded = story.bytes
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    file = join(app.appData, 'vorls', `${story.id}.vorl`)
    writeFileSync(file, seeded)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${story.id}` })
    await app.close()
  })
  afterAll(() => app?.dispose())

  /** A dialog's button clicked in the page once it shows. */
  async function press(label: string): Promise<void> {
    await app.step('waitFor', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
    await app.step('click', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
  }

  async function startAndUnlock(): Promise<void> {
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', timeout_ms: 30_000 })
    await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, value: PASSWORD })
    await press('Unlock')
    await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', gone: true, timeout_ms: 20_000 })
    await app.step('waitFor', { selector: '.qv-prosemirror', text: PARAGRAPHS[0], timeout_ms: 20_000 })
  }

  const storedText = () => readFileSync(file).toString('latin1')

  it('protects a story, which after each restart opens with its password, and keeps what was written', async () => {
    // A retry starts from the seeded file again.
    app.kill()
    writeFileSync(file, seeded)
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: '.qv-prosemirror', text: PARAGRAPHS[1], timeout_ms: 30_000 })
    await app.click('button[aria-label="Protection"]')
    await app.step('waitFor', { selector: DIALOG, text: 'Encrypt this story end-to-end with a password.' })
    await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 0, value: PASSWORD })
    await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 1, value: PASSWORD })
    await press('Encrypt story')
    await app.step('waitFor', { selector: '[data-testid="protection-dialog"]', gone: true, timeout_ms: 30_000 }).catch(async (error) => {
      await app.screenshot('desktop-protection-failed.png')
      throw new Error(`${String(error)}\n${app.log().slice(-3000)}`)
    })
    await app.step('waitFor', { selector: 'button[aria-label="Protection"] .mdi-lock', timeout_ms: 20_000 }).catch(async (error) => {
      await app.screenshot('desktop-protection-failed.png')
      throw new Error(`${String(error)}\n${app.log().slice(-3000)}`)
    })
    expect(await app.close()).toBe(0)
    expect(storedText()).not.toContain('"cipher":"none"')

    await startAndUnlock()
    await app.screenshot('desktop-protection-unlock.png')
    await app.click('.qv-prosemirror')
    await app.key('ctrl+End')
    await app.type(ADDED)
    await app.step('waitFor', { selector: '.qv-prosemirror', text: ADDED.trim() })
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 20_000 })
    expect(await app.close()).toBe(0)

    await startAndUnlock()
    await app.step('waitFor', { selector: '.qv-prosemirror', text: ADDED.trim(), timeout_ms: 20_000 })
    expect(await app.close()).toBe(0)
    const stored = storedText()
    expect(stored).not.toContain('"cipher":"none"')
    expect(stored).toContain('"cipher":"aes-256-gcm"')
  })
})
