// The desktop application starts in its real window: the interface hands over from the
// splash window when it mounts (the 20-second fallback never shows "main" focused), and
// the page's console reaches the host's output in the test flavour.
import { afterEach, describe, expect, it } from 'vitest'
import { desktopUnavailable, launchApp, type DesktopApp } from '../support/desktop'

const skip = desktopUnavailable()
let app: DesktopApp | null = null
afterEach(async () => {
  await app?.dispose()
  app = null
})

describe.skipIf(skip)('desktop start-up', () => {
  it('hands over from the splash on mount: "main" shown and focused, the splash window gone', async () => {
    app = await launchApp()
    const main = await app.waitHandedOver()
    expect(main).toMatchObject({ width: 1280, height: 800 })
    const splash = await app.window('splashscreen')
    expect(splash?.mapped ?? false).toBe(false)
    expect(await app.step('visibility')).toBe('visible')
    await app.step('console', { text: 'e2e console line' })
    await expect.poll(() => app!.log()).toContain('CONSOLE INFO e2e console line')
    expect(await app.close()).toBe(0)
  })
})
