// The device store and the story service through the real desktop host (probe
// flavour) under the test display. Skipped when no display or host build is there.
import { spawn } from 'node:child_process'
import { once } from 'node:events'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { buildStoryBundle, newChapterPack, wrapContent } from '../story-db/index'
import type { HostBridge } from './host'
import { deviceFileStore } from './stores/device-store'
import { vorlDb } from './host'
import { sealContent } from './crypto/sealing'
import { createStoryService } from './story-service'
import { probeExecutable, startProbeHost, testDisplay, type ProbeHost } from './testing/probe-host'

const exe = probeExecutable()
const display = testDisplay()

describe.skipIf(!exe || !display)('device stories through the real desktop host', () => {
  let host: ProbeHost
  beforeAll(async () => {
    host = await startProbeHost(exe!, display!)
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
  }, 120_000)
  afterAll(async () => {
    vi.unstubAllGlobals()
    await host?.stop()
  })

  it('creates, saves, lists, reopens after a host restart and deletes a story', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Through the host' })
    const chapter = story.segment_order[0]
    const doc = await service.fetchChapterDoc(story.id, chapter)
    const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: 'b1' }, content: [{ type: 'text', text: 'Four words on disk' }] }), null)
    expect(
      await service.saveChapterEdit(story.id, chapter, { order: ['b1'], changed: [{ blockId: 'b1', content, wordCount: 4 }], baseManifestId: doc.manifestId, baseCounter: 0 }),
    ).toEqual({ ok: true, counter: 1 })
    expect((await service.listStories()).map((s) => s.title)).toEqual(['Through the host'])

    const vorls = join(host.appData, 'vorls')
    expect(readdirSync(vorls).filter((f) => f.endsWith('.vorl'))).toEqual([`${story.id}.vorl`])
    expect(readFileSync(join(vorls, 'order.json'), 'utf8')).toBe(`{"ids":["${story.id}"]}`)

    await host.restart()
    const nextPage = createStoryService(deviceFileStore)
    expect((await nextPage.listStories()).map((s) => [s.id, s.title])).toEqual([[story.id, 'Through the host']])
    const reopened = await nextPage.fetchChapterDoc(story.id, chapter)
    expect(reopened).toMatchObject({ counter: 1, blocks: [{ blockId: 'b1', content, revNo: 1 }] })
    expect((await nextPage.fetchStory(story.id)).segments[0].word_count).toBe(4)

    await nextPage.deleteStory(story.id)
    expect(existsSync(join(vorls, `${story.id}.vorl`))).toBe(false)
    expect(await nextPage.listStories()).toEqual([])
    await expect(nextPage.fetchStory(story.id)).rejects.toThrow(`Story not found: ${story.id}`)
    expect(readdirSync(vorls).filter((f) => f.endsWith('.vorl'))).toEqual([])
  }, 120_000)

  it('refuses a crafted id before any path is built, and the host refuses such a path', async () => {
    const service = createStoryService(deviceFileStore)
    await expect(service.fetchStory('../../escape')).rejects.toThrow('Invalid device story id: "../../escape"')
    const outside = join(host.appData, 'vorls', '..', '..', 'escape.vorl')
    const refused = await vorlDb.open(outside).then(
      () => null,
      (e: Error) => e,
    )
    expect(refused).toBeInstanceOf(Error)
    expect(refused!.message.startsWith('forbidden path: ')).toBe(true)
    expect(existsSync(join(host.appData, '..', 'escape.vorl'))).toBe(false)
  })

  it('a batch runs in order; a failing statement in a transaction leaves the file exactly as before, with its own text', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Batches' })
    const path = join(host.appData, 'vorls', `${story.id}.vorl`)
    const dump = () => vorlDb.query(path, "SELECT group_concat(title || ':' || phase, ',') AS t FROM story")
    const before = await dump()
    await expect(
      vorlDb.batch(path, [
        { sql: 'BEGIN', params: [] },
        { sql: 'UPDATE story SET title = ?', params: ['Changed'] },
        { sql: 'INSERT INTO no_such_table VALUES (1)', params: [] },
        { sql: 'UPDATE story SET phase = ?', params: ['done'] },
      ]),
    ).rejects.toThrow('no such table: no_such_table')
    // The statement after the failure did not run; until ROLLBACK every statement of the
    // transaction answers the failure without running.
    await expect(vorlDb.query(path, 'SELECT title FROM story')).rejects.toThrow('no such table: no_such_table')
    await expect(vorlDb.execute(path, 'UPDATE story SET phase = ?', ['done'])).rejects.toThrow('no such table: no_such_table')
    await vorlDb.execute(path, 'ROLLBACK')
    expect(await dump()).toEqual(before)
    await expect(vorlDb.batch(path, [{ sql: 'SELECT 1', params: [] }])).rejects.toThrow('Execute returned results - did you mean to call query?')
    await expect(vorlDb.batch(path, [{ sql: 'UPDATE story SET title = ?', params: [] }])).rejects.toThrow('Wrong number of parameters passed to query. Got 0, needed 1')
    await expect(vorlDb.batch(path, [{ sql: 'UPDATE story SET title = ?', params: [{} as never] }])).rejects.toThrow('unsupported param type: {}')
    await expect(vorlDb.batch(path, [{ sql: 'SELECT 1' }] as never)).rejects.toThrow('invalid args `params` for command `vorl_db_batch`: command vorl_db_batch missing required key params')
    expect(await vorlDb.batch(path, [{ sql: 'UPDATE story SET title = ?', params: ['One'] }, { sql: 'UPDATE story SET title = title || ?', params: [' two'] }])).toEqual([1, 1])
    expect(await vorlDb.query(path, 'SELECT title FROM story')).toEqual([{ title: 'One two' }])

    // Through the driver: a write that fails mid-save fails the save with its text and changes nothing.
    const file = await deviceFileStore.open(story.id)
    await vorlDb.execute(path, 'UPDATE story SET title = ?', ['Kept'])
    const whole = async () => JSON.stringify(await vorlDb.query(path, "SELECT (SELECT group_concat(id || title || phase, ',') FROM story) AS s, (SELECT count(*) FROM sqlite_master) AS m"))
    const was = await whole()
    await expect(
      file.driver.transaction(async () => {
        await file.driver.run('UPDATE story SET title = ?', ['Lost'])
        await file.driver.run('INSERT INTO story SELECT * FROM story')
        await file.driver.run('UPDATE story SET title = ?', ['Also lost'])
      }),
    ).rejects.toThrow('UNIQUE constraint failed: story.id')
    expect(await whole()).toBe(was)
    await service.deleteStory(story.id)
  })

  it('a host killed as a batched save reaches it loses no committed save, and the file passes integrity_check', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Killed mid-save' })
    const chapter = story.segment_order[0]
    const para = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)
    const doc = await service.fetchChapterDoc(story.id, chapter)
    const kept = await para('b1', 'Committed before the kill')
    expect(await service.saveChapterEdit(story.id, chapter, { order: ['b1'], changed: [{ blockId: 'b1', content: kept, wordCount: 4 }], baseManifestId: doc.manifestId, baseCounter: 0 })).toEqual({ ok: true, counter: 1 })
    const after = await service.fetchChapterDoc(story.id, chapter)

    let killed: Promise<void> | null = null
    const dying: HostBridge = {
      invoke: (cmd, args) => {
        if (killed) return new Promise(() => {})
        const sent = host.bridge.invoke(cmd, args)
        if (cmd === 'vorl_db_batch' && (args.statements as { sql: string }[]).some((s) => s.sql === 'COMMIT')) {
          sent.catch(() => undefined)
          killed = host.restart('SIGKILL') // the batch is on its way; its answer never comes
          return new Promise(() => {})
        }
        return sent
      },
    }
    vi.stubGlobal('window', { __QV_HOST__: dying })
    const second = await para('b2', 'Maybe saved')
    void createStoryService(deviceFileStore).saveChapterEdit(story.id, chapter, { order: ['b1', 'b2'], changed: [{ blockId: 'b2', content: second, wordCount: 2 }], baseManifestId: after.manifestId, baseCounter: 1 })
    await vi.waitFor(() => expect(killed).not.toBeNull(), { timeout: 60_000 })
    await killed
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })

    vi.resetModules()
    const { deviceFileStore: store } = await import('./stores/device-store')
    const { createStoryService: nextService } = await import('./story-service')
    const nextPage = nextService(store)
    const reopened = await nextPage.fetchChapterDoc(story.id, chapter)
    // The committed save is there; the one cut off is there whole or not at all.
    expect(reopened.blocks[0]).toMatchObject({ blockId: 'b1', content: kept })
    expect([[1, ['b1']], [2, ['b1', 'b2']]]).toContainEqual([reopened.counter, reopened.blocks.map((b) => b.blockId)])
    const path = join(host.appData, 'vorls', `${story.id}.vorl`)
    expect(await vorlDb.query(path, 'PRAGMA integrity_check')).toEqual([{ integrity_check: 'ok' }])
    await nextPage.deleteStory(story.id)
  }, 180_000)

  it('passes host errors on verbatim', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Errors' })
    const path = join(host.appData, 'vorls', `${story.id}.vorl`)
    await expect(vorlDb.query(path, 'SELECT * FROM no_such_table')).rejects.toThrow('no such table: no_such_table')
    await expect(vorlDb.execute(path, 'SELECT 1')).rejects.toThrow('Execute returned results - did you mean to call query?')
    await service.deleteStory(story.id)
  })

  it('a title with half an emoji saves and lists, with U+FFFD for the lone half; JSON-kept texts keep it exactly', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Moon \uD83C' })
    await service.saveStoryMeta(story.id, { title: 'Moon \uD83C and \uDF19' })
    const chapter = story.segment_order[0]
    await service.saveSegmentMeta(story.id, chapter, { title: '\uDF19 rising', synopsis: 'half \uD83C' })
    const listed = await createStoryService(deviceFileStore).fetchStory(story.id)
    expect([listed.title, listed.segments[0].title, listed.segments[0].synopsis]).toEqual(['Moon \uFFFD and \uFFFD', '\uFFFD rising', 'half \uD83C'])
    await service.deleteStory(story.id)
  })

  it('a story another program holds locked is listed with the reason, and opens once it is let go', async () => {
    const service = createStoryService(deviceFileStore)
    const story = await service.createStory({ title: 'Held elsewhere' })
    const locker = spawn('sqlite3', [join(host.appData, 'vorls', `${story.id}.vorl`)], { stdio: ['pipe', 'pipe', 'inherit'] })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    try {
      locker.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n")
      await once(locker.stdout, 'data')
      const listed = await createStoryService(deviceFileStore).listStories()
      expect(listed).toEqual([{ id: story.id, title: '', status: 'drafting', created_at: 0, updated_at: 0, open_error: 'database is locked' }])
    } finally {
      locker.stdin.end('COMMIT;\n')
      await once(locker, 'exit')
      warn.mockRestore()
    }
    const later = createStoryService(deviceFileStore)
    expect((await later.listStories()).map((s) => [s.id, s.title, s.open_error])).toEqual([[story.id, 'Held elsewhere', undefined]])
    await later.deleteStory(story.id)
  }, 120_000)

  describe('a host killed while a story is being made', () => {
    const statementsOf = (cmd: string, args: Record<string, unknown>): string[] =>
      cmd === 'vorl_db_batch' ? (args.statements as { sql: string }[]).map((s) => s.sql) : cmd === 'vorl_db_execute' ? [String(args.sql)] : []

    async function chapters(n: number) {
      const out = []
      for (let i = 1; i <= n; i++) {
        const text = `Chapter ${i} begins here and goes on for a while.`
        const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: `b${i}` }, content: [{ type: 'text', text }] }), null)
        out.push({ kind: 'chapter', title: `Chapter ${i}`, pack: newChapterPack(content, 9, 'drafting', i, () => crypto.randomUUID()) })
      }
      return out
    }

    it.each<[string, (s: ReturnType<typeof createStoryService>, bundle: unknown) => Promise<unknown>, (sql: string[]) => boolean]>([
      ['the import of a 41-chapter bundle, at its 7th chapter', (s, bundle) => s.importPortableStory(bundle), (() => {
        let commits = 0
        return (sql) => sql.includes('COMMIT') && ++commits === 8 // schema, then 7 chapters
      })()],
      ['a new story, before its story row', (s) => s.createStory({ title: 'Never made' }), (sql) => sql.some((q) => q.startsWith('INSERT INTO story'))],
    ])('%s: after a restart the listing shows the original once and nothing else', async (_name, make, killAt) => {
      const bundle = buildStoryBundle({ title: 'Forty-one', status: 'drafting' }, await chapters(41), 1)
      const original = await createStoryService(deviceFileStore).importPortableStory(bundle)

      // The dying page: its host is killed when the chosen statement is sent, and it never hears back.
      let killed: Promise<void> | null = null
      const dying: HostBridge = {
        invoke: (cmd, args) => {
          if (killed || killAt(statementsOf(cmd, args))) {
            killed ??= host.restart('SIGKILL')
            return new Promise(() => {})
          }
          return host.bridge.invoke(cmd, args)
        },
      }
      vi.stubGlobal('window', { __QV_HOST__: dying })
      void make(createStoryService(deviceFileStore), bundle)
      await vi.waitFor(() => expect(killed).not.toBeNull(), { timeout: 60_000 })
      await killed
      vi.stubGlobal('window', { __QV_HOST__: host.bridge })

      // The next start: a new page, with nothing in memory of the one that died.
      vi.resetModules()
      const { deviceFileStore: store } = await import('./stores/device-store')
      const { createStoryService: nextService } = await import('./story-service')
      const nextPage = nextService(store)
      expect((await nextPage.listStories()).map((s) => [s.id, s.title])).toEqual([[original.id, 'Forty-one']])
      expect((await nextPage.fetchStory(original.id)).segment_order).toHaveLength(41)
      const vorls = join(host.appData, 'vorls')
      expect(readdirSync(vorls).sort()).toEqual([`${original.id}.vorl`, 'order.json'])
      expect(JSON.parse(readFileSync(join(vorls, 'order.json'), 'utf8'))).toEqual({ ids: [original.id] })
      await nextPage.deleteStory(original.id)
    }, 180_000)
  })
})
