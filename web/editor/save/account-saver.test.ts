// The account saver over the real pack engine and draft cache, against a small stand-in
// of the web API that keeps one chapter and the story pack with their base checks.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { activeCounter, createPackEngine, emptyStoryPack, openMemoryPackDb, unwrapContent, wrapContent } from '../../story-db/index'
import type { ChapterPack, PackEngine, StoryPack } from '../../story-db/index'
import { ApiFetchError, createDraftCache, isNetworkError, openStoredContent, sealContent, useStoryDraftCache } from '../../storage/index'
import type { StoryDraftCache } from '../../storage/index'
import { createAccountSaver, NOT_QUEUED_MESSAGE, saveStoryPackWithRetry, type AccountSaveContext } from './account-saver'

const SEG = 'seg-1'

function emptyPack(): ChapterPack {
  return {
    format: 'vorl-chapter-pack',
    version: 1,
    manifests: [{ id: 'm-main', name: 'main', is_active: true, save_counter: 0, created_at: 1, entries: [] }],
    revisions: [],
    passes: [],
    plan: null,
  }
}

/** The web API's pack rules: a base that differs from the stored one is refused (409). */
function server() {
  const state = {
    chapter: { pack: emptyPack(), manifestId: 'm-main', counter: 0 },
    story: { pack: null as StoryPack | null, counter: 0 },
    down: false,
    /** The next chapter upload fails: a status, or no answer after the server stored it. */
    failNext: null as null | { status: number } | 'stored, no answer',
    storyRefusals: 0,
    uploads: [] as string[],
    /** The story record's protection, as `fetchStory` tells it; 'no answer' fails that request. */
    protection: 'none' as 'none' | 'protected' | 'no answer',
    asked: 0,
  }
  const offline = () => {
    if (state.down) throw new ApiFetchError('Network request failed')
  }
  return {
    state,
    async saveChapterPack(_: string, upload: { pack: ChapterPack; base: { manifestId: string; counter: number } }) {
      offline()
      state.uploads.push(`chapter@${upload.base.counter}`)
      const fail = state.failNext
      state.failNext = null
      if (fail !== null && fail !== 'stored, no answer') throw new ApiFetchError(`${fail.status}`, { status: fail.status })
      const { manifestId, counter } = state.chapter
      if (fail === 'stored, no answer' && upload.base.manifestId === manifestId && upload.base.counter === counter) {
        state.chapter = { pack: upload.pack, ...activeCounter(upload.pack) }
        throw new ApiFetchError('Network request failed')
      }
      if (upload.base.manifestId !== manifestId || upload.base.counter !== counter) return { ok: false as const, conflict: { manifestId, counter } }
      state.chapter = { pack: upload.pack, ...activeCounter(upload.pack) }
      return { ok: true as const, ...activeCounter(upload.pack) }
    },
    async fetchChapterPack() {
      offline()
      return structuredClone(state.chapter)
    },
    async saveStoryPack(upload: { pack: StoryPack; base: { counter: number } }) {
      offline()
      state.uploads.push(`story@${upload.base.counter}`)
      if (state.storyRefusals > 0 || upload.base.counter !== state.story.counter) {
        state.storyRefusals = Math.max(0, state.storyRefusals - 1)
        return { ok: false as const, conflict: { counter: state.story.counter } }
      }
      state.story = { pack: upload.pack, counter: upload.pack.counter }
      return { ok: true as const, counter: upload.pack.counter }
    },
    async fetchStoryPack() {
      offline()
      return structuredClone(state.story)
    },
    async isStoryProtected() {
      offline()
      state.asked++
      if (state.protection === 'no answer') throw new ApiFetchError('Network request failed')
      return state.protection === 'protected'
    },
  }
}

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })
const change = async (id: string, text: string) => ({ blockId: id, content: await sealContent(wrapContent(para(id, text)), null), wordCount: text.split(' ').length })

let api: ReturnType<typeof server>
let engine: PackEngine
let draft: StoryDraftCache
let files: Map<string, string>
let refuseWrites: boolean
let ctx: AccountSaveContext
let replays: number
let errors: number

beforeEach(async () => {
  api = server()
  engine = createPackEngine({ openDb: openMemoryPackDb, now: () => 1000 })
  await engine.loadStoryPack(null)
  await engine.setPhase('drafting')
  await engine.loadChapter(SEG, api.state.chapter.pack)
  files = new Map()
  refuseWrites = false
  draft = useStoryDraftCache('w1', 'story-1', {
    cache: createDraftCache({
      read: async (path) => files.get(path) ?? null,
      write: async (path, text) => {
        if (refuseWrites) throw new Error('disk full')
        files.set(path, text)
      },
    }),
  })
  await draft.cacheStory({ id: 'story-1', status: 'drafting' } as never)
  replays = 0
  errors = 0
  ctx = {
    packVorls: () => engine,
    saveChapterPack: (id, upload) => api.saveChapterPack(id, upload),
    saveStoryPack: (upload) => api.saveStoryPack(upload),
    fetchStoryPack: () => api.fetchStoryPack(),
    fetchChapterPack: () => api.fetchChapterPack(),
    now: () => Date.UTC(2026, 11, 17, 21, 0, 0),
    isStoryProtected: () => api.isStoryProtected(),
    cacheSegment: (id, state) => draft.cacheSegment(id, state),
    queueSave: (id, save) => draft.queueSave(id, save),
    queueStoryPackSave: (save) => draft.queueStoryPackSave(save),
    onBackOnline: () => void replays++,
    isStoryPackLoaded: () => true,
    reportError: () => void errors++,
    isNetworkError,
    activeCounter,
    hasPending: () => draft.hasPending.value,
    replayBeforeUpload: () => draft.replayPending((id, u) => api.saveChapterPack(id, u), (u) => api.saveStoryPack(u), () => api.fetchChapterPack()),
  }
})

/** One save of the chapter as the editor makes it: the whole order, the changed paragraphs. */
async function save(texts: Record<string, string>, changed: string[] = Object.keys(texts)) {
  const doc = await engine.getChapterDoc(SEG)
  const edits = await Promise.all(changed.map((id) => change(id, texts[id])))
  return createAccountSaver(SEG, ctx).save(Object.keys(texts), edits, doc.manifestId, doc.counter, 10)
}

describe('account saver', () => {
  it('uploads on the base, keeps the pack in the draft cache and asks for a replay', async () => {
    const result = await save({ a: 'The rain had stopped.' })
    expect(result).toEqual({ ok: true, manifestId: 'm-main', counter: 1 })
    expect(api.state.chapter.counter).toBe(1)
    expect(api.state.uploads).toEqual(['chapter@0'])
    expect(replays).toBe(1)
    expect((await draft.segmentFallback(SEG))?.counter).toBe(1)
  })

  it('answers not ok when the chapter changed elsewhere (409)', async () => {
    api.state.chapter.counter = 5
    expect(await save({ a: 'Mine.' })).toEqual({ ok: false })
  })

  it('with no answer queues the pack and says offline; the next save replays the queue before its own upload', async () => {
    api.state.down = true
    const queued = await save({ a: 'Written offline.' })
    expect(queued).toEqual({ ok: true, manifestId: 'm-main', counter: 1, offline: true })
    expect(draft.hasPending.value).toBe(true)
    expect(draft.offline.value).toBe(true)

    // A second save in the same offline spell: still one pending upload, on the confirmed base.
    expect(await save({ a: 'Written offline.', b: 'More.' }, ['b'])).toMatchObject({ ok: true, offline: true, counter: 2 })

    api.state.down = false
    const after = await save({ a: 'Written offline.', b: 'More.', c: 'Back online.' }, ['c'])
    expect(after).toEqual({ ok: true, manifestId: 'm-main', counter: 3 })
    // The queued pack went first on the server's base, then this save on the base it left.
    expect(api.state.uploads).toEqual(['chapter@0', 'chapter@2'])
    expect(draft.hasPending.value).toBe(false)
  })

  it('while the queue cannot drain, a new save is queued behind it without an upload', async () => {
    api.state.down = true
    await save({ a: 'One.' })
    const second = await save({ a: 'One.', b: 'Two.' }, ['b'])
    expect(second).toMatchObject({ ok: true, offline: true })
    expect(api.state.uploads).toEqual([])
  })

  it('a save the draft cache could not store is a failure, never "offline"', async () => {
    api.state.down = true
    refuseWrites = true
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    await expect(save({ a: 'Lost?' })).rejects.toThrow(NOT_QUEUED_MESSAGE)
    warn.mockRestore()
  })

  it('keeps a replay that preserved a conflict copy from losing the new edit: it is queued and replayed again', async () => {
    api.state.down = true
    await save({ a: 'Offline text.' })
    api.state.down = false
    // Meanwhile another device saved the chapter.
    const other = createPackEngine({ openDb: openMemoryPackDb, now: () => 2000 })
    await other.loadStoryPack(null)
    await other.loadChapter(SEG, emptyPack())
    const theirs = await other.applyEdit(SEG, { order: ['x'], changed: [await change('x', 'Their text.')], baseManifestId: 'm-main', baseCounter: 0 })
    await api.saveChapterPack(SEG, { pack: theirs.pack!, base: { manifestId: 'm-main', counter: 0 } })
    api.state.uploads = []

    const result = await save({ a: 'Offline text.', b: 'Typed after.' }, ['b'])
    expect(result).toMatchObject({ ok: true, offline: true })
    expect(replays).toBe(1)
    // The offline pack was merged into a conflict copy on the server's base.
    expect(api.state.chapter.pack.manifests.some((m) => m.name.startsWith('conflict ') && !m.is_active)).toBe(true)
    expect(draft.hasPending.value).toBe(true)
    await other.close()
  })
})

/** The paragraph texts of a pack's active manifest. */
async function textsOf(pack: ChapterPack): Promise<string[]> {
  const m = pack.manifests.find((x) => x.is_active)
  if (!m) return []
  return Promise.all(
    m.entries.map(async (e) => {
      const r = pack.revisions.find((x) => x.block_id === e.block_id && x.rev_no === e.rev_no)
      const node = unwrapContent(await openStoredContent(r?.content, null)) as { content?: { text?: string }[] }
      return node.content?.[0]?.text ?? '?'
    }),
  )
}

/** The texts of every conflict copy, named "conflict " and the ISO time of the save. */
async function conflictTexts(pack: ChapterPack): Promise<string[][]> {
  const copies = pack.manifests.filter((m) => !m.is_active && m.name.startsWith('conflict '))
  for (const m of copies) expect(m.name).toMatch(/^conflict \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/)
  return Promise.all(copies.map((m) => textsOf({ ...pack, manifests: [{ ...m, is_active: true }] })))
}

describe('after a failed save the engine is back at the last confirmed pack', () => {
  /** Another device saves the chapter on the server meanwhile. */
  async function otherDeviceSaves() {
    const other = createPackEngine({ openDb: openMemoryPackDb, now: () => 2000 })
    await other.loadStoryPack(null)
    await other.loadChapter(SEG, api.state.chapter.pack)
    const { manifestId, counter } = api.state.chapter
    const theirs = await other.applyEdit(SEG, { order: ['a', 'x'], changed: [await change('x', 'Theirs.')], baseManifestId: manifestId, baseCounter: counter })
    await api.saveChapterPack(SEG, { pack: theirs.pack!, base: { manifestId, counter } })
    await other.close()
  }

  it.each([
    { kind: '503', arrange: () => void (api.state.failNext = { status: 503 }), answer: 'fails', engine: ['One.'], next: { ok: true }, server: ['One.', 'Two.', 'Three.'] },
    {
      kind: 'no answer, and the draft cache cannot keep it',
      arrange: () => void ((api.state.down = true), (refuseWrites = true)),
      answer: 'fails', engine: ['One.'], next: { ok: true }, server: ['One.', 'Two.', 'Three.'],
    },
    {
      kind: 'timeout after the server stored it, and the draft cache cannot keep it',
      arrange: () => void ((api.state.failNext = 'stored, no answer'), (refuseWrites = true)),
      // The next save meets the stored upload: the writer's newest text becomes a conflict copy.
      answer: 'fails', engine: ['One.'], next: { ok: false }, server: ['One.', 'Two.'], conflict: ['One.', 'Two.', 'Three.'],
    },
    {
      kind: 'no answer, queued in the draft cache',
      arrange: () => void (api.state.down = true),
      answer: { ok: true, offline: true }, engine: ['One.', 'Two.'], next: { ok: true }, server: ['One.', 'Two.', 'Three.'],
    },
    {
      kind: 'timeout after the server stored it, queued in the draft cache',
      arrange: () => void (api.state.failNext = 'stored, no answer'),
      // The late upload cannot move the base: the replay meets the server's counter and merges.
      answer: { ok: true, offline: true }, engine: ['One.', 'Two.'], next: { ok: true, offline: true }, server: ['One.', 'Two.'], conflict: ['One.', 'Two.', 'Three.'],
    },
    {
      kind: '409 (another device saved meanwhile)',
      arrange: otherDeviceSaves,
      answer: { ok: false }, engine: ['One.'], reload: true, next: { ok: true }, server: ['One.', 'Theirs.', 'Three.'], conflict: ['One.', 'Two.'],
    },
  ])('$kind', async (row) => {
    expect(await save({ a: 'One.' })).toMatchObject({ ok: true })
    const base = await engine.getChapterDoc(SEG)
    await row.arrange()
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    const attempt = save({ a: 'One.', b: 'Two.' }, ['b'])
    if (row.answer === 'fails') await expect(attempt).rejects.toThrow()
    else expect(await attempt).toMatchObject(row.answer as object)
    warn.mockRestore()
    api.state.down = false
    refuseWrites = false

    let next: Awaited<ReturnType<typeof save>>
    expect(await textsOf(await engine.repackChapter(SEG))).toEqual(row.engine)
    if ('reload' in row) {
      // Not ok: the screen evicts the chapter and reloads the server's copy.
      await engine.evictChapter(SEG)
      await engine.loadChapter(SEG, api.state.chapter.pack)
      next = await save({ a: 'One.', x: 'Theirs.', c: 'Three.' }, ['c'])
    } else {
      const held = await engine.getChapterDoc(SEG)
      if (row.answer === 'fails') {
        // The base the pipeline keeps after a failure still matches the engine: the next save carries the whole edit.
        expect([held.manifestId, held.counter]).toEqual([base.manifestId, base.counter])
        next = await save({ a: 'One.', b: 'Two.', c: 'Three.' }, ['b', 'c'])
      } else {
        next = await save({ a: 'One.', b: 'Two.', c: 'Three.' }, ['c'])
      }
    }
    expect(next).toMatchObject(row.next)
    if (next.ok && next.offline) await ctx.replayBeforeUpload!()
    expect(await textsOf(api.state.chapter.pack)).toEqual(row.server)
    const conflicts = await conflictTexts(api.state.chapter.pack)
    if (row.conflict) expect(conflicts).toContainEqual(row.conflict)
    else expect(conflicts).toEqual([])
  })

  it('a 409 whose conflict copy cannot be uploaded fails and keeps the edit for the next save', async () => {
    expect(await save({ a: 'One.' })).toMatchObject({ ok: true })
    await otherDeviceSaves()
    api.state.uploads = []
    const original = ctx.saveChapterPack
    let calls = 0
    ctx.saveChapterPack = async (id, upload) => (++calls === 2 ? Promise.reject(new ApiFetchError('500', { status: 500 })) : original(id, upload))
    await expect(save({ a: 'One.', b: 'Two.' }, ['b'])).rejects.toThrow()
    expect(await textsOf(await engine.repackChapter(SEG))).toEqual(['One.'])
    ctx.saveChapterPack = original
    expect(await save({ a: 'One.', b: 'Two.' }, ['b'])).toEqual({ ok: false })
    expect(await conflictTexts(api.state.chapter.pack)).toEqual([['One.', 'Two.']])
  })

  it('a failed save after a cut takes the cut back, so the next save cuts once', async () => {
    expect(await save({ a: 'Keep.', b: 'Cut me.' })).toMatchObject({ ok: true })
    await engine.recordPass(SEG, 'b')
    const before = await engine.getChapterDoc(SEG)
    expect((await api.saveChapterPack(SEG, { pack: await engine.repackChapter(SEG), base: { manifestId: 'm-main', counter: 1 } })).ok).toBe(true)
    api.state.failNext = { status: 503 }
    await expect(createAccountSaver(SEG, ctx).save(['a'], [], before.manifestId, before.counter, 1)).rejects.toThrow()
    expect((await engine.repackStoryPack()).cuts).toHaveLength(0)
    expect(await textsOf(await engine.repackChapter(SEG))).toEqual(['Keep.', 'Cut me.'])
    expect(await createAccountSaver(SEG, ctx).save(['a'], [], before.manifestId, before.counter, 1)).toMatchObject({ ok: true })
    expect(api.state.story.pack?.cuts).toHaveLength(1)
    expect(await textsOf(api.state.chapter.pack)).toEqual(['Keep.'])
  })
})

describe('story pack after a cut', () => {
  /** A proof mark on the paragraph, uploaded as the proofreading path does. */
  async function markProofread(blockId: string) {
    const before = await engine.getChapterDoc(SEG)
    await engine.recordPass(SEG, blockId)
    const pack = await engine.repackChapter(SEG)
    expect((await api.saveChapterPack(SEG, { pack, base: { manifestId: before.manifestId, counter: before.counter } })).ok).toBe(true)
  }

  /** A proofread paragraph removed: a cut (a paragraph without history vanishes). */
  async function cutParagraph() {
    expect((await save({ a: 'Keep.', b: 'Cut me.' })).ok).toBe(true)
    await markProofread('b')
    return save({ a: 'Keep.' }, [])
  }
  const cutsOn = (pack: StoryPack | null) => (pack?.cuts ?? []).length

  it('saves the story pack first, counter one above its base', async () => {
    expect(await cutParagraph()).toMatchObject({ ok: true })
    expect(api.state.uploads).toEqual(['chapter@0', 'chapter@1', 'story@0', 'chapter@2'])
    expect(api.state.story.counter).toBe(1)
    expect(cutsOn(api.state.story.pack)).toBe(1)
  })

  it('after one refusal retries on the server counter, keeping the cuts of both sides', async () => {
    // The server's story pack holds a cut made on another device.
    const other = createPackEngine({ openDb: openMemoryPackDb, now: () => 3000 })
    await other.loadStoryPack(null)
    await other.loadChapter('seg-2', emptyPack())
    await other.applyEdit('seg-2', { order: ['z'], changed: [await change('z', 'Theirs.')], baseManifestId: 'm-main', baseCounter: 0 })
    await other.recordPass('seg-2', 'z')
    const doc = await other.getChapterDoc('seg-2')
    await other.applyEdit('seg-2', { order: [], changed: [], baseManifestId: doc.manifestId, baseCounter: doc.counter })
    api.state.story = { pack: { ...(await other.repackStoryPack()), counter: 4 }, counter: 4 }
    expect(cutsOn(api.state.story.pack)).toBe(1)

    expect(await cutParagraph()).toMatchObject({ ok: true })
    expect(api.state.uploads.filter((u) => u.startsWith('story'))).toEqual(['story@0', 'story@4'])
    expect(api.state.story.counter).toBe(5)
    expect(cutsOn(api.state.story.pack)).toBe(2)
    // The readable cut was added only after the story record said the story is readable.
    expect(api.state.asked).toBe(1)
    await other.close()
  })

  it.each([
    { protection: 'protected' as const, result: { ok: false }, errors: 1, queued: false },
    { protection: 'no answer' as const, result: { ok: true, offline: true }, errors: 0, queued: true },
  ])('a tab open from before protection cuts a passage, the story record: $protection; no readable cut reaches the server', async (row) => {
    // Protection was turned on meanwhile: the rewrite left an empty story pack, its counter moved on.
    api.state.story = { pack: emptyStoryPack(1), counter: 1 }
    api.state.protection = row.protection
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    expect(await cutParagraph()).toEqual(expect.objectContaining(row.result))
    quiet.mockRestore()
    expect([errors, api.state.asked]).toEqual([row.errors, 1])
    expect(api.state.uploads.filter((u) => u.startsWith('story'))).toEqual(['story@0'])
    expect(cutsOn(api.state.story.pack)).toBe(0)
    expect(draft.hasPending.value).toBe(row.queued)
    if (row.queued) {
      // The queued story pack is sent on its own base and refused, never merged.
      expect(await ctx.replayBeforeUpload!()).toBe('conflict')
      expect(api.state.story).toEqual({ pack: expect.objectContaining({ cuts: [] }), counter: 1 })
    }
  })

  it('refused twice: not saved, the error reported, the chapter not uploaded', async () => {
    api.state.storyRefusals = 2
    expect(await cutParagraph()).toEqual({ ok: false })
    expect(errors).toBe(1)
    expect(api.state.uploads).toEqual(['chapter@0', 'chapter@1', 'story@0', 'story@0'])
  })

  it('offline, queues the story pack with its counter one above its base', async () => {
    expect((await save({ a: 'Keep.', b: 'Cut me.' })).ok).toBe(true)
    await markProofread('b')
    api.state.down = true
    expect(await save({ a: 'Keep.' }, [])).toMatchObject({ ok: true, offline: true })
    const record = JSON.parse([...files.values()].find((t) => t.includes('pending_story_pack'))!)
    expect(record.pending_story_pack.base).toEqual({ counter: 0 })
    expect(record.pending_story_pack.pack.counter).toBe(1)
    expect(record.pending_story_pack.pack.cuts).toHaveLength(1)
  })

  it('never saves or queues a cut when the story pack was never loaded', async () => {
    ctx.isStoryPackLoaded = () => false
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    expect(await saveStoryPackWithRetry(ctx)).toBe(false)
    expect(errors).toBe(1)
    expect((await save({ a: 'Keep.', b: 'Cut me.' })).ok).toBe(true)
    await markProofread('b')
    api.state.down = true
    expect(await save({ a: 'Keep.' }, [])).toEqual({ ok: false })
    expect(draft.hasPending.value).toBe(false)
    api.state.down = false
    expect(await cutParagraphAgain()).toEqual({ ok: false })
    quiet.mockRestore()
  })

  /** The same cut tried online on a fresh copy of the server's chapter. */
  async function cutParagraphAgain() {
    await engine.evictChapter(SEG)
    await engine.loadChapter(SEG, api.state.chapter.pack)
    return save({ a: 'Keep.' }, [])
  }
})
