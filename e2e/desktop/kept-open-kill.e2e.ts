// The desktop host killed (SIGKILL) while a chapter that could not be saved (its story file
// locked by another program) is saved on the way to another chapter, once the file is free.
// The story file is watched, not timed: a round kills the host as soon as the file's
// rollback journal appears (inside the save's transaction) or right after the save has
// committed. After each restart the file passes PRAGMA integrity_check, the seeded words
// are all there, and once the save committed so are the words typed while it was locked.
// Rounds and outcomes are written to kept-open-kill.json in the artefacts folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { artifactsDir } from '../support/artifacts'
import { seedDeviceStory } from '../support/seed'
import { activeBlocks, holdLocked, integrityCheck, killAt } from '../support/story-file'

const SEEDED = ['The ferry was late.', 'The tide turned.']
const HELD = ' Held.'
const TITLES = '[data-testid="rail-chapters"] .qv-chapter-rail__row .v-list-item-title'
const EDITOR = '.qv-prosemirror'
const KEPT_OPEN_SWITCH = 'This chapter could not be saved, so it stays open. Your text is kept.'

describe.skipIf(desktopUnavailable() || !e2eExecutable())('kill -9 while a kept-open chapter is saved on the way to another', { retry: 0 }, () => {
  let app: DesktopApp
  const rounds: Array<Record<string, unknown>> = []
  const shows = (text: string) => app.step('waitFor', { selector: EDITOR, text, exact: true, timeout_ms: 30_000 })
  const active = (title: string) => app.step('waitFor', { selector: '[data-testid="rail-chapters"] .v-list-item--active', text: title, timeout_ms: 20_000 })

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    await app.start()
    await app.waitHandedOver()
    await app.welcomeGone()
  })
  afterAll(async () => {
    mkdirSync(artifactsDir(), { recursive: true })
    writeFileSync(join(artifactsDir(), 'kept-open-kill.json'), JSON.stringify(rounds, null, 2))
    await app?.dispose()
  })

  it.each([0, 1] as const)('killed at cut point %i: the file is whole, and the words typed while locked are in it once the save committed', async (commit) => {
    // Each round's own words: the story of the round before may still show.
    const words = SEEDED[commit]
    const seeded = await seedDeviceStory(app.appData, `Kept ${commit}`, [words])
    const file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    await app.step('navigate', { hash: `#/stories/${seeded.id}` })
    await shows(words)
    // Clicks in the page where the click is no cut point: a loaded machine's pointer click can miss.
    await app.step('click', { selector: 'button[aria-label="Add chapter"]' })
    await active('New Chapter')
    await app.step('click', { selector: TITLES, text: 'Chapter 1', exact: true })
    await shows(words)

    const lock = await holdLocked(file)
    try {
      await app.step('focusEnd', { selector: `${EDITOR} > :last-child` })
      await app.type(HELD)
      await app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Save failed', timeout_ms: 30_000 })
      await app.step('click', { selector: TITLES, text: 'New Chapter', exact: true })
      await app.step('waitFor', { selector: '[data-testid="kept-open"]', text: KEPT_OPEN_SWITCH, timeout_ms: 30_000 })
    } finally {
      await lock.release()
    }

    const kill = killAt(app, file, commit)
    // A click in the page: once the host is killed, no step may wait on into the next host.
    await app.step('click', { selector: TITLES, text: 'New Chapter', exact: true })
    const at = await kill.within(30_000)

    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `${EDITOR} > :nth-child(1)`, timeout_ms: 30_000 })
    expect(await integrityCheck(file)).toBe('ok')
    const stored = (await activeBlocks(file)).map((b) => [b.chapterTitle, b.text])
    rounds.push({ cutPoint: commit, killedAt: at || 'not seen in 30 s', stored })
    expect(at, 'the save wrote to the story file').not.toBe('')
    expect([[['Chapter 1', words]], [['Chapter 1', words + HELD]]]).toContainEqual(stored)
    if (at !== 'journal') expect(stored).toEqual([['Chapter 1', words + HELD]])
  })
})
