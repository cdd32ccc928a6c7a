import { afterEach, describe, expect, it, vi } from 'vitest'
import { loadSqlEngine, wrapContent } from '../story-db/index'
import { bytesToBase64 } from './crypto/base64'
import { isStoryNotFound } from './story-missing'
import type { SqlDriver } from '../story-db/index'
import { createBrowserFileStore, type KeyValueStorage } from './stores/browser-store'
import { deviceFileStore } from './stores/device-store'
import type { FileStore } from './stores/file-store'
import { sealContent } from './crypto/sealing'
import { createStoryService, fewestMoves } from './story-service'
import { createFakeHost } from './testing/fake-host'
import { sqlJsAnswer } from './testing/sql-host'

function memoryStorage(): KeyValueStorage & { map: Map<string, string> } {
  const map = new Map<string, string>()
  return { map, get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

/** Wraps a store: counts opens, logs every statement per story, and can fail statements. */
function instrumented(inner: FileStore) {
  const opens: string[] = []
  const log: string[] = []
  let failWhen: ((sql: string) => string | null) | null = null
  let slow = false
  const held = new Map<string, Promise<void>>()
  const store: FileStore = {
    ...inner,
    async open(id, options) {
      opens.push(id)
      const opened = await inner.open(id, options)
      const d = opened.driver
      const step = async (sql: string) => {
        if (slow) await new Promise((r) => setTimeout(r, 0))
        await held.get(id)
        log.push(sql.trim().split(/\s+/).slice(0, 2).join(' '))
        const message = failWhen?.(sql)
        if (message) throw new Error(message)
      }
      const driver: SqlDriver = {
        run: async (sql, params) => (await step(sql), d.run(sql, params)),
        all: async (sql, params) => (await step(sql), d.all(sql, params)),
        transaction: async (body) => {
          log.push('BEGIN')
          try {
            const result = await d.transaction(body)
            log.push('COMMIT')
            return result
          } catch (err) {
            log.push('ROLLBACK')
            throw err
          }
        },
        vacuum: () => d.vacuum(),
      }
      return { driver, close: opened.close }
    },
  }
  return {
    store,
    opens,
    log,
    fail(rule: ((sql: string) => string | null) | null) {
      failWhen = rule
    },
    slowDown(on: boolean) {
      slow = on
    },
    /** Holds every statement of one story until the answer is called. */
    hold(id: string): () => void {
      let release!: () => void
      held.set(id, new Promise<void>((r) => (release = r)))
      return () => {
        held.delete(id)
        release()
      }
    },
  }
}

let time = 1_000
const clock = () => time
function browserService() {
  const storage = memoryStorage()
  const probe = instrumented(createBrowserFileStore(storage))
  return { storage, probe, service: createStoryService(probe.store, clock) }
}
const paragraph = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })
const sealed = (id: string, text: string) => sealContent(wrapContent(paragraph(id, text)), null)

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('creating, listing and fetching', () => {
  it('createStory answers a full story with one empty "Chapter 1" and lists it', async () => {
    const { service } = browserService()
    time = 5_000
    const story = await service.createStory({ title: 'Ash and Ink' })
    expect(story).toMatchObject({ title: 'Ash and Ink', status: 'drafting', created_at: 5_000, updated_at: 5_000, deleted: [] })
    expect(story.segments).toEqual([
      { id: story.segment_order[0], kind: 'chapter', title: 'Chapter 1', word_count: 0, proofed_blocks: 0, touched_blocks: 0, total_blocks: 0 },
    ])
    const list = await service.listStories()
    expect(list.map((s) => [s.id, s.title])).toEqual([[story.id, 'Ash and Ink']])
  })

  it('opens a story once per page', async () => {
    const { service, probe } = browserService()
    const { id } = await service.createStory({ title: 'A' })
    const fresh = createStoryService(probe.store, clock)
    await fresh.fetchStory(id)
    await fresh.fetchStory(id)
    await fresh.listStories()
    expect(probe.opens).toEqual([id, id])
  })

  it('listStories answers a story that fails to open as an entry with the reason, with one warning', async () => {
    const { service, storage } = browserService()
    const good = await service.createStory({ title: 'Good' })
    storage.set('qv-vorls:broken', btoa('not a story file, just text that is long enough to be a header'))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const list = await createStoryService(createBrowserFileStore(storage), clock).listStories()
    expect(list.map((s) => s.id)).toEqual([good.id, 'broken'])
    expect(list[0].open_error).toBeUndefined()
    expect(list[1]).toEqual({ id: 'broken', title: '', status: 'drafting', created_at: 0, updated_at: 0, open_error: 'file is not a database' })
    expect(warn).toHaveBeenCalledTimes(1)
    expect(warn.mock.calls[0][0]).toBe('listStories: skipping story "broken" — failed to open')
  })

  it('listStories opens a few files side by side and answers in the store\'s order, a broken one in its place', async () => {
    const { service, storage } = browserService()
    const ids: string[] = []
    for (const title of ['One', 'Two', 'Three']) ids.push((await service.createStory({ title })).id)
    storage.set('qv-vorls:broken', btoa('not a story file, just text that is long enough to be a header'))
    for (const title of ['Five', 'Six']) ids.push((await service.createStory({ title })).id)
    const inner = createBrowserFileStore(storage)
    let open = 0
    let most = 0
    const store: FileStore = {
      ...inner,
      async open(id, options) {
        most = Math.max(most, ++open)
        await new Promise((r) => setTimeout(r, 5))
        try {
          return await inner.open(id, options)
        } finally {
          open--
        }
      },
    }
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const order = await inner.list()
    const list = await createStoryService(store, clock).listStories()
    expect(list.map((s) => s.id)).toEqual(order)
    expect(list.filter((s) => s.open_error).map((s) => s.id)).toEqual(['broken'])
    expect(list.filter((s) => !s.open_error).map((s) => s.title).sort()).toEqual(['Five', 'One', 'Six', 'Three', 'Two'])
    expect([most > 1, most <= 4]).toEqual([true, true])
  })

  it.each([
    ['no image under the id', async () => null, 'Story not found: ghost', true],
    ['an image that is not a database', async () => btoa('not a story file, just text that is long enough to be a header'), 'file is not a database', false],
    ['a database that is no story file', async () => {
      const db = new (await loadSqlEngine()).Database()
      db.run('CREATE TABLE t (a TEXT)')
      const image = bytesToBase64(db.export())
      db.close()
      return image
    }, 'Not a .vorl file (no meta table)', false],
  ])('fetchStory with %s fails with its reason; only a missing story counts as not found', async (_, image, message, missing) => {
    const storage = memoryStorage()
    const stored = await image()
    if (stored !== null) storage.set('qv-vorls:ghost', stored)
    const failure = await createStoryService(createBrowserFileStore(storage), clock).fetchStory('ghost').catch((err: unknown) => err)
    expect((failure as Error).message).toBe(message)
    expect(isStoryNotFound(failure)).toBe(missing)
    expect(storage.map.get('qv-vorls:ghost') ?? null).toBe(stored) // opening made or changed nothing
  })

  it('a failed opening is tried again on the next use', async () => {
    const { service, probe } = browserService()
    const { id } = await service.createStory({ title: 'A' })
    const fresh = createStoryService(probe.store, clock)
    probe.fail((sql) => (sql.startsWith('PRAGMA table_info') ? 'disk I/O error' : null))
    await expect(fresh.fetchStory(id)).rejects.toThrow('disk I/O error')
    probe.fail(null)
    await expect(fresh.fetchStory(id)).resolves.toMatchObject({ id, title: 'A' })
  })

  it('a creation that fails part-way leaves no story behind', async () => {
    const { service, probe, storage } = browserService()
    probe.fail((sql) => (sql.startsWith('INSERT INTO story') ? 'disk full' : null))
    await expect(service.createStory({ title: 'Doomed' })).rejects.toThrow('disk full')
    probe.fail(null)
    expect(await service.listStories()).toEqual([])
    expect([...storage.map.keys()].filter((k) => k !== 'qv-vorls:index')).toEqual([])
  })
})

describe('one queue per story', () => {
  it('two saves made without awaiting run in call order; the second fails its base check', async () => {
    const { service } = browserService()
    const story = await service.createStory({ title: 'Q' })
    const ch = story.segment_order[0]
    const doc = await service.fetchChapterDoc(story.id, ch)
    const base = { baseManifestId: doc.manifestId, baseCounter: doc.counter }
    const one = service.saveChapterEdit(story.id, ch, { order: ['b1'], changed: [{ blockId: 'b1', content: await sealed('b1', 'one'), wordCount: 1 }], ...base })
    const two = service.saveChapterEdit(story.id, ch, { order: ['b1'], changed: [{ blockId: 'b1', content: await sealed('b1', 'two'), wordCount: 1 }], ...base })
    expect(await one).toEqual({ ok: true, counter: 1 })
    expect(await two).toEqual({ ok: false, conflict: { counter: 1 } })
  })

  it('interleaved operations never overlap and a failure does not block the next', async () => {
    // The statement log of four calls made at once must equal that of the same calls made one by one.
    async function run(together: boolean) {
      const { service, probe } = browserService()
      const story = await service.createStory({ title: 'Q' })
      const ch = story.segment_order[0]
      const doc = await service.fetchChapterDoc(story.id, ch)
      const content = await sealed('b1', 'words here')
      probe.log.length = 0
      probe.slowDown(true)
      const calls = [
        () => service.saveChapterEdit(story.id, ch, { order: ['b1'], changed: [{ blockId: 'b1', content, wordCount: 2 }], baseManifestId: doc.manifestId, baseCounter: 0 }),
        () => service.recordPass(story.id, 'no-such-chapter', 'b1'),
        () => service.recordPass(story.id, ch, 'b1'),
        () => service.fetchStory(story.id),
      ]
      const results: PromiseSettledResult<unknown>[] = []
      if (together) results.push(...(await Promise.allSettled(calls.map((c) => c()))))
      else for (const c of calls) results.push(...(await Promise.allSettled([c()])))
      return { results, log: [...probe.log] }
    }
    const one = await run(false)
    const all = await run(true)
    expect(all.results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled', 'fulfilled'])
    const fetched = (all.results[3] as PromiseFulfilledResult<{ segments: { word_count: number; proofed_blocks: number }[] }>).value
    expect(fetched.segments[0]).toMatchObject({ word_count: 2, proofed_blocks: 1 })
    expect(all.log).toEqual(one.log)
    expect(all.log.filter((l) => l === 'BEGIN')).toHaveLength(3)
  })

  it('stories do not wait for each other', async () => {
    const { service, probe } = browserService()
    const a = await service.createStory({ title: 'A' })
    const b = await service.createStory({ title: 'B' })
    const order: string[] = []
    const release = probe.hold(a.id)
    const fetchA = service.fetchStory(a.id).then(() => order.push('A'))
    const fetchA2 = service.fetchStory(a.id).then(() => order.push('A again'))
    await service.fetchStory(b.id).then(() => order.push('B'))
    release()
    await Promise.all([fetchA, fetchA2])
    expect(order).toEqual(['B', 'A', 'A again'])
  })
})

describe('story settings', () => {
  it.each([
    ['a blank title keeps the title but moves updated_at', { title: '   ' }, { title: 'Start', updated_at: 9_000 }],
    ['a title is stored trimmed', { title: '  New  ' }, { title: 'New' }],
    ['target_wordcount is rounded down', { target_wordcount: 1234.9 }, { target_wordcount: 1234 }],
    ['a negative target is ignored', { target_wordcount: -5 }, { title: 'Start' }],
    ['"in-progress" is stored as drafting', { status: 'in-progress' }, { status: 'drafting' }],
    ['a known status is stored', { status: 'editing' }, { status: 'editing' }],
    ['book_meta null is stored as null', { book_meta: null }, { book_meta: null }],
  ])('%s', async (_name, patch, expected) => {
    const { service } = browserService()
    time = 1_000
    const { id } = await service.createStory({ title: 'Start' })
    time = 9_000
    await service.saveStoryMeta(id, patch)
    expect(await service.fetchStory(id)).toMatchObject(expected)
  })

  it.each([
    ['an unknown key', { colour: 'red' }, 'saveStoryMeta: unknown key "colour"'],
    ['paragraph_style null', { paragraph_style: null }, 'saveStoryMeta: invalid paragraph_style'],
    ['book_meta that is not book details', { book_meta: 'text' }, 'saveStoryMeta: invalid book_meta'],
    ['encryption that is not metadata', { encryption: { mode: 'password' } }, 'saveStoryMeta: invalid encryption'],
  ])('%s fails and changes nothing', async (_name, patch, message) => {
    const { service } = browserService()
    time = 1_000
    const { id } = await service.createStory({ title: 'Start' })
    time = 9_000
    await expect(service.saveStoryMeta(id, patch as Record<string, unknown>)).rejects.toThrow(message)
    expect((await service.fetchStory(id)).updated_at).toBe(1_000)
  })
})

describe('chapters', () => {
  async function storyWithThree() {
    const ctx = browserService()
    const story = await ctx.service.createStory({ title: 'S' })
    const b = await ctx.service.addSegment(story.id, { kind: 'chapter', title: 'Two' })
    const c = await ctx.service.addSegment(story.id, { kind: 'scene', title: 'Three' })
    return { ...ctx, id: story.id, ids: [story.segment_order[0], b.id, c.id] }
  }

  it('addSegment answers the new chapter with its manifest and counter 0', async () => {
    const { service, id, ids } = await storyWithThree()
    const doc = await service.fetchChapterDoc(id, ids[2])
    expect((await service.fetchStory(id)).segment_order).toEqual(ids)
    expect(doc).toEqual({ manifestId: doc.manifestId, counter: 0, blocks: [] })
  })

  it('reorderSegments moves chapters; a list that is not a permutation moves nothing', async () => {
    const { service, id, ids } = await storyWithThree()
    await service.deleteSegment(id, ids[1])
    for (const bad of [[ids[0], ids[0]], [ids[0], ids[1]], [ids[2]]]) {
      await expect(service.reorderSegments(id, bad)).rejects.toThrow("Order must be a permutation of the story's chapters")
    }
    expect((await service.fetchStory(id)).segment_order).toEqual([ids[0], ids[2]])
    await service.reorderSegments(id, [ids[2], ids[0]])
    const story = await service.fetchStory(id)
    expect(story.segment_order).toEqual([ids[2], ids[0]])
    expect(story.deleted.map((d) => [d.id, d.deleted_at])).toEqual([[ids[1], time]])
    await service.restoreSegment(id, ids[1])
    await service.purgeSegment(id, ids[0])
    expect((await service.fetchStory(id)).segment_order).toEqual([ids[2], ids[1]])
  })

  it('fetchFirstBlocks answers each live chapter\'s first block in one statement: empty chapters null, binned ones absent', async () => {
    const { service, id, ids, probe } = await storyWithThree()
    for (const [chapter, texts] of [[ids[0], ['One opens.', 'One goes on.']], [ids[2], ['Three opens.']]] as const) {
      const doc = await service.fetchChapterDoc(id, chapter)
      const order = texts.map((_, i) => `${chapter}-b${i}`)
      const changed = await Promise.all(texts.map(async (t, i) => ({ blockId: order[i], content: await sealed(order[i], t), wordCount: 2 })))
      await service.saveChapterEdit(id, chapter, { order, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
    }
    // The first block moved to the end: the manifest's new first entry answers.
    const doc = await service.fetchChapterDoc(id, ids[0])
    await service.saveChapterEdit(id, ids[0], { order: [`${ids[0]}-b1`, `${ids[0]}-b0`], changed: [], baseManifestId: doc.manifestId, baseCounter: doc.counter })
    await service.deleteSegment(id, ids[2])
    probe.log.length = 0
    const first = await service.fetchFirstBlocks(id)
    expect(probe.log).toEqual(['SELECT c.id'])
    expect(Object.keys(first)).toEqual([ids[0], ids[1]])
    expect(first[ids[1]]).toBeNull()
    expect(first[ids[0]]).toEqual(await sealed(`${ids[0]}-b1`, 'One goes on.'))
  })

  it('reorderSegments moves only what changed: one chapter moved either way is one transaction', async () => {
    const { service, id, ids, probe } = await storyWithThree()
    for (const order of [[ids[1], ids[2], ids[0]], [ids[2], ids[1], ids[0]], [ids[2], ids[1], ids[0]]]) {
      probe.log.length = 0
      await service.reorderSegments(id, order)
      expect(probe.log.filter((l) => l === 'BEGIN')).toHaveLength(1)
      expect((await service.fetchStory(id)).segment_order).toEqual(order)
    }
  })

  it('saveSegmentMeta lays the given plan members over the stored plan', async () => {
    const { service, id, ids } = await storyWithThree()
    await service.saveSegmentMeta(id, ids[0], { title: 'Opening', synopsis: 'It begins', meta: { POV: 'Ana' }, color: 'rose' })
    await service.saveSegmentMeta(id, ids[0], { color: null })
    const seg = (await service.fetchStory(id)).segments[0]
    expect(seg).toMatchObject({ title: 'Opening', synopsis: 'It begins', meta: { POV: 'Ana' }, color: null })
  })

  it.each([
    ['invalid meta', { meta: 'not facts' }, 'saveSegmentMeta: invalid meta'],
    ['invalid color', { color: 'ultraviolet' }, 'saveSegmentMeta: invalid color'],
  ])('saveSegmentMeta with %s fails before anything changes', async (_name, fields, message) => {
    const { service, id, ids, probe } = await storyWithThree()
    probe.log.length = 0
    await expect(service.saveSegmentMeta(id, ids[0], { title: 'X', ...fields } as never)).rejects.toThrow(message)
    expect(probe.log).toEqual([])
  })
})

describe('fewestMoves', () => {
  const apply = (live: string[], moves: Array<[string, number]>) => {
    const list = [...live]
    for (const [id, at] of moves) {
      list.splice(list.indexOf(id), 1)
      list.splice(at, 0, id)
    }
    return list
  }
  it.each([
    ['in place', 'abcdef', 'abcdef', 0],
    ['one moved up', 'abcdef', 'aebcdf', 1],
    ['one moved down', 'abcdef', 'acdebf', 1],
    ['first to last', 'abcdef', 'bcdefa', 1],
    ['last to first', 'abcdef', 'fabcde', 1],
    ['two swapped', 'abcdef', 'adcbef', 2],
    ['reversed', 'abcd', 'dcba', 3],
  ])('%s', (_name, live, order, count) => {
    const moves = fewestMoves([...live], [...order])
    expect(moves).toHaveLength(count)
    expect(apply([...live], moves).join('')).toBe(order)
  })
  it('any permutation comes out right', () => {
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648
    for (let n = 0; n < 200; n++) {
      const live = Array.from({ length: 1 + (n % 9) }, (_, i) => `c${i}`)
      const order = live.map((id) => [next(), id] as const).sort((a, b) => a[0] - b[0]).map(([, id]) => id)
      expect(apply(live, fewestMoves(live, order))).toEqual(order)
    }
  })
})

describe('deleting', () => {
  it('a story never opened in this page is removed without opening it', async () => {
    const { service, probe } = browserService()
    const { id } = await service.createStory({ title: 'Gone' })
    const fresh = createStoryService(probe.store, clock)
    probe.opens.length = 0
    await fresh.deleteStory(id)
    expect(probe.opens).toEqual([])
    expect(await fresh.listStories()).toEqual([])
  })

  it('an open story is settled, closed and removed; using it again fails', async () => {
    const { service, probe } = browserService()
    const story = await service.createStory({ title: 'Gone' })
    probe.log.length = 0
    await service.deleteStory(story.id)
    expect(probe.log).toEqual(['UPDATE revisions'])
    expect(await service.listStories()).toEqual([])
    await expect(service.fetchStory(story.id)).rejects.toThrow()
  })
})

describe('on the device through the host', () => {
  it('create, save, list, reopen in a new page and delete; an unknown id creates no file', async () => {
    const { answer } = await sqlJsAnswer()
    const host = createFakeHost({ sql: answer })
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    const service = createStoryService(deviceFileStore, clock)
    const story = await service.createStory({ title: 'On disk' })
    const ch = story.segment_order[0]
    const doc = await service.fetchChapterDoc(story.id, ch)
    const saved = await service.saveChapterEdit(story.id, ch, {
      order: ['b1'],
      changed: [{ blockId: 'b1', content: await sealed('b1', 'three small words'), wordCount: 3 }],
      baseManifestId: doc.manifestId,
      baseCounter: 0,
    })
    expect(saved).toEqual({ ok: true, counter: 1 })
    expect([...host.files.keys()].sort()).toEqual([`vorls/${story.id}.vorl`, 'vorls/order.json'])

    const nextPage = createStoryService(deviceFileStore, clock)
    expect((await nextPage.listStories()).map((s) => s.title)).toEqual(['On disk'])
    expect((await nextPage.fetchStory(story.id)).segments[0].word_count).toBe(3)

    expect(await nextPage.fetchFirstBlocks(story.id)).toEqual({ [ch]: await sealed('b1', 'three small words') })

    await nextPage.deleteStory(story.id)
    expect([...host.files.keys()]).toEqual(['vorls/order.json'])
    await expect(nextPage.fetchStory(story.id)).rejects.toThrow(`Story not found: ${story.id}`)
    await expect(nextPage.fetchStory('../../x')).rejects.toThrow('Invalid device story id')
    expect([...host.files.keys()]).toEqual(['vorls/order.json'])
  })
})

describe('portable bundles', () => {
  /** A story with history (status "editing"), a proofread pass, a cut, plans, settings and a binned chapter. */
  async function richStory(service: ReturnType<typeof createStoryService>) {
    const story = await service.createStory({ title: 'Full of things' })
    const [ch1] = story.segment_order
    await service.saveStoryMeta(story.id, { status: 'editing', target_wordcount: 50_000, page_size: 'a5', book_meta: { author: 'R. Ink' }, chapter_numbering: 'Chapter {n}' })
    let doc = await service.fetchChapterDoc(story.id, ch1)
    const save = async (chapter: string, order: string[], changed: [string, string][]) => {
      doc = await service.fetchChapterDoc(story.id, chapter)
      const edit = {
        order,
        changed: await Promise.all(changed.map(async ([id, text]) => ({ blockId: id, content: await sealed(id, text), wordCount: text.split(' ').length }))),
        baseManifestId: doc.manifestId,
        baseCounter: doc.counter,
      }
      expect((await service.saveChapterEdit(story.id, chapter, edit)).ok).toBe(true)
    }
    await save(ch1, ['b1', 'b2'], [['b1', 'First line'], ['b2', 'Second line']])
    await service.recordPass(story.id, ch1, 'b1')
    await save(ch1, ['b1', 'b2'], [['b1', 'First line, revised']])
    await service.recordPass(story.id, ch1, 'b1')
    await save(ch1, ['b2'], []) // b1 has history: it becomes a cut
    await service.recordPass(story.id, ch1, 'b2')
    const two = await service.addSegment(story.id, { kind: 'scene', title: 'Two' })
    await save(two.id, ['b3'], [['b3', 'Third block here']])
    await service.saveSegmentMeta(story.id, two.id, { synopsis: 'The turn', meta: { POV: 'Ana' }, color: 'rose' })
    const binned = await service.addSegment(story.id, { kind: 'chapter', title: 'Binned' })
    await service.deleteSegment(story.id, binned.id)
    return story.id
  }
  const withoutIds = (segments: { id: string }[]) => segments.map(({ id: _id, ...rest }) => rest)

  it('export → import → export gives the same bundle, with history, passes, cuts and plans', async () => {
    const { service } = browserService()
    const id = await richStory(service)
    const first = await service.exportPortableStory(id)
    expect(first.story_pack?.cuts).toHaveLength(1)
    expect(first.chapters.map((c) => c.title)).toEqual(['Chapter 1', 'Two'])
    expect(first.story_pack!.revisions.map((r) => [r.block_id, r.rev_no])).toEqual([['b1', 1], ['b1', 2]])
    expect(first.chapters[0].pack.passes.map((p) => [p.block_id, p.rev_no])).toEqual([['b2', 1]])

    const imported = await service.importPortableStory(JSON.parse(JSON.stringify(first)))
    expect(imported.id).not.toBe(id)
    const original = await service.fetchStory(id)
    expect(imported).toMatchObject({ title: 'Full of things', status: 'editing', target_wordcount: 50_000, page_size: 'a5', book_meta: { author: 'R. Ink' }, deleted: [] })
    expect(withoutIds(imported.segments)).toEqual(withoutIds(original.segments))
    expect(imported.segments[0]).toMatchObject({ word_count: 2, proofed_blocks: 1, total_blocks: 1 })

    const second = await service.exportPortableStory(imported.id)
    expect({ ...second, exported_at: 0 }).toEqual({ ...first, exported_at: 0 })
    expect((await service.listStories()).map((s) => s.id)).toEqual([id, imported.id])
  })

  it('an import the page never finished is not listed, and the next page removes it', async () => {
    const { service, storage } = browserService()
    const id = await richStory(service)
    const bundle = await service.exportPortableStory(id)
    const keysBefore = [...storage.map.keys()].sort()
    // a page whose import stops for good at the second chapter (the tab is closed, the app killed)
    const inner = createBrowserFileStore(storage)
    let chapters = 0
    const stalling: FileStore = {
      ...inner,
      async open(storyId, options) {
        const opened = await inner.open(storyId, options)
        const run = opened.driver.run
        opened.driver.run = (sql, params) => (sql.startsWith('INSERT INTO chapters') && ++chapters === 2 ? new Promise(() => {}) : run(sql, params))
        return opened
      },
    }
    const dying = createStoryService(stalling, clock)
    void dying.importPortableStory(bundle)
    await vi.waitFor(() => expect(chapters).toBe(2))
    expect((await dying.listStories()).map((s) => s.id)).toEqual([id])

    const next = createStoryService(createBrowserFileStore(storage), clock)
    expect((await next.listStories()).map((s) => [s.id, s.title])).toEqual([[id, 'Full of things']])
    expect([...storage.map.keys()].sort()).toEqual(keysBefore)
  })

  it('an import that fails half-way leaves no story', async () => {
    const { service, probe, storage } = browserService()
    const id = await richStory(service)
    const bundle = await service.exportPortableStory(id)
    const keysBefore = [...storage.map.keys()].sort()
    let chapters = 0
    probe.fail((sql) => (sql.startsWith('INSERT INTO chapters') && ++chapters === 2 ? 'disk full' : null))
    await expect(service.importPortableStory(bundle)).rejects.toThrow('disk full')
    probe.fail(null)
    expect((await service.listStories()).map((s) => s.id)).toEqual([id])
    expect([...storage.map.keys()].sort()).toEqual(keysBefore)
    expect(JSON.parse(storage.map.get('qv-vorls:index')!)).toEqual([id])
  })

  it.each([
    ['not a bundle', { format: 'something-else' }, 'Unsupported story bundle format: something-else'],
    ['malformed encryption', { format: 'quorvel-story', version: 3, story: { title: 'x', status: 'drafting' }, chapters: [], encryption: { mode: 'password' } }, 'Invalid story bundle: malformed encryption metadata'],
  ])('an import of %s fails before any story is made', async (_name, bundle, message) => {
    const { service, probe } = browserService()
    await expect(service.importPortableStory(bundle)).rejects.toThrow(message)
    expect(probe.opens).toEqual([])
  })
})
