// The desktop host killed (SIGKILL) while a paste of 3,000 lines is saved: its new blocks go
// in with statements of many rows each, in one transaction. The story file is watched, not
// timed: a round kills the host as soon as the file's rollback journal appears (inside the
// save's transaction) or right after the save has committed. After each restart the file
// passes PRAGMA integrity_check and holds the chapter as it was before the paste or with
// every pasted line in order, never a part of them.
// Rounds and outcomes are written to big-paste-kill.json in the artefacts folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { artifactsDir } from '../support/artifacts'
import { seedDeviceStory } from '../support/seed'
import { activeBlocks, integrityCheck, killAt } from '../support/story-file'

const LINES = 3_000
const LINE = 'Line # of the pasted manuscript.'
const EDITOR = '.qv-prosemirror'
const SEEDED = ['The ferry was late.', 'The tide turned.']

describe.skipIf(desktopUnavailable() || !e2eExecutable())('kill -9 while a paste of 3,000 lines is saved', { retry: 0 }, () => {
  let app: DesktopApp
  const rounds: Array<Record<string, unknown>> = []

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone()
  })
  afterAll(async () => {
    mkdirSync(artifactsDir(), { recursive: true })
    writeFileSync(join(artifactsDir(), 'big-paste-kill.json'), JSON.stringify(rounds, null, 2))
    await app?.dispose()
  })

  it.each([0, 1] as const)('killed at cut point %i: the file is whole, with no line of the paste or all of them', async (commit) => {
    // Each round's own words: the story of the round before may still show.
    const words = SEEDED[commit]
    const seeded = await seedDeviceStory(app.appData, `Pasted ${commit}`, [words])
    const file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    await app.step('navigate', { hash: `#/stories/${seeded.id}` })
    await app.step('waitFor', { selector: EDITOR, text: words, exact: true, timeout_ms: 30_000 })
    await app.step('focusEnd', { selector: `${EDITOR} > :last-child` })

    const kill = killAt(app, file, commit)
    // The paste is taken in behind its progress note; its save starts once it is all in.
    await app.step('paste', { lines: LINES, line: LINE })
    const at = await kill.within(60_000)

    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `${EDITOR} > :nth-child(1)`, timeout_ms: 30_000 })
    expect(await integrityCheck(file)).toBe('ok')
    const stored = (await activeBlocks(file)).map((b) => b.text)
    const pasted = Array.from({ length: LINES }, (_, i) => LINE.replace('#', String(i + 1)))
    const whole = [words + pasted[0], ...pasted.slice(1)]
    rounds.push({ cutPoint: commit, killedAt: at || 'not seen in 60 s', blocks: stored.length, first: stored[0], last: stored.at(-1) })
    expect(at, 'the save wrote to the story file').not.toBe('')
    if (stored.length === 1) expect(stored).toEqual([words])
    else expect(stored).toEqual(whole)
    if (at !== 'journal') expect(stored).toEqual(whole)
  })
})
