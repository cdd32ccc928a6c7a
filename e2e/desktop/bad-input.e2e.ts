// Bad input in the desktop application: story files in the data folder that fail their
// checks are error rows in My Stories beside the good story; a chapter whose story file is
// held locked by another program says "Save failed", keeps the text, and saves once the
// file is free again; while it is locked, another chapter or My Stories does not open: the
// chapter stays open with its text and says why, and once the file is free the switch saves it;
// a close of the window then keeps it open with the text, and once free the close saves it.
// Screenshots: desktop-kept-open.png, desktop-kept-open-leave.png, desktop-kept-open-close.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile as execFileCb } from 'node:child_process'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { alteredFile, seedDeviceStory, storyFile } from '../support/seed'
import { activeBlocks, holdLocked } from '../support/story-file'

const execFile = promisify(execFileCb)
const KEPT_OPEN_SWITCH = 'This chapter could not be saved, so it stays open. Your text is kept.'
const KEPT_OPEN_LEAVE = 'This chapter could not be saved, so the story stays open. Your text is kept.'
const KEPT_OPEN_CLOSE = 'This chapter could not be saved, so the window stays open. Your text is kept. Close it again to close without saving.'
const TITLES = '[data-testid="rail-chapters"] .qv-chapter-rail__row .v-list-item-title'

describe.skipIf(desktopUnavailable())('bad input in the desktop application', () => {
  let app: DesktopApp
  let goodId = ''
  let keptId = ''
  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const good = await seedDeviceStory(app.appData, 'Good Story', ['It opens.'])
    goodId = good.id
    keptId = (await seedDeviceStory(app.appData, 'Kept Open', ['The ferry was late.'])).id
    const vorls = join(app.appData, 'vorls')
    const { bytes } = await storyFile('Newer', ['From the future.'])
    writeFileSync(join(vorls, 'a1111111-1111-4111-8111-111111111111.vorl'), 'this is no story file at all, just text')
    writeFileSync(join(vorls, 'b2222222-2222-4222-8222-222222222222.vorl'), await alteredFile(null, 'CREATE TABLE notes (x TEXT)'))
    writeFileSync(join(vorls, 'c3333333-3333-4333-8333-333333333333.vorl'), await alteredFile(bytes, "UPDATE meta SET value = '2' WHERE key = 'format_version'"))
    await app.start()
    await app.waitHandedOver()
  })
  afterAll(() => app?.dispose())

  it('story files that fail their checks are error rows; the good story is listed', async () => {
    await app.step('navigate', { hash: '#/stories' })
    await app.step('waitFor', { selector: 'main a', text: 'Good Story', timeout_ms: 20_000 })
    const rows = await DesktopApp.eventually(async () => {
      const q = await app.step<{ count: number; items: Array<{ text: string }> }>('query', { selector: '[data-testid="story-error-row"]', all: true })
      return q.count === 3 ? q.items.map((i) => i.text).join('\n') : undefined
    }, 'three error rows')
    expect(rows).toContain('Not a .vorl file (no meta table)')
    expect(rows).toContain('This .vorl file is version 2, newer than this app supports (1)')
  })

  it('a story file held locked by another program: "Save failed", the text stays, and it saves once free', async () => {
    await app.step('navigate', { hash: `#/stories/${goodId}` })
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'It opens.', exact: true, timeout_ms: 20_000 })
    const file = join(app.appData, 'vorls', `${goodId}.vorl`)
    const lock = await holdLocked(file)
    try {
      // The caret placed by the page: a click right after the story opens can land while the
      // screen is still moving, which is not what this test is about.
      await app.step('focusEnd', { selector: '.qv-prosemirror > :last-child' })
      await app.type(' Held.')
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Save failed', timeout_ms: 30_000 })
      const text = await app.step<{ items: Array<{ text: string; editable: boolean }> }>('query', { selector: '.qv-prosemirror' })
      expect(text.items[0]).toMatchObject({ text: 'It opens. Held.', editable: true })
    } finally {
      await lock.release()
    }
    await app.type(' Free.')
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 30_000 })
    const blocks = await activeBlocks(file)
    expect(blocks.map((b) => b.text)).toEqual(['It opens. Held. Free.'])
  })

  it('a chapter switch or leaving the story while its file is locked: the chapter stays open with its text and says why; once free the switch saves it', async () => {
    const file = join(app.appData, 'vorls', `${keptId}.vorl`)
    const shows = (text: string) => app.step('waitFor', { selector: '.qv-prosemirror', text, exact: true, timeout_ms: 20_000 })
    const active = (title: string) => app.step('waitFor', { selector: '[data-testid="rail-chapters"] .v-list-item--active', text: title, timeout_ms: 20_000 })
    await app.step('navigate', { hash: `#/stories/${keptId}` })
    await shows('The ferry was late.')
    // A second chapter to switch to.
    await app.click('button[aria-label="Add chapter"]')
    await active('New Chapter')
    await app.click(TITLES, 'Chapter 1')
    await shows('The ferry was late.')
    const lock = await holdLocked(file)
    try {
      await app.step('focusEnd', { selector: '.qv-prosemirror > :last-child' })
      await app.type(' Held.')
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Save failed', timeout_ms: 30_000 })
      await app.click(TITLES, 'New Chapter')
      await app.step('waitFor', { selector: '[data-testid="kept-open"]', text: KEPT_OPEN_SWITCH, timeout_ms: 30_000 })
      await app.screenshot('desktop-kept-open.png')
      const text = await app.step<{ items: Array<{ text: string; editable: boolean }> }>('query', { selector: '.qv-prosemirror' })
      expect(text.items[0]).toMatchObject({ text: 'The ferry was late. Held.', editable: true })
      await active('Chapter 1')
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Save failed' })

      await app.step('navigate', { hash: '#/stories' })
      await app.step('waitFor', { selector: '[data-testid="kept-open"]', text: KEPT_OPEN_LEAVE, timeout_ms: 30_000 })
      await app.screenshot('desktop-kept-open-leave.png')
      const at = await app.step<{ hash: string }>('location', {})
      expect(at.hash).toBe(`#/stories/${keptId}`)
      await shows('The ferry was late. Held.')
    } finally {
      await lock.release()
    }
    await app.click(TITLES, 'New Chapter')
    await active('New Chapter')
    await app.step('waitFor', { selector: '[data-testid="kept-open"]', gone: true, timeout_ms: 20_000 })
    const { stdout } = await execFile('sqlite3', [`file:${file}?mode=ro`, 'PRAGMA integrity_check'])
    expect(stdout.trim()).toBe('ok')
    expect((await activeBlocks(file)).map((b) => [b.chapterTitle, b.text])).toEqual([['Chapter 1', 'The ferry was late. Held.']])
    await app.click(TITLES, 'Chapter 1')
    await shows('The ferry was late. Held.')
  })

  // Last: the app is closed.
  it('closing the window after "Save failed": kept open with the text while the file is locked; once free the close saves the text first', async () => {
    await app.step('navigate', { hash: `#/stories/${goodId}` })
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'It opens. Held. Free.', exact: true, timeout_ms: 20_000 })
    const file = join(app.appData, 'vorls', `${goodId}.vorl`)
    const lock = await holdLocked(file)
    try {
      await app.step('focusEnd', { selector: '.qv-prosemirror > :last-child' })
      await app.type(' Closed.')
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Save failed', timeout_ms: 30_000 })
      await app.requestClose()
      await app.step('waitFor', { selector: '[data-testid="kept-open"]', text: KEPT_OPEN_CLOSE, timeout_ms: 30_000 })
      await app.screenshot('desktop-kept-open-close.png')
      const text = await app.step<{ items: Array<{ text: string; editable: boolean }> }>('query', { selector: '.qv-prosemirror' })
      expect(text.items[0]).toMatchObject({ text: 'It opens. Held. Free. Closed.', editable: true })
      // The host has the page's answer once a step after it is answered; the window stays.
      await app.step('location', {})
      expect((await app.window('main'))?.mapped).toBe(true)
    } finally {
      await lock.release()
    }
    expect(await app.close()).toBe(0)
    const { stdout } = await execFile('sqlite3', [`file:${file}?mode=ro`, 'PRAGMA integrity_check'])
    expect(stdout.trim()).toBe('ok')
    expect((await activeBlocks(file)).map((b) => b.text)).toEqual(['It opens. Held. Free. Closed.'])
  })
})
