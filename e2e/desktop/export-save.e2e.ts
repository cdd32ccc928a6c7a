// Export on the desktop: the story file goes through the host's save dialog (a GTK file
// chooser, answered with real keys) and is written where the writer chose; a cancelled
// dialog writes nothing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { seedDeviceStory } from '../support/seed'
import { activeBlocks } from '../support/story-file'

describe.skipIf(desktopUnavailable())('export on the desktop', () => {
  let app: DesktopApp
  let storyId = ''

  // The visible save chooser of the app, by its title.
  const chooser = () =>
    DesktopApp.eventually(async () => {
      try {
        const ids = await app.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Save file$'])
        return ids.split('\n').filter(Boolean)[0]
      } catch {
        return undefined
      }
    }, 'the save dialog', 20_000)

  async function exportStoryFile(): Promise<string> {
    await app.step('click', { selector: 'button[aria-label="Export"]' })
    await app.step('waitFor', { selector: '[data-test="export-vorl"]', timeout_ms: 20_000 })
    await app.step('click', { selector: '[data-test="export-vorl"]' })
    return chooser()
  }

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    storyId = (await seedDeviceStory(app.appData, 'Tide Tables', ['The water came in twice.'])).id
    await app.start()
    await app.waitHandedOver()
    await app.step('navigate', { hash: `#/stories/${storyId}` })
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'The water came in twice.', exact: true, timeout_ms: 20_000 })
  })
  afterAll(() => app?.dispose())

  it('a story file saved where the writer chose', async () => {
    const chosen = join(app.home, 'Documents', 'tides-copy.vorl')
    mkdirSync(join(app.home, 'Documents'), { recursive: true })
    const id = await exportStoryFile()
    await app.x('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'ctrl+a', 'type', '--delay', '5', chosen])
    await app.x('xdotool', ['key', '--clearmodifiers', 'Return'])
    await DesktopApp.eventually(async () => existsSync(chosen), 'the story file at the chosen path', 20_000)
    expect(readFileSync(chosen).subarray(0, 15).toString('latin1')).toBe('SQLite format 3')
    expect((await activeBlocks(chosen)).map((b) => b.text)).toEqual(['The water came in twice.'])
    expect(readdirSync(join(app.home, 'Documents'))).toEqual(['tides-copy.vorl'])
  })

  it('a cancelled save dialog writes nothing', async () => {
    const before = readdirSync(join(app.home, 'Documents'))
    const id = await exportStoryFile()
    await app.x('xdotool', ['windowactivate', '--sync', id, 'key', '--clearmodifiers', 'Escape'])
    await DesktopApp.eventually(async () => {
      try {
        await app.x('xdotool', ['search', '--all', '--onlyvisible', '--pid', String(app.pid), '--name', '^Save file$'])
        return false
      } catch {
        return true
      }
    }, 'the dialog to close')
    await new Promise((r) => setTimeout(r, 500))
    expect(readdirSync(join(app.home, 'Documents'))).toEqual(before)
    const shown = await app.step<{ count: number }>('query', { selector: '[data-test="export-snackbar"]' })
    expect(shown.count).toBe(0)
  })
})
