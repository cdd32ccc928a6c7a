// A story opened in the desktop window is in place the moment its text shows: the editor
// screen fills the window from its top left corner (the frame's bar and drawer do not slide
// away under it), the page is not scrolled, and the first paragraph is in view, whether the
// story is opened straight after the start or from My Stories with the drawer open. A real
// click on the first paragraph then types there.
// Screenshots: desktop-open-start.png, desktop-open-library.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { seedDeviceStory } from '../support/seed'

type Rect = { x: number; y: number; width: number; height: number }

describe.skipIf(desktopUnavailable() || !e2eExecutable())('a story opening in the desktop window', () => {
  let app: DesktopApp
  const ids: Record<string, string> = {}
  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    for (const from of ['start', 'library']) ids[from] = (await seedDeviceStory(app.appData, `Opened from ${from}`, ['The first line.', 'The second line.'])).id
    await app.start()
    await app.waitHandedOver()
  })
  afterAll(() => app?.dispose())

  const rectOf = async (selector: string) => (await app.step<{ items: Array<{ rect: Rect }> }>('query', { selector })).items[0]?.rect

  it.each([
    ['straight after the start', 'start'],
    ['from My Stories, with the drawer open', 'library'],
  ])('opened %s: in place when its text shows, and a click types into its first paragraph', async (_name, from) => {
    if (from === 'library') {
      await app.step('navigate', { hash: '#/stories' })
      await app.step('waitFor', { selector: 'main a', text: `Opened from ${from}`, timeout_ms: 20_000 })
      expect((await app.step<{ count: number }>('query', { selector: '.v-navigation-drawer' })).count).toBe(1)
    }
    await app.step('navigate', { hash: `#/stories/${ids[from]}` })
    await app.step('waitFor', { selector: '.qv-prosemirror > :first-child', text: 'The first line.', exact: true, timeout_ms: 20_000 })
    const screen = (await rectOf('.qv-editor-screen'))!
    const first = (await rectOf('.qv-prosemirror > :first-child'))!
    const page = (await rectOf('html'))!
    expect({ x: screen.x, y: screen.y }).toEqual({ x: 0, y: 0 })
    expect({ x: page.x, y: page.y }).toEqual({ x: 0, y: 0 })
    const view = await app.step<{ count: number; items: Array<{ rect: Rect }> }>('query', { selector: 'body' })
    expect(first.y).toBeGreaterThan(0)
    expect(first.y + first.height).toBeLessThan(Math.max(view.items[0].rect.height, 600))
    expect(first.x).toBeGreaterThan(0)
    // The start's welcome layer covers the window for a moment; the picture is of the editor.
    await app.welcomeGone()
    await app.screenshot(`desktop-open-${from}.png`)
    await app.click('.qv-prosemirror > :first-child')
    await app.key('End')
    await app.type(' Typed.')
    await app.step('waitFor', { selector: '.qv-prosemirror > :first-child', text: 'The first line. Typed.', exact: true, timeout_ms: 20_000 })
  })
})
