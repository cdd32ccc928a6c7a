// Closing the real desktop window right after typing keeps every word, and a dead web
// process gives the page back. Each round types a sentence into the chapter and closes
// "main" while the change still waits in the editor (the story file does not hold it yet):
// by the window manager's close, by Alt+F4, and by two close requests in a row. After each
// close the story file passes its integrity check and holds every sentence typed so far,
// and the restarted app shows them. Then the page's web process is killed (kill -9): the
// window loads the app again on the story's route and says the last seconds may be lost;
// what was saved is there.
// Screenshot: desktop-recovered.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile as execFileCb } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { prose, storyFile } from '../support/seed'
import { activeBlocks } from '../support/story-file'

const execFile = promisify(execFileCb)
const SEEDED = 2

async function integrity(file: string): Promise<string> {
  const { stdout } = await execFile('sqlite3', ['-cmd', '.timeout 5000', `file:${file}?mode=ro`, 'PRAGMA integrity_check'])
  return stdout.trim()
}

async function storedTexts(file: string): Promise<string[]> {
  return (await activeBlocks(file)).map((b) => b.text)
}

type Close = (app: DesktopApp) => Promise<number | null>

const ROUNDS: Array<{ name: string; sentence: string; close: Close }> = [
  {
    name: "the window manager's close",
    sentence: 'The first lantern swung over the quay.',
    close: (app) => app.close(),
  },
  {
    name: 'Alt+F4',
    sentence: 'A second boat came in without lights.',
    close: async (app) => {
      await app.key('alt+F4')
      return app.waitExit()
    },
  },
  {
    name: 'two close requests in a row',
    sentence: 'Nobody on the third pier said a word.',
    close: async (app) => {
      const main = await app.window('main')
      const id = `0x${Number(main!.id).toString(16)}`
      await app.x('wmctrl', ['-i', '-c', id])
      await app.x('wmctrl', ['-i', '-c', id])
      return app.waitExit()
    },
  },
]

describe.skipIf(desktopUnavailable() || !e2eExecutable())('closing and crashing the desktop window keeps the words', () => {
  let app: DesktopApp
  let file = ''
  let storyId = ''
  const typed: string[] = []

  /** Starts the app (when it does not run) and waits for the chapter with `paragraphs` paragraphs. */
  async function openChapter(paragraphs: number): Promise<void> {
    if (app.pid === null) await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${paragraphs})`, timeout_ms: 30_000 })
  }

  /** Types `sentence` as a new last paragraph with real key presses; answers once the editor shows it. */
  async function typeParagraph(sentence: string): Promise<void> {
    await app.step('focusEnd', { selector: '.qv-prosemirror > :last-child' })
    await app.key('End', 'Return')
    await app.type(sentence)
    await app.step('waitFor', { selector: '.qv-prosemirror > :last-child', text: sentence, exact: true })
  }

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const seeded = await storyFile('Harbour', prose(SEEDED, 6))
    storyId = seeded.id
    typed.push(...prose(SEEDED, 6))
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    writeFileSync(file, seeded.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    expect(await app.close()).toBe(0)
  })
  afterAll(() => app?.dispose())

  for (const [index, round] of ROUNDS.entries()) {
    it(`round ${index + 1}: typed, then closed at once by ${round.name}; every word is in the story file`, async () => {
      await openChapter(typed.length)
      if (!typed.includes(round.sentence)) {
        await typeParagraph(round.sentence)
        typed.push(round.sentence)
        // Still waiting in the editor: the close below comes before the save would.
        expect(await storedTexts(file)).not.toContain(round.sentence)
      }
      expect(await round.close(app)).toBe(0)

      expect(await integrity(file)).toBe('ok')
      expect(await storedTexts(file)).toEqual(typed)
      await openChapter(typed.length)
      for (const [n, text] of typed.entries()) {
        await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${n + 1})`, text, exact: true })
      }
    })
  }

  it('a killed web process: the app comes back on the story, says the last seconds may be lost, and the saved text is there', async () => {
    await openChapter(typed.length)
    const saved = 'The harbour master kept his own count.'
    await typeParagraph(saved)
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 20_000 })
    typed.push(saved)
    expect(await storedTexts(file)).toEqual(typed)

    const host = app.pid
    const pages = await app.webProcesses()
    expect(pages.length).toBeGreaterThan(0)
    const reloaded = app.waitLoad(undefined, 30_000)
    for (const pid of pages) process.kill(pid, 'SIGKILL')
    await reloaded
    await new Promise((r) => setTimeout(r, 500)) // the dead page's last poll lapses
    expect(app.pid).toBe(host) // the same host process, never restarted

    const at = await app.step<{ href: string; hash: string }>('location')
    expect(at.hash).toBe(`#/stories/${storyId}`)
    expect(at.href).not.toContain('recovered') // taken off: a reload does not say it again
    await app.step('waitFor', { selector: '[data-testid="recovered-notice"]', text: 'may not have been saved', timeout_ms: 20_000 })
    for (const [n, text] of typed.entries()) {
      await app.step('waitFor', { selector: `.qv-prosemirror > :nth-child(${n + 1})`, text, exact: true, timeout_ms: 20_000 })
    }
    await app.screenshot('desktop-recovered.png')

    // The recovered page is a working editor: what is typed now is saved by the close.
    const after = 'Later the rain came back.'
    await typeParagraph(after)
    typed.push(after)
    expect(await app.close()).toBe(0)
    expect(await integrity(file)).toBe('ok')
    expect(await storedTexts(file)).toEqual(typed)
  })
})
