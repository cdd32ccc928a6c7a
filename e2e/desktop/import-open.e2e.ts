// Import on the desktop: a story file picked through the host's open dialog (the file
// chooser of My Stories' import button, answered with real keys) becomes a device story
// that My Stories lists and the editor opens.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { storyFile } from '../support/seed'

describe.skipIf(desktopUnavailable())('import on the desktop', () => {
  let app: DesktopApp

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    await app.start()
    await app.waitHandedOver()
  })
  afterAll(() => app?.dispose())

  it('a story file picked in the open dialog is imported and opened', async () => {
    const picked = join(app.home, 'Documents', 'harbour.vorl')
    mkdirSync(join(app.home, 'Documents'), { recursive: true })
    writeFileSync(picked, (await storyFile('Harbour Lights', ['The ferry was late.'])).bytes)
    // The welcome overlay of the first start takes clicks until it fades.
    await app.welcomeGone(30_000)
    await app.step('navigate', { hash: '#/stories' })
    await app.step('waitFor', { selector: 'main [data-test="import-button"]', timeout_ms: 20_000 })
    await app.click('main [data-test="import-button"]')
    const id = await DesktopApp.eventually(async () => {
      const shown = (await app.windows()).filter((w) => w.mapped && w.role !== 'main')
      if (shown.length === 0) return undefined
      const chooser = shown.find((w) => w.role === 'GtkFileChooserDialog')
      return chooser?.id
    }, 'the open dialog', 20_000)
    await app.x('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'ctrl+l', 'type', '--delay', '5', picked])
    // the location entry completes as it is typed: Return once it has settled
    await new Promise((r) => setTimeout(r, 500))
    await app.x('xdotool', ['key', '--clearmodifiers', 'Return'])
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'The ferry was late.', exact: true, timeout_ms: 30_000 })
    const files = readdirSync(join(app.appData, 'vorls')).filter((f) => f.endsWith('.vorl'))
    expect(files).toHaveLength(1)
    await app.step('navigate', { hash: '#/stories' })
    await app.step('waitFor', { selector: 'main a', text: 'Harbour Lights', timeout_ms: 20_000 })
  })
})
