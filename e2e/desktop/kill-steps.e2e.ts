// The desktop host killed (SIGKILL) at each step of a chapter split, a bin, a restore, a
// reorder and a purge. The story file is watched, not timed: a round kills the host as
// soon as the file's rollback journal appears (inside the first transaction) or right
// after the k-th transaction of the operation has committed (the header's change counter
// moved and the journal is gone). After each restart the story opens, the file passes
// PRAGMA integrity_check and every paragraph typed is in the file, in the chapters before
// the operation or in those after it, never in neither.
// Rounds and outcomes are written to kill-steps.json in the artefacts folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, join } from 'node:path'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'
import { artifactsDir } from '../support/artifacts'
import { seedDeviceStory } from '../support/seed'
import { killAt, sqlite, storedText, type Kill } from '../support/story-file'

const SEEDED = ['The ferry was late.', 'She counted the lamps.', 'Nobody came.', 'The tide turned.', 'A bell rang twice.']
const ROWS = '[data-testid="rail-chapters"] .qv-chapter-rail__row'
const EDITOR = '.qv-prosemirror'

type Chapter = [title: string, binned: boolean, texts: string[]]

/** Every chapter, live ones in order then binned ones, with the texts of its active manifest. */
async function chaptersIn(file: string): Promise<Chapter[]> {
  const rows = await sqlite(
    file,
    `SELECT c.id AS id, c.title AS title, c.deleted_at IS NOT NULL AS binned, r.content AS content
       FROM chapters c
       LEFT JOIN manifest_blocks mb ON mb.manifest_id = c.active_manifest_id
       LEFT JOIN revisions r ON r.block_id = mb.block_id AND r.rev_no = mb.rev_no
      ORDER BY binned, c.position, c.deleted_at, mb.position`,
  )
  const out = new Map<string, Chapter>()
  for (const r of rows) {
    const id = String(r.id)
    if (!out.has(id)) out.set(id, [String(r.title), Number(r.binned) === 1, []])
    if (r.content !== null) out.get(id)![2].push(storedText(String(r.content)))
  }
  return [...out.values()]
}

// The watch itself, on a file that only has a header: where it kills, and what it says it
// killed after. The counter moves before the journal goes, so with the journal still there
// the last transaction counted has not committed.
describe('the watch on the story file', () => {
  const cases: Array<[cut: number, commits: number, journal: boolean, at: string]> = [
    [0, 0, true, 'journal'],
    [0, 1, true, 'journal'],
    [0, 1, false, 'commit 1'],
    [0, 2, false, 'commit 2'],
    [1, 1, true, ''],
    [1, 1, false, 'commit 1'],
    [1, 2, true, 'commit 1'],
    [1, 3, true, 'commit 2'],
    [2, 1, false, ''],
    [2, 2, true, ''],
  ]
  it.each(cases)('cut point %i, %i commits, journal %s: killed at "%s"', async (cut, commits, journal, at) => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-kill-watch-'))
    try {
      const file = join(dir, 'story.vorl')
      const header = Buffer.alloc(100)
      header.writeUInt32BE(41, 24)
      writeFileSync(file, header)
      let kills = 0
      const kill = killAt({ kill: () => void kills++ }, file, cut)
      // The transactions' traces appear between two of the watch's looks.
      header.writeUInt32BE(41 + commits, 24)
      writeFileSync(file, header)
      if (journal) writeFileSync(`${file}-journal`, '')
      for (let turn = 0; turn < 20 && !kill.at; turn++) await new Promise((r) => setImmediate(r))
      kill.stop()
      expect(await kill.fired).toBe(at)
      expect([kill.at, kills]).toEqual([at, at ? 1 : 0])
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })
})

describe.skipIf(desktopUnavailable() || !e2eExecutable())('kill -9 at every step of a chapter operation', { retry: 0 }, () => {
  let app: DesktopApp
  const rounds: Array<Record<string, unknown>> = []

  const titles = async () => (await app.step<{ items: Array<{ text: string }> }>('query', { selector: `${ROWS} .v-list-item-title`, all: true })).items.map((i) => i.text)
  const waitTitles = (want: string[], what: string) =>
    DesktopApp.eventually(async () => JSON.stringify(await titles()) === JSON.stringify(want), `${what}: ${JSON.stringify(want)}`, 20_000)
  const waitSaved = () => app.step('waitFor', { selector: '[data-testid="save-indicator"]', text: 'Saved', timeout_ms: 20_000 })

  /** The story file as it is, into the artefacts folder: what a failed round left. */
  async function copyAside(file: string, name: string): Promise<void> {
    mkdirSync(artifactsDir(), { recursive: true })
    for (const suffix of ['', '-journal']) if (existsSync(file + suffix)) copyFileSync(file + suffix, join(artifactsDir(), name + suffix))
  }

  /** Opens a story seeded now, typed into once (and saved); later starts open it too. */
  async function openFresh(title: string): Promise<{ file: string; typed: string[] }> {
    // A round that failed between its kill and the restart leaves no host: this one starts it.
    if (app.pid === null) {
      await app.start()
      await app.waitHandedOver()
    }
    const seeded = await seedDeviceStory(app.appData, title, SEEDED)
    const file = join(app.appData, 'vorls', `${seeded.id}.vorl`)
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${seeded.id}` })
    await app.step('navigate', { hash: `#/stories/${seeded.id}` })
    // The story before it may still show: this one has exactly the seeded paragraphs.
    const count = async (selector: string) => (await app.step<{ count: number }>('query', { selector })).count
    await DesktopApp.eventually(
      async () =>
        (await app.step<{ href: string }>('location')).href.includes(seeded.id) &&
        (await count(`${EDITOR} > *`)) === SEEDED.length &&
        (await count(`${EDITOR} > :nth-child(1)`)) === 1,
      `the editor of ${title}`,
      30_000,
    )
    const line = `Typed into ${title}.`
    const last = `${EDITOR} > :nth-child(${SEEDED.length})`
    // A real click first: the keys go to the window that has the input focus. The editor
    // may still be re-created just after it shows, taking the caret: then once more.
    for (let attempt = 1; ; attempt++) {
      await app.click(last)
      await app.step('focusEnd', { selector: last })
      await app.key('Return')
      await app.type(line)
      const typed = await app
        .step('waitFor', { selector: `${EDITOR} > :nth-child(${SEEDED.length + 1})`, text: line, exact: true, timeout_ms: 5_000 })
        .then(() => true, () => false)
      if (typed) break
      const paragraphs = (await app.step<{ count: number }>('query', { selector: `${EDITOR} > *` })).count
      if (attempt === 2 || paragraphs !== SEEDED.length) throw new Error(`typing into ${title} did not reach the editor`)
    }
    await waitSaved()
    // "Saved" may still be the label of a save made before the last keys (a pause of the
    // save's debounce length while typing): the file itself must hold the line, or its
    // save commits inside the operation's watched window and is taken for the operation's.
    const lines = [...SEEDED, line]
    await DesktopApp.eventually(
      async () => JSON.stringify(await chaptersIn(file)) === JSON.stringify([['Chapter 1', false, lines]]),
      `the typed line of ${title} in the story file`,
      20_000,
    )
    return { file, typed: lines }
  }

  /** Starts the host again and waits until the story shows; answers what the file holds. */
  async function restarted(file: string): Promise<Chapter[]> {
    await app.start()
    await app.waitHandedOver()
    await app.step('waitFor', { selector: `${EDITOR} > :nth-child(1)`, timeout_ms: 30_000 })
    const integrity = await sqlite(file, 'PRAGMA integrity_check')
    if (integrity.length !== 1 || integrity[0].integrity_check !== 'ok') await copyAside(file, `kill-steps-${basename(file)}-damaged`)
    expect(integrity).toEqual([{ integrity_check: 'ok' }])
    const chapters = await chaptersIn(file)
    expect(await titles()).toEqual(chapters.filter(([, binned]) => !binned).map(([t]) => t))
    return chapters
  }

  /** Opens a dialog titled `title`; answers its buttons' selector once `label` is there. */
  async function dialogButton(opener: string, title: string, label: string): Promise<string> {
    await press(opener)
    await app.step('waitFor', { selector: '.v-overlay--active .v-card', text: title, timeout_ms: 20_000 })
    await app.step('waitFor', { selector: '.v-overlay--active .v-card-actions button', text: label, exact: true })
    return '.v-overlay--active .v-card-actions button'
  }

  /**
   * A click in the page on the element: on this loaded machine a pointer click on a row's
   * buttons or during a dialog's transition can miss, and a missed click is no cut point.
   */
  const press = (selector: string, label?: string) =>
    app.step('click', label === undefined ? { selector } : { selector, text: label, exact: true }).then(() => undefined)

  /** The kill, or a clear failure when the operation never wrote to the file. */
  async function killed(kill: Kill, what: string): Promise<string> {
    const late = new Promise<'late'>((r) => setTimeout(() => r('late'), 30_000))
    const first = await Promise.race([kill.fired, late])
    if (first !== 'late') return first
    kill.stop()
    const shown = await titles().catch((e) => String(e).slice(0, 80))
    console.log(`kill-steps: ${what} saw nothing; pid ${app.pid}; rail ${JSON.stringify(shown)}; ${kill.seen()}`)
    await app.screenshot(`kill-steps-${what.replace(/\W+/g, '-')}.png`).catch(() => undefined)
    throw new Error(`${what}: the story file saw no transaction within 30 s (${kill.seen()})`)
  }

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    if (process.env.QV_E2E_KEEP) console.log(`kill-steps: app folder ${app.root}`)
    await app.start()
    await app.waitHandedOver()
  })
  afterAll(async () => {
    mkdirSync(artifactsDir(), { recursive: true })
    writeFileSync(join(artifactsDir(), 'kill-steps.json'), JSON.stringify(rounds, null, 2))
    await app?.dispose()
  })

  // 0: inside the first transaction; 1..3: after that many commits (a split that needs
  // fewer is killed once it has finished).
  it.each([0, 1, 2, 3])('a split killed at cut point %i leaves the chapter whole or both parts whole', async (commit) => {
    const { file, typed } = await openFresh(`Split ${commit}`)
    await app.step('focusEnd', { selector: `${EDITOR} > :nth-child(3)` })
    const kill = killAt(app, file, commit)
    await app.key('ctrl+Return')
    // Asks the page nothing more once the host is killed: a step still waiting would be run
    // by the next host's page and hold its driver (a wait for "Saved" takes 20 s).
    const finished = (async () => {
      const until = Date.now() + 20_000
      const want = JSON.stringify(['Chapter 1', 'New Chapter'])
      while (!kill.at && Date.now() < until && JSON.stringify(await titles()) !== want) await new Promise((r) => setTimeout(r, 50))
      if (kill.at || Date.now() >= until) throw new Error('no split seen')
      await waitSaved()
    })().then(() => 'finished', () => 'killed')
    const first = await Promise.race([kill.fired, finished])
    kill.stop()
    if (!kill.at) {
      // Not killed by the watch: after the split finished, or with neither a split nor a write.
      app.kill()
      if (first !== 'finished') {
        await copyAside(file, `kill-steps-split-${commit}-unsplit.vorl`)
        throw new Error(`split ${commit}: no split shown within 20 s and the story file saw no transaction (${kill.seen()})`)
      }
    }
    const chapters = await restarted(file)
    rounds.push({ operation: 'split', cutPoint: commit, killedAt: kill.at || 'after it finished', seen: kill.seen(), chapters })
    const whole: Chapter[] = [['Chapter 1', false, typed]]
    const parts: Chapter[] = [['Chapter 1', false, typed.slice(0, 3)], ['New Chapter', false, typed.slice(3)]]
    const same = (a: Chapter[]) => JSON.stringify(a) === JSON.stringify(chapters)
    if (!(same(parts) || (kill.at === 'journal' && same(whole)))) await copyAside(file, `kill-steps-split-${commit}.vorl`)
    expect([whole, parts], `killed at ${kill.at} (${kill.seen()}): ${JSON.stringify(chapters)}`).toContainEqual(chapters)
    if (kill.at !== 'journal') expect(chapters, `killed at ${kill.at} (${kill.seen()})`).toEqual(parts)
  })

  describe('bin, restore, reorder and purge', () => {
    let file = ''
    let typed: string[] = []
    const rest = () => typed.slice(3)
    const head = () => typed.slice(0, 3)

    beforeAll(async () => {
      ;({ file, typed } = await openFresh('Chapters'))
      await app.step('focusEnd', { selector: `${EDITOR} > :nth-child(3)` })
      await app.key('ctrl+Return')
      await waitTitles(['Chapter 1', 'New Chapter'], 'the split')
      await waitSaved()
    })

    interface Operation {
      name: string
      before: () => Chapter[]
      after: () => Chapter[]
      /** Once, before the rounds. */
      setup?: () => Promise<void>
      /** Brings the operation's last click within reach; answers the click to make. */
      ready: () => Promise<() => Promise<void>>
    }
    const operations: Operation[] = [
      {
        name: 'bin',
        before: () => [['Chapter 1', false, head()], ['New Chapter', false, rest()]],
        after: () => [['Chapter 1', false, head()], ['New Chapter', true, rest()]],
        ready: async () => {
          const button = await dialogButton('button[aria-label="Delete New Chapter"]', 'Delete “New Chapter”?', 'Delete')
          return () => press(button, 'Delete')
        },
      },
      {
        name: 'restore',
        before: () => [['Chapter 1', false, head()], ['New Chapter', true, rest()]],
        after: () => [['Chapter 1', false, head()], ['New Chapter', false, rest()]],
        ready: async () => {
          await press('.qv-chapter-rail__bin-toggle')
          await app.step('waitFor', { selector: 'button[aria-label="Restore New Chapter"]' })
          return () => press('button[aria-label="Restore New Chapter"]')
        },
      },
      {
        name: 'reorder',
        before: () => [['Chapter 1', false, head()], ['New Chapter', false, rest()]],
        after: () => [['New Chapter', false, rest()], ['Chapter 1', false, head()]],
        ready: async () => async () => void (await app.step('click', { selector: `${ROWS} button[aria-label="Move chapter up"]`, index: 1 })),
      },
      {
        name: 'purge',
        before: () => [['New Chapter', false, rest()], ['Chapter 1', true, head()]],
        after: () => [['New Chapter', false, rest()]],
        setup: async () => {
          const bin = await dialogButton('button[aria-label="Delete Chapter 1"]', 'Delete “Chapter 1”?', 'Delete')
          await press(bin, 'Delete')
          await waitTitles(['New Chapter'], 'Chapter 1 binned')
          // Closed, and its leave transition over: a fading scrim would take the next click.
          await app.step('waitFor', { selector: '.v-overlay .v-card-actions', gone: true, timeout_ms: 20_000 })
        },
        ready: async () => {
          await press('.qv-chapter-rail__bin-toggle')
          const button = await dialogButton('button[aria-label="Permanently delete Chapter 1"]', 'Permanently delete “Chapter 1”?', 'Delete forever')
          return () => press(button, 'Delete forever')
        },
      },
    ]

    it.each(operations.map((o) => [o.name, o] as const))('%s killed inside its transaction and right after it', async (_name, operation) => {
      await operation.setup?.()
      for (const commit of [0, 1]) {
        const now = await chaptersIn(file)
        if (JSON.stringify(now) === JSON.stringify(operation.after())) {
          rounds.push({ operation: operation.name, cutPoint: commit, skipped: 'already done by the round before' })
          continue
        }
        expect(now).toEqual(operation.before())
        const click = await operation.ready()
        const kill = killAt(app, file, commit)
        await click()
        await killed(kill, `${operation.name} ${commit}`)
        const chapters = await restarted(file)
        rounds.push({ operation: operation.name, cutPoint: commit, killedAt: kill.at, chapters })
        expect([operation.before(), operation.after()], `killed at ${kill.at}: ${JSON.stringify(chapters)}`).toContainEqual(chapters)
        // Killed on the sight of its journal the transaction may still have committed; after it, never undone.
        if (kill.at !== 'journal') expect(chapters).toEqual(operation.after())
      }
      expect(await chaptersIn(file)).toEqual(operation.after())
    })
  })
})
