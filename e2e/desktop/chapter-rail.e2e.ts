// Chapters in the real desktop window: a chapter split at the cursor (real key presses), a
// chapter dragged to the top of the rail with the real mouse, a chapter sent to the bin,
// restored, binned again and deleted for good. The story file holds each result, and after
// closing and starting the application again the rail shows it.
// Screenshots: desktop-rail-split.png, desktop-rail-bin.png, desktop-rail-restarted.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile as execFileCb } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { storyFile } from '../support/seed'
import { activeBlocks } from '../support/story-file'

const execFile = promisify(execFileCb)
const PARAGRAPHS = ['The ferry was late.', 'She counted the lamps.', 'Nobody came.']
const ROWS = '[data-testid="rail-chapters"] .qv-chapter-rail__row'

interface Target {
  selector: string
  text?: string
  index?: number
}

/** Titles of the live chapters in their stored order, and of the binned ones. */
async function storedChapters(file: string): Promise<{ live: string[]; binned: string[] }> {
  const sql = `SELECT title, deleted_at IS NOT NULL AS binned FROM chapters ORDER BY binned, position`
  const { stdout } = await execFile('sqlite3', ['-json', '-cmd', '.timeout 5000', `file:${file}?mode=ro`, sql])
  const rows = stdout.trim() ? (JSON.parse(stdout) as Array<{ title: string; binned: number }>) : []
  return { live: rows.filter((r) => !r.binned).map((r) => r.title), binned: rows.filter((r) => r.binned).map((r) => r.title) }
}

// One road through one story: a step tried again would start from where the failed try left
// it, so a failed step fails the road instead of being retried.
describe.skipIf(desktopUnavailable() || !e2eExecutable())('chapters in the desktop application', { retry: 0 }, () => {
  let app: DesktopApp
  let file = ''

  const titles = async () => (await app.step<{ items: Array<{ text: string }> }>('query', { selector: `${ROWS} .v-list-item-title`, all: true })).items.map((i) => i.text)
  const waitTitles = (want: string[], what: string) =>
    DesktopApp.eventually(async () => JSON.stringify(await titles()) === JSON.stringify(want), `${what}: ${JSON.stringify(want)}`, 20_000)
  const waitSaved = () => app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 20_000 })
  /** A real click on a dialog's button once the dialog has finished opening. */
  async function answer(label: string): Promise<void> {
    await app.step('waitFor', { selector: '.v-overlay--active .v-card-actions button', text: label, exact: true })
    await new Promise((r) => setTimeout(r, 400))
    await app.click('.v-overlay--active .v-card-actions button', label)
    // Closed, and its leave transition over: a fading scrim would take the next click.
    await app.step('waitFor', { selector: '.v-overlay .v-card-actions', gone: true, timeout_ms: 20_000 })
  }

  /** A real click that opens a dialog titled `title`; clicked once more only while no dialog is opening. */
  async function openDialog(selector: string, title: string): Promise<void> {
    for (let attempt = 1; ; attempt++) {
      await app.click(selector)
      try {
        await app.step('waitFor', { selector: '.v-overlay--active .v-card', text: title, timeout_ms: 8_000 })
        return
      } catch (err) {
        const opening = (await app.step<{ count: number }>('query', { selector: '.v-overlay .v-card' })).count > 0
        if (opening) return void (await app.step('waitFor', { selector: '.v-overlay--active .v-card', text: title, timeout_ms: 20_000 }))
        if (attempt === 3) throw err
      }
    }
  }

  /** A real press of the mouse on one element, moved in steps onto another, and released there. */
  async function drag(from: Target, to: Target): Promise<void> {
    const main = (await app.window('main'))!
    const centre = async (target: Target) => {
      const r = await app.step<{ x: number; y: number; width: number; height: number; dpr: number }>('rect', { ...target, scroll: false })
      return { x: Math.round(main.x + (r.x + r.width / 2) * r.dpr), y: Math.round(main.y + (r.y + r.height / 2) * r.dpr) }
    }
    const a = await centre(from)
    const b = await centre(to)
    await app.x('xdotool', ['mousemove', '--sync', String(a.x), String(a.y), 'mousedown', '1'])
    for (let i = 1; i <= 8; i++) {
      await app.x('xdotool', ['mousemove', '--sync', String(a.x), String(Math.round(a.y + ((b.y - a.y) * i) / 8))])
      await new Promise((r) => setTimeout(r, 60))
    }
    await app.x('xdotool', ['mouseup', '1'])
  }

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const seeded = await storyFile('Harbour', PARAGRAPHS)
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    writeFileSync(file, seeded.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    await app.close()
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: '.qv-prosemirror > :nth-child(3)', timeout_ms: 30_000 })
  })
  afterAll(() => app?.dispose())

  it('splits the chapter at the cursor (Ctrl+Enter): the rest becomes a new chapter right after it, in the story file', async () => {
    await app.step('focusEnd', { selector: '.qv-prosemirror > :nth-child(1)' })
    await app.key('ctrl+Return')
    await waitTitles(['Chapter 1', 'New Chapter'], 'the split')
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'She counted the lamps.' })
    await waitSaved()
    await app.screenshot('desktop-rail-split.png')
    const blocks = await activeBlocks(file)
    expect(blocks.map((b) => [b.chapterTitle, b.text])).toEqual([
      ['Chapter 1', 'The ferry was late.'],
      ['New Chapter', 'She counted the lamps.'],
      ['New Chapter', 'Nobody came.'],
    ])
  })

  it('a chapter dragged to the top of the rail with the mouse is first in the story file', async () => {
    await app.click('button[aria-label="Add chapter"]')
    await waitTitles(['Chapter 1', 'New Chapter', 'New Chapter'], 'the added chapter')
    await app.click('.qv-prosemirror')
    await app.type('The tide turned.')
    await waitSaved()
    // A drag the loaded X server dropped leaves the rail as it was: drag again then.
    for (let attempt = 1; ; attempt++) {
      await drag({ selector: ROWS, text: 'New Chapter', index: 1 }, { selector: ROWS, text: 'Chapter 1' })
      const moved = await DesktopApp.eventually(async () => (await titles())[0] === 'New Chapter', 'the rail reordered', 8_000).catch(() => false)
      if (moved || attempt === 3) break
    }
    await DesktopApp.eventually(async () => (await storedChapters(file)).live[0] === 'New Chapter' && (await activeBlocks(file))[0].text === 'The tide turned.', 'the dragged chapter first in the file', 20_000)
    expect((await activeBlocks(file)).map((b) => b.text)).toEqual(['The tide turned.', 'The ferry was late.', 'She counted the lamps.', 'Nobody came.'])
  })

  it('sends a chapter to the bin, restores it to the end, bins it again and deletes it for good', async () => {
    await app.click(`${ROWS}`, 'Chapter 1')
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'The ferry was late.', exact: true })
    await openDialog('button[aria-label="Delete Chapter 1"]', 'Delete “Chapter 1”?')
    await app.step('waitFor', { selector: '.v-overlay--active .v-card-text', text: 'The chapter moves to Recently deleted at the bottom of the chapter list, where it can be restored or deleted permanently.', exact: true })
    await answer('Delete')
    await waitTitles(['New Chapter', 'New Chapter'], 'the binned chapter gone from the list')
    expect(await storedChapters(file)).toEqual({ live: ['New Chapter', 'New Chapter'], binned: ['Chapter 1'] })
    await app.click('.qv-chapter-rail__bin-toggle', 'Recently deleted (1)')
    await app.step('waitFor', { selector: '[data-testid="rail-bin"]', text: 'Chapter 1' })
    await app.screenshot('desktop-rail-bin.png')
    await app.click('button[aria-label="Restore Chapter 1"]')
    await waitTitles(['New Chapter', 'New Chapter', 'Chapter 1'], 'the restored chapter at the end')
    expect(await storedChapters(file)).toEqual({ live: ['New Chapter', 'New Chapter', 'Chapter 1'], binned: [] })

    await openDialog('button[aria-label="Delete Chapter 1"]', 'Delete “Chapter 1”?')
    await answer('Delete')
    await waitTitles(['New Chapter', 'New Chapter'], 'binned again')
    await app.step('waitFor', { selector: '[data-testid="rail-bin"]', text: 'Chapter 1' })
    await openDialog('button[aria-label="Permanently delete Chapter 1"]', 'Permanently delete “Chapter 1”?')
    await app.step('waitFor', { selector: '.v-overlay--active .v-card-text', text: 'This removes the chapter from the bin along with all of its history and comments. There is no undo.', exact: true })
    await answer('Delete forever')
    await app.step('waitFor', { selector: '.qv-chapter-rail__bin-toggle', gone: true })
    expect(await storedChapters(file)).toEqual({ live: ['New Chapter', 'New Chapter'], binned: [] })
  })

  it('after closing and starting again the rail and the story file show the same chapters', async () => {
    expect(await app.close()).toBe(0)
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'The tide turned.', exact: true, timeout_ms: 30_000 })
    expect(await titles()).toEqual(['New Chapter', 'New Chapter'])
    expect((await app.step<{ count: number }>('query', { selector: '.qv-chapter-rail__bin-toggle' })).count).toBe(0)
    expect((await activeBlocks(file)).map((b) => b.text)).toEqual(['The tide turned.', 'She counted the lamps.', 'Nobody came.'])
    await app.screenshot('desktop-rail-restarted.png')
    expect(await app.close()).toBe(0)
  })
})
