// The desktop host has WebKit paint the page on CPU threads: WebKit's GPU painting keeps a
// resource cache that, without a GPU, is the web process's own memory (bench/open/memory
// measures it). The web process runs with the host's choice unless the user set one, and
// the editor screen shows and takes typing either way.
// Screenshots: desktop-painting-cpu.png, desktop-painting-gpu.png.
import { afterEach, describe, expect, it } from 'vitest'
import { readFileSync } from 'node:fs'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { seedDeviceStory } from '../support/seed'

const KEY = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING'

/** The value of KEY in each of the host's web processes. */
async function paintingOf(app: DesktopApp): Promise<Array<string | null>> {
  const pids = await DesktopApp.eventually(async () => {
    const p = await app.webProcesses()
    return p.length > 0 ? p : undefined
  }, 'a web process', 30_000)
  return pids.map((pid) => {
    const vars = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
    const hit = vars.find((v) => v.startsWith(`${KEY}=`))
    return hit === undefined ? null : hit.slice(KEY.length + 1)
  })
}

const CASES: Array<{ name: string; given: string | undefined; expected: string; shot: string }> = [
  { name: "the host's choice when the user set none", given: undefined, expected: '1', shot: 'desktop-painting-cpu.png' },
  { name: 'the value the user set', given: '0', expected: '0', shot: 'desktop-painting-gpu.png' },
]

describe.skipIf(desktopUnavailable() || !e2eExecutable())('the web process paints as the host chose', () => {
  let app: DesktopApp | null = null
  const before = process.env[KEY]
  afterEach(async () => {
    if (before === undefined) delete process.env[KEY]
    else process.env[KEY] = before
    await app?.dispose()
    app = null
  })

  it.each(CASES)('$name', async ({ given, expected, shot }) => {
    if (given === undefined) delete process.env[KEY]
    else process.env[KEY] = given
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const story = await seedDeviceStory(app.appData, 'Painted story', ['The harbour lights came on one by one.'])
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone(60_000)
    expect(await paintingOf(app)).toEqual([expected])

    await app.step('navigate', { hash: `#/stories/${story.id}` })
    await app.step('waitFor', { selector: '.qv-prosemirror > p', text: 'one by one.', timeout_ms: 60_000 })
    await app.step('focusEnd', { selector: '.qv-prosemirror > p' })
    await app.type(' Then the ferry.')
    await app.step('waitFor', { selector: '.qv-prosemirror > p', text: 'one by one. Then the ferry.', timeout_ms: 30_000 })
    await app.screenshot(shot)
  })
})
