// The account half of the editor screen over the real pack engine and draft cache, against a
// stand-in of the web API with its base checks: opening offline from the cached record
// (history rule included), chapters from the cached pack, the queue replayed before a load,
// and what each replay outcome shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { activeCounter, createPackEngine, emptyStoryPack, openMemoryPackDb, unwrapContent, wrapContent } from '../../story-db/index'
import type { ChapterPack, StoryPack } from '../../story-db/index'
import { ApiFetchError, createDraftCache, openStoredContent, sealContent, useStoryDraftCache } from '../../storage/index'
import type { Story } from '../../storage/index'
import type { SaveIndicatorState } from '../save/indicator'
import { CONFLICT_COPY_MESSAGE, CONFLICT_KEPT_MESSAGE, CONFLICT_MESSAGE_MS, useAccountStory, type AccountStory } from './account-story'
import type { EditorStories } from './editor-stories'
import { OFFLINE_NO_COPY, openFailureText } from './use-editor-screen'

const SEG = 'seg-1'
const HOUR_AND_HALF = 91 * 60_000
const emptyPack = (): ChapterPack => ({
  format: 'vorl-chapter-pack',
  version: 1,
  manifests: [{ id: 'm-main', name: 'main', is_active: true, save_counter: 0, created_at: 1, entries: [] }],
  revisions: [],
  passes: [],
  plan: null,
})

let down: boolean
let chapter: { pack: ChapterPack; manifestId: string; counter: number }
let storyPack: { pack: StoryPack | null; counter: number }
let requests: string[]
let files: Map<string, string>
let indicator: SaveIndicatorState[]
let reloads: string[]
let clock: number
let screen: AccountStory
const record = { id: 'story-1', status: 'editing', segment_order: [SEG], segments: [{ id: SEG, title: 'One' }] } as unknown as Story
/** The record's encryption on the web API (set when protection is turned on elsewhere). */
let encryption: unknown

const net = (what: string) => {
  requests.push(what)
  if (down) throw new ApiFetchError('Network request failed')
}

const stories: EditorStories = {
  fetchStory: async () => (net('story'), { ...structuredClone(record), encryption }),
  fetchChapterPack: async () => (net('fetch'), structuredClone(chapter)),
  async saveChapterPack(_uid, _story, _seg, upload) {
    net(`upload@${upload.base.counter}`)
    if (upload.base.manifestId !== chapter.manifestId || upload.base.counter !== chapter.counter) {
      return { ok: false, conflict: { manifestId: chapter.manifestId, counter: chapter.counter } }
    }
    chapter = { pack: upload.pack, ...activeCounter(upload.pack) }
    return { ok: true, ...activeCounter(upload.pack) }
  },
  fetchStoryPack: async () => (net('story-pack'), structuredClone(storyPack)),
  saveStoryPack: async (_uid, _story, upload) => {
    net('story-pack upload')
    if (upload.base.counter !== storyPack.counter) return { ok: false, conflict: { counter: storyPack.counter } }
    storyPack = { pack: upload.pack, counter: upload.pack.counter }
    return { ok: true, counter: upload.pack.counter }
  },
  fetchChapterDoc: async () => null,
  saveChapterEdit: async () => null,
  saveStoryMeta: async () => undefined,
  addSegment: async () => {
    throw new Error('not here')
  },
  reorderSegments: async () => undefined,
  splitSegment: async () => null,
}

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })

function make(over: EditorStories = stories): AccountStory {
  const cache = createDraftCache({ read: async (p) => files.get(p) ?? null, write: async (p, t) => void files.set(p, t) })
  return useAccountStory({
    storyId: 'story-1',
    uid: () => 'w1',
    stories: over,
    openBlock: async (content) => unwrapContent(await openStoredContent(content, null)) as Record<string, unknown>,
    setIndicator: (state) => void indicator.push(state),
    openChapterId: () => SEG,
    reloadChapter: async (id) => void reloads.push(id),
    saveBarrier: async () => undefined,
    draftCache: (uid, id) => useStoryDraftCache(uid, id, { cache, now: () => clock }),
    now: () => clock,
  })
}

let base = { manifestId: '', counter: 0 }

async function load() {
  const loaded = await screen.loadChapter(SEG)
  base = { manifestId: loaded.base.manifestId, counter: loaded.base.counter }
  return loaded
}

/** One save of the whole chapter on the base the last load or save left, as the pipeline hands it over. */
async function save(texts: Record<string, string>) {
  const changed = await Promise.all(
    Object.entries(texts).map(async ([id, text]) => ({ blockId: id, wordCount: 2, content: await sealContent(wrapContent(para(id, text)), null) })),
  )
  const result = await screen.saverFor(SEG).save(Object.keys(texts), changed, base.manifestId, base.counter, 2)
  if (result.ok) base = { manifestId: result.manifestId, counter: result.counter }
  return result
}

beforeEach(() => {
  down = false
  encryption = null
  chapter = { pack: emptyPack(), manifestId: 'm-main', counter: 0 }
  storyPack = { pack: null, counter: 0 }
  requests = []
  files = new Map()
  indicator = []
  reloads = []
  clock = 1_000_000
  screen = make()
})
afterEach(async () => {
  vi.useRealTimers()
  await screen.stop()
})

describe('account story of the editor screen', () => {
  it.each([
    ['a 503 from the web API', () => new ApiFetchError('Server Error', { status: 503, statusMessage: 'The identity service is unavailable.' }), 'The identity service is unavailable.'],
    ['no answer and no copy on this device', () => new ApiFetchError('Network request failed'), OFFLINE_NO_COPY],
    ['a 404 from the web API', () => new ApiFetchError('Not Found', { status: 404, statusMessage: 'There is no such story.' }), null],
  ])('opening fails on %s: the screen is told why (null: the story is not there)', async (_, failure, shown) => {
    const failing = make({ ...stories, fetchStory: async () => { throw failure() } })
    const outcome = await failing.openStory('w1').then((story) => ({ story }), (error: unknown) => ({ error }))
    if (shown === null) expect(outcome).toEqual({ story: null })
    else expect(openFailureText((outcome as { error: unknown }).error)).toBe(shown)
    await failing.stop()
  })

  it('opens online: caches the record, loads the story pack, then opens offline from the cache with its status', async () => {
    expect((await screen.openStory('w1'))?.id).toBe('story-1')
    expect(screen.storyPackLoaded.value).toBe(true)
    expect(screen.offline.value).toBe(false)
    await load()
    await screen.stop()

    // A new screen, no answer: the cached record and the cached pack.
    down = true
    screen = make()
    const story = await screen.openStory('w1')
    expect(story?.status).toBe('editing')
    expect(screen.offline.value).toBe(true)
    expect(screen.storyPackLoaded.value).toBe(false)
    const loaded = await load()
    expect(loaded.base.counter).toBe(0)

    // Offline edits keep the history of a story past drafting.
    expect(await save({ a: 'First.' })).toMatchObject({ ok: true, offline: true })
    clock += HOUR_AND_HALF
    expect(await save({ a: 'Second.' })).toMatchObject({ ok: true, offline: true })
    const queued = JSON.parse([...files.values()].find((t) => t.includes('"pending":[{'))!)
    expect(queued.pending[0].pack.revisions.map((r: { rev_no: number }) => r.rev_no).sort()).toEqual([1, 2])
  })

  it('replays what waits before loading a chapter from the web API, so the server copy holds it', async () => {
    await screen.openStory('w1')
    await load()
    down = true
    await save({ a: 'Written offline.' })
    down = false
    requests = []
    await load()
    expect(requests).toEqual(['upload@0', 'fetch'])
    expect(chapter.counter).toBe(1)
  })

  it('a replay that preserved a conflict copy shows the message for 12 seconds, says "Saved" and reloads the chapter', async () => {
    await screen.openStory('w1')
    await load()
    down = true
    await save({ a: 'Mine.' })
    down = false
    // Elsewhere the chapter moved on meanwhile.
    const other = createPackEngine({ openDb: openMemoryPackDb })
    await other.loadStoryPack(null)
    await other.loadChapter(SEG, emptyPack())
    const theirs = await other.applyEdit(SEG, { order: ['x'], changed: [{ blockId: 'x', wordCount: 1, content: await sealContent(wrapContent(para('x', 'Theirs.')), null) }], baseManifestId: 'm-main', baseCounter: 0 })
    chapter = { pack: theirs.pack!, ...activeCounter(theirs.pack!) }
    await other.close()

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await screen.replayOfflineSaves()
    expect(screen.conflictMessage.value).toBe(CONFLICT_COPY_MESSAGE)
    expect(indicator.at(-1)).toBe('saved')
    expect(reloads).toEqual([SEG])
    expect(chapter.pack.manifests.filter((m) => m.name.startsWith('conflict '))).toHaveLength(1)
    vi.advanceTimersByTime(CONFLICT_MESSAGE_MS - 1)
    expect(screen.conflictMessage.value).toBe(CONFLICT_COPY_MESSAGE)
    vi.advanceTimersByTime(1)
    expect(screen.conflictMessage.value).toBeNull()
  })

  it('"drained" after waiting saves says "Saved"; with nothing waiting the indicator stays; a refused conflict copy is an error and a reload', async () => {
    await screen.openStory('w1')
    await load()
    await screen.replayOfflineSaves()
    expect(indicator).toEqual([])
    down = true
    await save({ a: 'One.' })
    down = false
    await screen.replayOfflineSaves()
    expect(indicator).toEqual(['saved'])
    expect(screen.offline.value).toBe(false)

    down = true
    await save({ a: 'One.', b: 'Two.' })
    down = false
    // The server refuses the merged copy too.
    chapter.counter = 9
    const upload = stories.saveChapterPack!
    stories.saveChapterPack = async (uid, id, seg, u) => (u.base.counter === 9 ? { ok: false, conflict: { manifestId: 'm-main', counter: 10 } } : upload(uid, id, seg, u))
    await screen.replayOfflineSaves()
    stories.saveChapterPack = upload
    expect(indicator.at(-1)).toBe('error')
    expect(reloads).toEqual([SEG])
    expect(screen.hasPending.value).toBe(true)
  })
})

describe('a live save refused with 409', () => {
  it('keeps the writer\'s version as a conflict copy on the server\'s base, says so, and answers not ok (the chapter reloads)', async () => {
    await screen.openStory('w1')
    await load()
    expect(await save({ a: 'Shared.' })).toMatchObject({ ok: true })
    // Another window saved the chapter meanwhile.
    const other = createPackEngine({ openDb: openMemoryPackDb })
    await other.loadStoryPack(null)
    await other.loadChapter(SEG, chapter.pack)
    const theirs = await other.applyEdit(SEG, { order: ['a', 'x'], changed: [{ blockId: 'x', wordCount: 1, content: await sealContent(wrapContent(para('x', 'Theirs.')), null) }], baseManifestId: 'm-main', baseCounter: 1 })
    chapter = { pack: theirs.pack!, ...activeCounter(theirs.pack!) }
    await other.close()
    requests = []

    expect(await save({ a: 'Shared.', b: 'Mine.' })).toEqual({ ok: false })
    expect(requests).toEqual(['upload@1', 'fetch', 'story', 'upload@2'])
    expect(screen.conflictMessage.value).toBe(CONFLICT_KEPT_MESSAGE)
    const copies = chapter.pack.manifests.filter((m) => !m.is_active)
    expect(copies.map((m) => m.name)).toEqual([`conflict ${new Date(clock).toISOString()}`])
    expect(copies[0].entries.map((e) => e.block_id)).toEqual(['a', 'b'])
    expect(chapter.counter).toBe(3)
  })

  it('in a story protected meanwhile, readable text is never merged: the save fails and nothing is uploaded', async () => {
    await screen.openStory('w1')
    await load()
    const emptied = emptyPack()
    emptied.manifests[0].save_counter = 1
    chapter = { pack: emptied, manifestId: 'm-main', counter: 1 }
    encryption = { cipher: 'aes-256-gcm' }
    requests = []
    await expect(save({ a: 'Readable.' })).rejects.toThrow()
    expect(requests).toEqual(['upload@0', 'fetch', 'story'])
    expect(chapter.pack.revisions).toEqual([])
    expect(screen.conflictMessage.value).toBeNull()
  })
})

describe('a story protected elsewhere while this screen is open', () => {
  /** What the rewrite of protection leaves behind: counters moved on, the record's encryption set. */
  function protectElsewhere() {
    const emptied = emptyPack()
    emptied.manifests[0].save_counter = 1
    chapter = { pack: emptied, manifestId: 'm-main', counter: 1 }
    storyPack = { pack: emptyStoryPack(1), counter: 1 }
    encryption = { cipher: 'aes-256-gcm' }
  }

  it('an offline version of the empty chapter stays queued: the replay asks the story record', async () => {
    await screen.openStory('w1')
    await load()
    down = true
    await save({ a: 'Readable.' })
    down = false
    protectElsewhere()
    requests = []
    await screen.replayOfflineSaves()
    expect(requests).toEqual(['upload@0', 'fetch', 'story'])
    expect(chapter.pack.revisions).toEqual([])
    expect(screen.hasPending.value).toBe(true)
  })

  it('a cut is not merged into the story pack: the save fails and says so', async () => {
    await screen.openStory('w1')
    await load()
    expect(await save({ a: 'Keep.', b: 'One.' })).toMatchObject({ ok: true })
    clock += HOUR_AND_HALF
    expect(await save({ a: 'Keep.', b: 'Two.' })).toMatchObject({ ok: true })
    protectElsewhere()
    requests = []
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    // The paragraph with history removed: a cut, uploaded before the chapter.
    expect(await save({ a: 'Keep.' })).toEqual({ ok: false })
    quiet.mockRestore()
    expect(requests).toEqual(['story-pack upload', 'story-pack', 'story'])
    expect(storyPack.pack?.cuts).toEqual([])
    expect(indicator.at(-1)).toBe('error')
  })
})
