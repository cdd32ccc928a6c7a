// The draft cache: files and keys, the absent rule, sync state, the pending
// queue, its replay against fake uploads, and survival across a restart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { activeCounter, isChapterPack, type ChapterPack, type StoryPack } from '../../story-db/index'
import type { ChapterPackResult, ChapterPackUpload } from './account-stories'
import {
  browserDraftFiles,
  cacheStoryList,
  coalescePending,
  createDraftCache,
  desktopDraftFiles,
  DRAFT_CACHE_VERSION,
  getDraftCache,
  readCachedStoryList,
  setDraftCache,
  storyRecordPath,
  storySyncState,
  type DraftFiles,
  type PendingSave,
} from './draft-cache'
import { ApiFetchError } from './web-api-client'
import { isNetworkError } from './network-error'
import type { Story } from './story-records'
import { useStoryDraftCache } from './story-draft-cache'
import { createFakeHost } from '../testing/fake-host'

const sealed = (text: string) => ({ format: 'quorvel-sealed' as const, version: 1 as const, compression: 'gzip' as const, cipher: 'none' as const, data: text })

/** A chapter pack whose active manifest "m" is at `counter`, one block per text. */
function pack(counter: number, texts: string[], manifestId = 'm'): ChapterPack {
  return {
    format: 'vorl-chapter-pack',
    version: 1,
    manifests: [{ id: manifestId, name: 'main', is_active: true, save_counter: counter, created_at: 1, entries: texts.map((_, i) => ({ block_id: `b${i}`, rev_no: 1 })) }],
    revisions: texts.map((t, i) => ({ block_id: `b${i}`, rev_no: 1, content: sealed(t), created_in_phase: 'drafting', created_at: 1, last_edited_at: 1, settled_at: null, word_count: 1 })),
    passes: [],
  }
}
const storyPack = (counter: number): StoryPack => ({ format: 'vorl-story-pack', version: 1, counter, cuts: [], revisions: [] })
const story = (id: string, order: string[] = []): Story => ({
  id,
  owner_uid: 'u1',
  title: 'T',
  status: 'drafting',
  segment_order: order,
  target_wordcount: 0,
  chapter_numbering: null,
  book_meta: null,
  created_at: 1,
  updated_at: 1,
  encryption: null,
  shared_uids: [],
  share_token: null,
})
const entry = (segment: string, counter: number, base: number): PendingSave => ({
  segment_id: segment,
  pack: pack(counter, [`${segment}${counter}`]),
  base: { manifestId: 'm', counter: base },
  word_count: 1,
  queued_at: 0,
})

function memoryFiles() {
  const texts = new Map<string, string>()
  let failWrites = false
  let failReads = 0
  const files: DraftFiles = {
    read: async (p) => {
      if (failReads > 0) {
        failReads--
        throw new Error('failed to read: invalid UTF-8')
      }
      return texts.get(p) ?? null
    },
    write: async (p, t) => {
      if (failWrites) throw new Error('disk full')
      texts.set(p, t)
    },
  }
  return { texts, files, failWrites: (on: boolean) => (failWrites = on), failReads: (times: number) => (failReads = times) }
}

const offlineError = () => new ApiFetchError('no answer')

/** A fake web API for one story: chapters with a stored base; records every upload. */
function fakeServer(start: Record<string, ChapterPack>) {
  const stored = new Map(Object.entries(start))
  const uploads: { segment: string; base: string; pack: ChapterPack }[] = []
  let offline = false
  const upload = async (segment: string, u: ChapterPackUpload): Promise<ChapterPackResult> => {
    if (offline) throw offlineError()
    uploads.push({ segment, base: `${u.base.manifestId}:${u.base.counter}`, pack: u.pack })
    const now = activeCounter(stored.get(segment)!)
    if (now.manifestId !== u.base.manifestId || now.counter !== u.base.counter) return { ok: false, conflict: now }
    stored.set(segment, u.pack)
    return { ok: true, ...activeCounter(u.pack) }
  }
  const fetch = async (segment: string) => {
    if (offline) throw offlineError()
    const p = stored.get(segment)!
    return { pack: p, ...activeCounter(p) }
  }
  return { stored, uploads, upload, fetch, setOffline: (v: boolean) => (offline = v) }
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => undefined))
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  setDraftCache(undefined)
})

describe('cache files', () => {
  it('paths are per writer and built from encoded ids', () => {
    expect(storyRecordPath('u1', 's-1')).toBe('drafts/u1/s-1.json')
    expect(storyRecordPath('../u', 'a/b')).toBe('drafts/%2E%2E%2Fu/a%2Fb.json')
    expect(storyRecordPath('u1', 'stories')).not.toBe('drafts/u1/stories.json')
  })

  it.each([
    ['missing', undefined],
    ['empty', ''],
    ['not JSON', '{"version":2'],
    ['version 1', JSON.stringify({ version: 1, cached_at: 1, story: story('s'), contents: {}, pending: [], pending_story_pack: null })],
    ['without a story', JSON.stringify({ version: 2, cached_at: 1, contents: {}, pending: [] })],
  ])('a %s story file reads as absent', async (_name, text) => {
    const { texts, files } = memoryFiles()
    if (text !== undefined) texts.set(storyRecordPath('u1', 's'), text)
    expect(await createDraftCache(files).readStory('u1', 's')).toBeNull()
  })

  it('desktop files go through the fs plugin under drafts/<uid>/', async () => {
    const host = createFakeHost()
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    const cache = getDraftCache()!
    await cache.writeStoryList('u1', { version: 2, cached_at: 5, stories: [story('s1')] })
    expect([...host.files.keys()]).toEqual(['drafts/u1/stories.json'])
    expect((await cache.readStoryList('u1'))?.stories[0].id).toBe('s1')
    expect(await cache.readStory('u1', 'nope')).toBeNull()
    expect(getDraftCache()).toBe(cache)
  })

  it('a browser keeps them under "qv-drafts:" only with the flag', async () => {
    const items = new Map<string, string>()
    const local = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) }
    vi.stubGlobal('localStorage', local)
    expect(getDraftCache()).toBeNull()
    await cacheStoryList('u1', [story('s1')])
    expect(items.size).toBe(0)
    setDraftCache(undefined)
    items.set('qv-draft-cache', '1')
    await cacheStoryList('u1', [story('s1')])
    expect(JSON.parse(items.get('qv-drafts:drafts/u1/stories.json')!).stories[0].id).toBe('s1')
    expect((await readCachedStoryList('u1'))?.version).toBe(DRAFT_CACHE_VERSION)
    expect(await readCachedStoryList('')).toBeNull()
  })

  it('writes of one file land in call order, even when an earlier one is slower', async () => {
    const m = memoryFiles()
    const delays = [30, 0, 20, 0]
    const slow: DraftFiles = { read: m.files.read, write: (p, t) => new Promise((done) => setTimeout(done, delays.shift() ?? 0)).then(() => m.files.write(p, t)) }
    const cache = createDraftCache(slow)
    setDraftCache(cache)
    await Promise.all([cacheStoryList('u1', [story('older')]), cacheStoryList('u1', [story('newer')])])
    expect((await readCachedStoryList('u1'))?.stories[0].id).toBe('newer')
    const record = (title: string) => ({ version: 2, cached_at: 1, story: { ...story('s1'), title }, contents: {}, pending: [], pending_story_pack: null })
    await Promise.all([cache.writeStory('u1', 's1', record('older')), cache.writeStory('u1', 's1', record('newer'))])
    expect((await cache.readStory('u1', 's1'))?.story.title).toBe('newer')
  })

  it('a failing list write only warns', async () => {
    const m = memoryFiles()
    m.failWrites(true)
    setDraftCache(createDraftCache(m.files))
    await cacheStoryList('u1', [])
    expect(console.warn).toHaveBeenCalledWith('draft cache unavailable:', expect.any(Error))
  })
})

describe('queue rules', () => {
  it('queueing A, B, A leaves [B, A] with the newest A on its first base', () => {
    let list: PendingSave[] = []
    for (const e of [entry('A', 4, 3), entry('B', 8, 7), entry('A', 5, 4)]) list = coalescePending(list, e)
    expect(list.map((e) => [e.segment_id, e.pack.manifests[0].save_counter, e.base.counter])).toEqual([
      ['B', 8, 7],
      ['A', 5, 3],
    ])
  })

  it('isNetworkError is true only for a request that got no answer', () => {
    expect(isNetworkError(offlineError())).toBe(true)
    expect(isNetworkError(new ApiFetchError('x', { status: 401 }))).toBe(false)
    expect(isNetworkError(new Error('disk full'))).toBe(false)
    expect(isNetworkError('offline')).toBe(false)
    expect(isNetworkError(null)).toBe(false)
  })

  it.each([
    ['pending', [entry('A', 2, 1)], ['A', 'B'], { A: true, B: true }, 'pending'],
    ['complete', [], ['A', 'B'], { A: true, B: true }, 'complete'],
    ['partial: a chapter missing', [], ['A', 'B'], { A: true }, 'partial'],
    ['partial: no chapters', [], [], {}, 'partial'],
  ] as const)('sync state %s', async (_name, pending, order, contents, state) => {
    const m = memoryFiles()
    setDraftCache(createDraftCache(m.files))
    const c = useStoryDraftCache('u1', 's1')
    await c.cacheStory(story('s1', [...order]))
    for (const id of Object.keys(contents)) await c.cacheSegment(id, { pack: pack(1, ['x']), manifestId: 'm', counter: 1 })
    for (const p of pending) await c.queueSave(p.segment_id, p)
    expect(await storySyncState('u1', story('s1', [...order]))).toBe(state)
    expect(await storySyncState('u1', story('other', ['A']))).toBeNull()
  })
})

describe('per-story cache', () => {
  it('queues nothing before the story was cached, and answers the fallbacks', async () => {
    const c = useStoryDraftCache('u1', 's1', { cache: createDraftCache(memoryFiles().files) })
    expect(await c.queueSave('A', entry('A', 2, 1))).toBe(false)
    expect(await c.queueStoryPackSave({ pack: storyPack(1), base: { counter: 0 } })).toBe(false)
    expect(await c.loadFallback()).toBeNull()
    expect(await c.segmentFallback('A')).toBeNull()
    expect(c.offline.value).toBe(false)
    const guest = useStoryDraftCache('', 's1', { cache: createDraftCache(memoryFiles().files) })
    await guest.cacheStory(story('s1'))
    expect(await guest.loadFallback()).toBeNull()
  })

  it('a failed cache write answers false, not "queued"', async () => {
    const m = memoryFiles()
    const c = useStoryDraftCache('u1', 's1', { cache: createDraftCache(m.files) })
    await c.cacheStory(story('s1'))
    m.failWrites(true)
    expect(await c.queueSave('A', entry('A', 2, 1))).toBe(false)
    expect(await c.queueStoryPackSave({ pack: storyPack(1), base: { counter: 0 } })).toBe(false)
    expect(console.warn).toHaveBeenCalledWith('draft cache unavailable:', expect.any(Error))
    // What was not stored is not kept in memory either: nothing waits, no replay sends it.
    expect(c.hasPending.value).toBe(false)
    m.failWrites(false)
    const server = fakeServer({ A: pack(1, ['A1']) })
    expect(await c.replayPending(server.upload, async () => ({ ok: true, counter: 1 }))).toBe('drained')
    expect(server.uploads).toEqual([])
    expect(await c.segmentFallback('A')).toBeNull()
  })

  it.each([
    ['a read that fails once', 1, null],
    ['a read that always fails', Infinity, null],
    ['garbage', 0, '\u0000\u00ff not json'],
    ['a version 1 record', 0, JSON.stringify({ version: 1, story: story('s1'), pending: [] })],
  ])('%s reads as absent; the next write replaces it, keeping its readable text aside', async (_name, fails, text) => {
    const m = memoryFiles()
    const path = storyRecordPath('u1', 's1')
    const earlier = useStoryDraftCache('u1', 's1', { cache: createDraftCache(m.files) })
    await earlier.cacheStory(story('s1', ['A']))
    await earlier.queueSave('A', entry('A', 2, 1))
    const original = text ?? m.texts.get(path)!
    m.texts.set(path, original)

    m.failReads(fails)
    const c = useStoryDraftCache('u1', 's1', { cache: createDraftCache(m.files) })
    expect(await c.loadFallback()).toBeNull()
    expect(console.warn).toHaveBeenCalledWith('draft cache unavailable:', expect.any(Error))
    await c.cacheStory(story('s1', ['A']))
    expect(await c.queueSave('A', entry('A', 3, 2))).toBe(true)
    m.failReads(0)

    expect((await createDraftCache(m.files).readStory('u1', 's1'))?.pending.map((p) => p.pack.manifests[0].save_counter)).toEqual([3])
    const aside = [...m.texts.keys()].filter((k) => k.startsWith(`${path}.unreadable-`))
    if (fails === Infinity) expect(aside).toEqual([])
    else expect(aside.map((k) => m.texts.get(k))).toEqual([original])
  })

  it('fallbacks prefer the pending pack, and queued saves survive a restart', async () => {
    const m = memoryFiles()
    const cache = createDraftCache(m.files)
    const first = useStoryDraftCache('u1', 's1', { cache })
    await first.cacheStory(story('s1', ['A']))
    await first.cacheSegment('A', { pack: pack(1, ['old']), manifestId: 'm', counter: 1 })
    expect(await first.queueSave('A', entry('A', 2, 1))).toBe(true)
    expect(await first.queueSave('A', entry('A', 3, 2))).toBe(true)
    expect([first.offline.value, first.hasPending.value]).toEqual([true, true])

    const again = useStoryDraftCache('u1', 's1', { cache })
    expect((await again.loadFallback())?.id).toBe('s1')
    expect(again.hasPending.value).toBe(true)
    const fallback = await again.segmentFallback('A')
    expect([fallback?.manifestId, fallback?.counter, fallback?.pack.revisions[0].content.data]).toEqual(['m', 3, 'A3'])
    const record = await cache.readStory('u1', 's1')
    expect(record?.pending.map((p) => [p.segment_id, p.base.counter])).toEqual([['A', 1]])
  })

  it('prefetches only chapters it has neither cached nor pending', async () => {
    const c = useStoryDraftCache('u1', 's1', { cache: createDraftCache(memoryFiles().files) })
    await c.cacheStory(story('s1', ['A', 'B', 'C']))
    await c.cacheSegment('A', { pack: pack(1, ['a']), manifestId: 'm', counter: 1 })
    await c.queueSave('B', entry('B', 2, 1))
    const asked: string[] = []
    await c.prefetchMissing(['A', 'B', 'C'], async (id) => (asked.push(id), { pack: pack(1, [id]), manifestId: 'm', counter: 1 }))
    expect(asked).toEqual(['C'])
    expect((await c.segmentFallback('C'))?.pack.revisions[0].content.data).toBe('C')
  })
})

describe('replay', () => {
  async function queued(server: ReturnType<typeof fakeServer>, saves: PendingSave[], storySave?: StoryPack) {
    const m = memoryFiles()
    const cache = createDraftCache(m.files)
    const c = useStoryDraftCache('u1', 's1', { cache, now: () => Date.UTC(2025, 2, 1, 9, 30) })
    await c.cacheStory(story('s1'))
    for (const s of saves) expect(await c.queueSave(s.segment_id, s)).toBe(true)
    if (storySave) await c.queueStoryPackSave({ pack: storySave, base: { counter: storySave.counter - 1 } })
    return { c, cache, pendingIds: async () => (await cache.readStory('u1', 's1'))!.pending.map((p) => p.segment_id) }
  }

  it('sends B before A after A, B, A were queued, and drains', async () => {
    const server = fakeServer({ A: pack(1, ['a']), B: pack(1, ['b']) })
    const { c, pendingIds } = await queued(server, [entry('A', 2, 1), entry('B', 2, 1), entry('A', 3, 2)])
    expect(await c.replayPending(server.upload)).toBe('drained')
    expect(server.uploads.map((u) => `${u.segment}@${u.base}`)).toEqual(['B@m:1', 'A@m:1'])
    expect(await pendingIds()).toEqual([])
    expect([c.offline.value, c.hasPending.value]).toEqual([false, false])
  })

  it('without an answer everything stays pending and offline stays true', async () => {
    const server = fakeServer({ A: pack(1, ['a']), B: pack(1, ['b']) })
    server.setOffline(true)
    const { c, pendingIds } = await queued(server, [entry('A', 2, 1), entry('B', 2, 1)])
    expect(await c.replayPending(server.upload, null, server.fetch)).toBe('still-offline')
    expect(await pendingIds()).toEqual(['A', 'B'])
    expect(c.offline.value).toBe(true)
  })

  it('a second entry meeting a conflict twice stops the replay with "conflict"', async () => {
    const server = fakeServer({ A: pack(1, ['a']), B: pack(5, ['b']), C: pack(1, ['c']) })
    const { c, pendingIds } = await queued(server, [entry('A', 2, 1), entry('B', 2, 1), entry('C', 2, 1)])
    const stubborn = async (segment: string, u: ChapterPackUpload) =>
      segment === 'B' ? ({ ok: false, conflict: { manifestId: 'm', counter: 9 } } as const) : server.upload(segment, u)
    expect(await c.replayPending(stubborn, null, server.fetch)).toBe('conflict')
    expect(await pendingIds()).toEqual(['B', 'C'])
  })

  it('merges a conflict so the offline text is kept as an inactive "conflict …" manifest', async () => {
    const server = fakeServer({ A: pack(4, ['server text']), B: pack(1, ['b']) })
    const { c, pendingIds } = await queued(server, [entry('A', 2, 1), entry('B', 2, 1)])
    expect(await c.replayPending(server.upload, null, server.fetch)).toBe('conflicts-preserved')
    const merged = server.stored.get('A')!
    expect(isChapterPack(merged)).toBe(true)
    expect(merged.manifests.map((m) => [m.name, m.is_active])).toEqual([
      ['main', true],
      ['conflict 2025-03-01T09:30:00.000Z', false],
    ])
    expect(merged.revisions.map((r) => r.content.data)).toEqual(['server text', 'A2'])
    expect(server.uploads.map((u) => `${u.segment}@${u.base}`)).toEqual(['A@m:1', 'A@m:4', 'B@m:1'])
    expect(await pendingIds()).toEqual([])
    expect(c.offline.value).toBe(false)
  })

  it('an offline version meeting an empty chapter asks whether the story is protected, only for readable text', async () => {
    const cases = [
      { name: 'readable, the story protected', cipher: 'none', answer: true, outcome: 'still-offline', asked: 1 },
      { name: 'readable, no answer to the question', cipher: 'none', answer: 'no answer', outcome: 'still-offline', asked: 1 },
      { name: 'readable, the story readable', cipher: 'none', answer: false, outcome: 'conflicts-preserved', asked: 1 },
      { name: 'sealed, the story protected', cipher: 'aes-256-gcm', answer: true, outcome: 'conflicts-preserved', asked: 0 },
    ] as const
    for (const { name, cipher, answer, outcome, asked } of cases) {
      // The rewrite of protection moved the empty chapter's counter on; the server pack shows no sign of it.
      const server = fakeServer({ A: pack(5, []) })
      const save = entry('A', 2, 1)
      save.pack.revisions[0].content = { ...save.pack.revisions[0].content, cipher, ...(cipher === 'none' ? {} : { iv: 'aXY=' }) }
      const { c, pendingIds } = await queued(server, [save])
      let questions = 0
      const isProtected = async () => {
        questions++
        if (answer === 'no answer') throw offlineError()
        return answer
      }
      expect(await c.replayPending(server.upload, null, server.fetch, isProtected), name).toBe(outcome)
      expect(questions, name).toBe(asked)
      const kept = outcome === 'still-offline'
      expect(await pendingIds(), name).toEqual(kept ? ['A'] : [])
      expect(server.stored.get('A')!.revisions.map((r) => r.content.data), name).toEqual(kept ? [] : ['A2'])
    }
  })

  it('a pending story pack without its uploader stays after the chapter packs were sent', async () => {
    const server = fakeServer({ A: pack(1, ['a']) })
    const { c, cache, pendingIds } = await queued(server, [entry('A', 2, 1)], storyPack(3))
    expect(await c.replayPending(server.upload)).toBe('still-offline')
    expect(await pendingIds()).toEqual([])
    expect((await cache.readStory('u1', 's1'))!.pending_story_pack?.pack.counter).toBe(3)
    const sent: number[] = []
    expect(await c.replayPending(server.upload, async (u) => (sent.push(u.base.counter), { ok: true, counter: u.pack.counter }))).toBe('drained')
    expect(sent).toEqual([2])
    expect((await cache.readStory('u1', 's1'))!.pending_story_pack).toBeNull()
  })

  it('two replays at once send each entry once', async () => {
    const server = fakeServer({ A: pack(1, ['a']), B: pack(1, ['b']) })
    const { c } = await queued(server, [entry('A', 2, 1), entry('B', 2, 1)])
    const both = await Promise.all([c.replayPending(server.upload, null, server.fetch), c.replayPending(server.upload, null, server.fetch)])
    expect(both).toEqual(['drained', 'drained'])
    expect(server.uploads.map((u) => u.segment)).toEqual(['A', 'B'])
  })

  it('a save queued while a merged pack is sent is merged in turn, not laid over the merge', async () => {
    const server = fakeServer({ A: pack(4, ['server text']) })
    const { c, cache } = await queued(server, [entry('A', 2, 1)])
    let queuedDuring = false
    const during = async (segment: string, u: ChapterPackUpload) => {
      const answer = await server.upload(segment, u)
      if (answer.ok && !queuedDuring) {
        queuedDuring = true
        await c.queueSave('A', entry('A', 3, 2))
      }
      return answer
    }
    expect(await c.replayPending(during, null, server.fetch)).toBe('conflicts-preserved')
    expect((await cache.readStory('u1', 's1'))!.pending.map((p) => p.base.counter)).toEqual([1])
    expect(await c.replayPending(server.upload, null, server.fetch)).toBe('conflicts-preserved')
    const texts = server.stored.get('A')!.revisions.map((r) => r.content.data)
    expect(texts).toEqual(expect.arrayContaining(['server text', 'A2', 'A3']))
    expect(server.stored.get('A')!.manifests.filter((m) => m.name.startsWith('conflict ')).length).toBe(2)
  })

  it('a save queued for the chapter being sent stays pending, on the base just confirmed', async () => {
    const server = fakeServer({ A: pack(1, ['a']) })
    const { c, cache } = await queued(server, [entry('A', 2, 1)])
    const during = async (segment: string, u: ChapterPackUpload) => {
      const answer = await server.upload(segment, u)
      await c.queueSave('A', entry('A', 3, 2))
      return answer
    }
    expect(await c.replayPending(during, null, server.fetch)).toBe('drained')
    const left = (await cache.readStory('u1', 's1'))!.pending
    expect(left.map((p) => [p.pack.manifests[0].save_counter, p.base.counter])).toEqual([[3, 2]])
    expect(c.hasPending.value).toBe(true)
    expect(await c.replayPending(server.upload, null, server.fetch)).toBe('drained')
    expect(activeCounter(server.stored.get('A')!).counter).toBe(3)
  })
})
