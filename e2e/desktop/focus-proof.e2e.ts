// Focus mode and proof marks in the real desktop window: focus mode makes "main" itself
// full screen (the window manager's state, the whole screen) and Esc or the exit button give
// the window back; proof marks made in the window are in the story file, and still shown
// after closing and starting the application again.
// Screenshots: desktop-focus-mode.png, desktop-proof-mode.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile as execFileCb } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { alteredFile, prose, storyFile } from '../support/seed'

const execFile = promisify(execFileCb)
const PARAGRAPHS = 6

/** Blocks of the chapter's active manifest whose shown revision has a proofread pass. */
async function passedBlocks(file: string): Promise<string[]> {
  const sql = `SELECT DISTINCT mb.block_id AS id FROM chapters c
      JOIN manifest_blocks mb ON mb.manifest_id = c.active_manifest_id
      JOIN passes p ON p.block_id = mb.block_id AND p.rev_no = mb.rev_no AND p.pass_type = 'proofread'
     ORDER BY mb.position`
  const { stdout } = await execFile('sqlite3', ['-json', '-cmd', '.timeout 5000', `file:${file}?mode=ro`, sql])
  return stdout.trim() ? (JSON.parse(stdout) as Array<{ id: string }>).map((r) => r.id) : []
}

describe.skipIf(desktopUnavailable() || !e2eExecutable())('focus mode and proof marks in the desktop application', () => {
  let app: DesktopApp
  let file = ''
  let blockIds: string[] = []

  /** The window manager's state of "main" and its size. */
  async function mainState(): Promise<{ fullscreen: boolean; width: number; height: number }> {
    const main = await app.window('main')
    // the window manager may unmap "main" for a moment while it changes its state
    if (!main) return { fullscreen: false, width: -1, height: -1 }
    const props = await app.x('xprop', ['-id', main.id, '_NET_WM_STATE'])
    return { fullscreen: props.includes('_NET_WM_STATE_FULLSCREEN'), width: main.width, height: main.height }
  }

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const seeded = await storyFile('Harbour', prose(PARAGRAPHS, 8))
    blockIds = seeded.blockIds
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    writeFileSync(file, await alteredFile(seeded.bytes, "UPDATE story SET phase = 'proofreading'"))
    await app.start()
    await app.waitHandedOver() // "main" shown: closing it ends the app
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    await app.step('storage', { key: 'qv-proof-legend-seen', set: '1' })
    await app.close()
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${PARAGRAPHS})`, timeout_ms: 30_000 })
  })
  afterAll(() => app?.dispose())

  it('focus mode makes the real window full screen; Esc and the exit button give it back', async () => {
    expect(await mainState()).toEqual({ fullscreen: false, width: 1280, height: 800 })
    await app.click('button[aria-label="Focus"]')
    await app.step('waitFor', { selector: 'button[aria-label="Exit focus mode"]' })
    expect(await DesktopApp.eventually(async () => {
      const s = await mainState()
      return s.fullscreen && s.width === 1920 && s.height === 1080 ? s : undefined
    }, '"main" full screen')).toMatchObject({ fullscreen: true })
    await app.step('waitFor', { selector: '[aria-label="Back to My Stories"]', gone: true })
    await app.step('waitFor', { selector: '.qv-editor-status-bar', gone: true })
    await new Promise((r) => setTimeout(r, 500)) // the web view repaints at the new size
    await app.screenshot('desktop-focus-mode.png')

    await app.key('Escape')
    await DesktopApp.eventually(async () => ((await mainState()).fullscreen ? undefined : true), '"main" back from full screen')
    await app.step('waitFor', { selector: '[aria-label="Back to My Stories"]' })
    await app.step('waitFor', { selector: '.qv-editor-status-bar' })
    expect(await DesktopApp.eventually(async () => {
      const s = await mainState()
      return s.width === 1280 ? s : undefined
    }, '"main" at its size again')).toEqual({ fullscreen: false, width: 1280, height: 800 })

    await app.click('button[aria-label="Focus"]')
    await DesktopApp.eventually(async () => ((await mainState()).fullscreen ? true : undefined), '"main" full screen again')
    await app.click('button[aria-label="Exit focus mode"]')
    await DesktopApp.eventually(async () => ((await mainState()).fullscreen ? undefined : true), '"main" back after the exit button')
    await app.step('waitFor', { selector: '[aria-label="Back to My Stories"]' })
  })

  it('proof marks made in the window are in the story file and still shown after a restart', async () => {
    await app.step('focusEnd', { selector: '.qv-prosemirror > :nth-child(1)' })
    await app.key('ctrl+shift+p')
    await app.step('waitFor', { selector: '.qv-prosemirror > :nth-child(1).proof-passed' })
    await app.step('waitFor', { selector: '.qv-prosemirror > :nth-child(2).proof-current' })
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved' })
    expect(await passedBlocks(file)).toEqual([blockIds[0]])

    await app.click('button[aria-label="Mark all proofread"]')
    await DesktopApp.eventually(async () => {
      const q = await app.step<{ count: number }>('query', { selector: '.qv-prosemirror > .proof-passed' })
      return q.count === PARAGRAPHS ? true : undefined
    }, 'every paragraph marked')
    await app.step('waitFor', { selector: '[data-testid="proof-progress"]', text: `${PARAGRAPHS} / ${PARAGRAPHS} proofread` })
    expect(await passedBlocks(file)).toEqual(blockIds)

    expect(await app.close()).toBe(0)
    expect(await passedBlocks(file)).toEqual(blockIds)
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${PARAGRAPHS})`, timeout_ms: 30_000 })
    await app.step('waitFor', { selector: '[data-testid="proof-progress"]', text: `${PARAGRAPHS} / ${PARAGRAPHS} proofread` })
    const marked = await app.step<{ count: number }>('query', { selector: '.qv-prosemirror > .proof-passed' })
    expect(marked.count).toBe(PARAGRAPHS)
    await app.step('waitFor', { selector: '.qv-chapter-rail [aria-label="Proofread"]' }) // the rail's chip: complete
    await app.step('focusEnd', { selector: '.qv-prosemirror > :nth-child(3)' })
    await app.step('waitFor', { selector: '.qv-prosemirror > :nth-child(3).proof-current' })
    await new Promise((r) => setTimeout(r, 2500)) // the restarted window repaints (icon font, marks)
    await app.screenshot('desktop-proof-mode.png')
    expect(await app.close()).toBe(0)
  })
})
