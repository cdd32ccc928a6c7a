// A long paragraph in the desktop window is laid out with tab stops of no width (WebKit's fast
// path for kept spaces), its short neighbours as before, and editing it keeps every space as
// typed: real keys with runs of spaces and spaces at its end, a deletion, a selection typed
// over, an accent composed through the input method and a paste all reach the story file
// exactly, in the long paragraph as in a short one.
// Screenshot: desktop-long-block.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { seedDeviceStory } from '../support/seed'
import { activeBlocks } from '../support/story-file'

// Over the editor's limit for long blocks (20,000 positions), and a tab-free one.
// No full stop at the ends: the typed letters would be capitalised after one.
const LONG = 'word '.repeat(4_400) + 'long end'
const FIRST = 'The ferry was late'
const LAST = 'The last line.'
const EDITOR = '.qv-prosemirror'
const SAVED = { selector: '[data-testid="save-indicator"]', text: 'Saved', exact: true, timeout_ms: 60_000 }

describe.skipIf(desktopUnavailable() || !e2eExecutable())('a long paragraph in the desktop window', () => {
  let app: DesktopApp
  let file = ''
  let id = ''
  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    id = (await seedDeviceStory(app.appData, 'Long paragraph', [FIRST, LONG, LAST])).id
    file = join(app.appData, 'vorls', `${id}.vorl`)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(60_000)
    await app.step('navigate', { hash: `#/stories/${id}` })
    await app.step('waitFor', { selector: `${EDITOR}[contenteditable="true"] > :last-child`, text: LAST, exact: true, timeout_ms: 60_000 })
  })
  afterAll(() => app?.dispose())

  it('only the long paragraph gets tab stops of no width; every block keeps its spaces', async () => {
    await app.screenshot('desktop-long-block.png')
    const [editor] = await app.step<Record<string, string>[]>('styles', { selector: EDITOR, props: ['tab-size'] })
    expect(editor['tab-size']).not.toBe('0')
    const styles = await app.step<Record<string, string>[]>('styles', { selector: `${EDITOR} > *`, props: ['tab-size', 'white-space'] })
    expect(styles.map((s) => s['tab-size'])).toEqual([editor['tab-size'], '0', editor['tab-size']])
    expect(styles.map((s) => s['white-space'])).toEqual(['break-spaces', 'break-spaces', 'break-spaces'])
  })

  // The same editing at the end of a short block and of the long one.
  it.each([
    ['the short first paragraph', 1, FIRST],
    ['the long paragraph', 2, LONG],
  ])('in %s, typed spaces, a deletion, a selection typed over, a composed accent and a paste reach the file as typed', async (_name, child, before) => {
    const block = `${EDITOR} > :nth-child(${child})`
    // Keys wait in the page's queue while a driver step runs at once: each step waits for the
    // keys before it to show (the driver reads the text trimmed).
    const shows = (text: string) => app.step('waitFor', { selector: block, text: text.trim(), exact: true, raw_text: true, timeout_ms: 120_000 })
    await app.step('focusEnd', { selector: block })
    await app.type(' a  b   c')
    await app.key('BackSpace')
    await app.type('d  ')
    // The two spaces at the end selected and typed over.
    await app.key('shift+Left', 'shift+Left')
    await app.type(' e')
    // An accent composed through the input method (a compose sequence), then two spaces.
    await app.step('eventCount', { types: ['compositionstart', 'compositionend'] })
    await app.key('Multi_key', 'apostrophe', 'e')
    await app.type('  ')
    await shows(`${before} a  b   d eé  `)
    const composed = await app.step<Record<string, number>>('eventCount', { stop: true })
    expect(composed.compositionstart).toBeGreaterThan(0)
    expect(composed.compositionend).toBeGreaterThan(0)
    await app.step('paste', { text: '  f  g  ' })
    const want = `${before} a  b   d eé    f  g  `
    await shows(want)
    // "Saved" may still show from the save before: the file itself is watched until it holds
    // the edit, and compared whole once the indicator says it is saved.
    await DesktopApp.eventually(async () => (await activeBlocks(file))[child - 1]?.text.length === want.length, 'the edit saved', 60_000).catch(() => undefined)
    await app.step('waitFor', SAVED)
    const stored = await activeBlocks(file)
    expect(stored[child - 1].text).toBe(want)
    expect(stored).toHaveLength(3)
  })

  it('the stored text comes back as typed after a reload, the long paragraph still laid out so', async () => {
    await app.reload()
    await app.step('waitFor', { selector: `${EDITOR}[contenteditable="true"] > :last-child`, text: LAST, exact: true, timeout_ms: 60_000 })
    const texts = await app.step<{ items: { text: string }[] }>('query', { selector: `${EDITOR} > *`, all: true, raw_text: true })
    const stored = await activeBlocks(file)
    expect(stored.map((b) => b.text)).toEqual([`${FIRST} a  b   d eé    f  g  `, `${LONG} a  b   d eé    f  g  `, LAST])
    // The driver trims what it reads: compare the stored text, trimmed, with the shown text.
    expect(texts.items.map((t) => t.text)).toEqual(stored.map((b) => b.text.trim()))
    const styles = await app.step<Record<string, string>[]>('styles', { selector: `${EDITOR} > *`, props: ['tab-size'] })
    expect(styles.map((s) => s['tab-size'] === '0')).toEqual([false, true, false])
  })
})
