// The road in the real desktop window: the splash hands over when the interface mounts, a
// guest goes from the landing page to My Stories, creates a story and types into it (real
// key presses), sees "Saved"; the story file in the data folder holds the revision; after
// closing and starting the application again the text is back.
// Screenshots: desktop-landing.png, desktop-my-stories.png, desktop-editor.png,
// desktop-spelling.png (the spell checker's marks).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { join } from 'node:path'
import { desktopUnavailable, launchApp, type DesktopApp } from '../support/desktop'
import { activeBlocks } from '../support/story-file'

const TYPED = 'it was late. the rain had stopped.'
const CORRECTED = 'It was late. The rain had stopped.'

describe.skipIf(desktopUnavailable())('the road in the desktop application', () => {
  let app: DesktopApp
  let storyId = ''
  beforeAll(async () => {
    app = await launchApp()
  })
  afterAll(() => app?.dispose())

  it('hands over on mount ("main" shown and focused, the splash gone) and shows the landing page to a guest', async () => {
    // Focused: the 20-second fallback shows "main" without focus.
    const main = await app.waitHandedOver()
    expect(main).toMatchObject({ width: 1280, height: 800 })
    expect((await app.window('splashscreen'))?.mapped ?? false).toBe(false)
    expect(await app.step('visibility')).toBe('visible')
    // The page's console is on the host's output in the test flavour.
    expect(app.log()).toContain('CONSOLE WARN Firebase is not configured (FIREBASE_* env vars missing); auth is disabled.')
    await app.welcomeGone(20_000)
    await app.step('waitFor', { selector: 'button', text: 'Start writing' })
    await app.screenshot('desktop-landing.png')
  })

  it('"Start writing", then "New Story" opens the editor', async () => {
    await app.click('button', 'Start writing')
    await app.step('waitFor', { selector: 'button', text: 'New Story' })
    await app.step('waitFor', { selector: 'main', text: "You haven't written anything yet. Start your first story!" })
    await app.screenshot('desktop-my-stories.png')
    // The interface face and the icon font are the served ones, not system fonts.
    expect(await app.step<string[]>('fonts')).toEqual(expect.arrayContaining(['Roboto 400', 'Roboto 500', 'Material Design Icons 400']))
    await app.click('button', 'New Story')
    await app.step('waitFor', { selector: '.qv-prosemirror', timeout_ms: 20_000 })
    const { hash } = await app.step<{ hash: string }>('location')
    storyId = /^#\/stories\/([0-9a-f-]{36})$/.exec(hash)?.[1] ?? ''
    expect(storyId).not.toBe('')
  })

  it('typed keys are autocorrected and saved', async () => {
    await app.click('.qv-prosemirror')
    await app.step('watch', { name: 'indicator', selector: '[data-testid="save-indicator"]' })
    await app.type(TYPED)
    await app.step('waitFor', { selector: '.qv-prosemirror', text: CORRECTED, exact: true })
    await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 20_000 })
    const seen = await app.step<Array<{ text: string | null }>>('watched', { name: 'indicator', stop: true })
    expect(seen.map((s) => s.text).filter((t) => t)).toContain('Saving…')
    await app.screenshot('desktop-editor.png')
  })

  it('the story file under the data folder holds the revision', async () => {
    const blocks = await activeBlocks(join(app.appData, 'vorls', `${storyId}.vorl`))
    expect(blocks.map((b) => [b.chapterTitle, b.text])).toEqual([['Chapter 1', CORRECTED]])
  })

  it('after closing and starting again, the text is back', async () => {
    expect(await app.close()).toBe(0)
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: 'button', text: 'Start writing', timeout_ms: 20_000 })
    await app.welcomeGone(20_000)
    await app.click('button', 'Start writing')
    await app.click('main a', 'Untitled Story')
    await app.step('waitFor', { selector: '.qv-prosemirror', text: CORRECTED, exact: true, timeout_ms: 20_000 })
    expect((await app.step<{ hash: string }>('location')).hash).toBe(`#/stories/${storyId}`)
    // For the eye: misspelt words get the spell checker's marks.
    await app.click('.qv-prosemirror')
    await app.key('ctrl+End')
    await app.type(' Teh wrold was quiett.')
    await app.step('waitFor', { selector: '.qv-prosemirror', text: 'quiett.' })
    await app.screenshot('desktop-spelling.png')
    expect(await app.close()).toBe(0)
  })
})
