// Protection of a device story killed (SIGKILL) in the real desktop window right after
// each step the story file takes (its rollback journal made, then removed at commit),
// for turning protection on, removing it and changing the password. After each kill
// the application is started again: the story file is whole, and the story either
// opens readable with no key record, or asks for its password and is sealed with no
// marker word in the file's bytes; unlocked, every word is there.
// Screenshots: desktop-protection-kill-<op>.png.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { execFile as execFileCb } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { wrapContent } from '../../web/story-db/index'
import {
  base64ToBytes,
  createBrowserFileStore,
  createEncryption,
  createStoryService,
  keyResealer,
  sealContent,
  type KeyValueStorage,
} from '../../web/storage/index'
import { leakedMarkers } from '../../web/storage/testing/leak-scan'
import { DesktopApp, desktopUnavailable, e2eExecutable, testDisplay } from '../support/desktop'

const execFile = promisify(execFileCb)
const MARKERS = ['Quillonar', 'Vesperaxe', 'Planorric', 'Authorquay'] as const
const PARAGRAPHS = [`${MARKERS[0]} kept the lamp.`, `${MARKERS[1]} watched the tide.`]
const PASSWORD = 'foghorn-77'
const NEW_PASSWORD = 'foghorn-88'
const DIALOG = '.v-overlay--active .v-card'

/** A one-chapter story file with plan notes and book details; sealed under PASSWORD when `sealed`. */
async function storyBytes(sealed: boolean): Promise<{ id: string; bytes: Uint8Array }> {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  const service = createStoryService(createBrowserFileStore(storage))
  const story = await service.createStory({ title: 'Lighthouse' })
  const chapter = story.segment_order[0]
  const doc = await service.fetchChapterDoc(story.id, chapter)
  const ids = PARAGRAPHS.map(() => crypto.randomUUID())
  const changed = await Promise.all(
    PARAGRAPHS.map(async (text, i) => ({
      blockId: ids[i],
      content: await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: ids[i] }, content: [{ type: 'text', text }] }), null),
      wordCount: 4,
    })),
  )
  await service.saveChapterEdit(story.id, chapter, { order: ids, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
  await service.saveSegmentMeta(story.id, chapter, { synopsis: `${MARKERS[2]} synopsis` })
  await service.saveStoryMeta(story.id, { book_meta: { author: MARKERS[3] } })
  if (sealed) {
    const { encryption, key } = await createEncryption(PASSWORD, null)
    await service.resealStory(story.id, keyResealer(null, key), undefined, { encryption })
  }
  return { id: story.id, bytes: base64ToBytes(map.get(`qv-vorls:${story.id}`)!) }
}

async function sqlite(file: string, sql: string): Promise<string> {
  const { stdout } = await execFile('sqlite3', ['-cmd', '.timeout 5000', file, sql])
  return stdout.trim()
}

type Op = 'protect' | 'unprotect' | 'change'

describe.skipIf(desktopUnavailable() || !e2eExecutable())('story protection killed at every step in the desktop application', () => {
  let app: DesktopApp
  const seeds = new Map<boolean, { id: string; bytes: Uint8Array }>()

  beforeAll(async () => {
    app = await DesktopApp.create(e2eExecutable()!, testDisplay()!)
    const plain = await storyBytes(false)
    const sealedSeed = await storyBytes(true)
    seeds.set(false, plain)
    // A story file holds no id of its own: the sealed one serves under the plain one's name.
    seeds.set(true, { id: plain.id, bytes: sealedSeed.bytes })
    mkdirSync(join(app.appData, 'vorls'), { recursive: true })
    writeFileSync(fileOf(plain.id), plain.bytes)
    await app.start()
    await app.waitHandedOver()
    await app.step('storage', { key: 'qv-e2e-start-route', set: `/stories/${plain.id}` })
    await app.close()
  })
  afterAll(() => app?.dispose())

  const fileOf = (id: string) => join(app.appData, 'vorls', `${id}.vorl`)

  async function press(label: string): Promise<void> {
    await app.step('waitFor', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
    await app.step('click', { selector: `${DIALOG} .v-card-actions button`, text: label, exact: true })
  }

  async function unlock(password: string): Promise<void> {
    await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, value: password })
    await press('Unlock')
    await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', gone: true, timeout_ms: 20_000 })
  }

  /** Opens the story (unlocking a sealed seed) and starts `op` from the protection dialog. */
  async function begin(op: Op): Promise<void> {
    await app.start()
    await app.waitHandedOver()
    if (op !== 'protect') {
      await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', timeout_ms: 30_000 })
      await unlock(PASSWORD)
    }
    await app.step('waitFor', { selector: '.qv-prosemirror', text: PARAGRAPHS[1], timeout_ms: 30_000 })
    await app.click('button[aria-label="Protection"]')
    await app.step('waitFor', { selector: '[data-testid="protection-dialog"]' })
    if (op === 'protect') {
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 0, value: PASSWORD })
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 1, value: PASSWORD })
    } else if (op === 'change') {
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 0, value: NEW_PASSWORD })
      await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, index: 1, value: NEW_PASSWORD })
    } else {
      await app.step('click', { selector: `${DIALOG} input[type="radio"]`, index: 1 })
    }
  }

  /**
   * Presses the dialog's button and kills the app at the `at`-th journal event of the
   * story file (made, removed, made, …); answers false when the change finished first.
   */
  async function runAndKill(op: Op, id: string, at: number): Promise<boolean> {
    const journal = `${id}.vorl-journal`
    let events = 0
    let killed = false
    let present = existsSync(join(app.appData, 'vorls', journal))
    const watcher = watch(join(app.appData, 'vorls'), (_type, name) => {
      if (killed || name !== journal) return
      const now = existsSync(join(app.appData, 'vorls', journal))
      if (now === present) return
      present = now
      if (++events === at) {
        killed = true
        app.kill()
      }
    })
    try {
      await press(op === 'protect' ? 'Encrypt story' : 'Apply').catch(() => undefined)
      const until = Date.now() + 30_000
      while (!killed && Date.now() < until) {
        const open = await app.step<{ count: number }>('query', { selector: '[data-testid="protection-dialog"]' }).catch(() => null)
        if (!killed && open?.count === 0) break
        await new Promise((r) => setTimeout(r, 50))
      }
      // Steps after the dialog closed (a vacuum, the record saved again) still count.
      const settle = Date.now() + 1_500
      while (!killed && Date.now() < settle) await new Promise((r) => setTimeout(r, 50))
      return killed
    } finally {
      watcher.close()
    }
  }

  /** After a restart: the file is whole; readable and unprotected, or sealed, asking for a password that opens it. */
  async function checkAfterRestart(op: Op, id: string, round: string): Promise<'readable' | 'sealed'> {
    await app.start()
    await app.waitHandedOver()
    const first = await opensAs()
    expect(await app.close(), round).toBe(0)
    const file = fileOf(id)
    expect(await sqlite(file, 'PRAGMA integrity_check'), round).toBe('ok')
    // The key record, or none (stored as NULL or as the JSON text "null").
    const encryption = JSON.parse((await sqlite(file, "SELECT coalesce(encryption, 'null') FROM story")) || 'null') as unknown
    const leaked = leakedMarkers(readFileSync(file), MARKERS)
    if (encryption !== null) {
      expect(first, round).toBe('locked')
      expect(leaked, round).toEqual([])
      // The password of the step opens it, with every word.
      await app.start()
      await app.waitHandedOver()
      await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', timeout_ms: 30_000 })
      const changed = op === 'change' && (await tryUnlock(NEW_PASSWORD))
      if (!changed) await unlock(PASSWORD)
      await app.step('waitFor', { selector: '.qv-prosemirror', text: PARAGRAPHS[1], timeout_ms: 30_000 })
      await app.step('waitFor', { selector: '.qv-prosemirror', text: PARAGRAPHS[0] })
      expect(await app.close(), round).toBe(0)
      return 'sealed'
    }
    expect(first, round).toBe('open')
    expect(leaked, round).toEqual([...MARKERS])
    return 'readable'
  }

  /** Whether the story opened asking for its password or showing its text. */
  async function opensAs(): Promise<'locked' | 'open'> {
    const count = async (selector: string, text?: string) => (await app.step<{ count: number }>('query', { selector, text })).count
    for (const until = Date.now() + 30_000; Date.now() < until; ) {
      if ((await count('[data-testid="unlock-dialog"]')) > 0) return 'locked'
      if ((await count('.qv-prosemirror', PARAGRAPHS[1])) > 0) return 'open'
      await new Promise((r) => setTimeout(r, 100))
    }
    throw new Error(`the story neither asked for its password nor opened\n${app.log().slice(-2000)}`)
  }

  async function tryUnlock(password: string): Promise<boolean> {
    await app.step('setValue', { selector: `${DIALOG} input[type="password"]`, value: password })
    await press('Unlock')
    const gone = await app.step('waitFor', { selector: '[data-testid="unlock-dialog"]', gone: true, timeout_ms: 5_000 }).then(() => true, () => false)
    return gone
  }

  it.each(['protect', 'unprotect', 'change'] as const)('%s', async (op) => {
    const seed = seeds.get(op !== 'protect')!
    const states: string[] = []
    for (let at = 1; at <= 12; at++) {
      app.kill()
      rmSync(`${fileOf(seed.id)}-journal`, { force: true })
      writeFileSync(fileOf(seed.id), seed.bytes)
      await begin(op)
      const killed = await runAndKill(op, seed.id, at)
      if (!killed) {
        await app.screenshot(`desktop-protection-kill-${op}.png`)
        expect(await app.close()).toBe(0)
      }
      states.push(await checkAfterRestart(op, seed.id, `${op}, killed at journal event ${at}: ${killed}`))
      if (!killed) {
        expect(states.at(-1)).toBe(op === 'unprotect' ? 'readable' : 'sealed')
        break
      }
    }
    // Killed at least once before the change finished, then finished.
    expect(states.length).toBeGreaterThan(1)
  })
})
