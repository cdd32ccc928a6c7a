// Protection of an account story cut off after every request it sends to a web API in
// memory: a page opened afterwards (no key in memory) finds the story readable with no
// key record, sealed with one, or marked unfinished, which the password finishes; never
// a key record without the mark over readable text. The draft cache is rewritten with
// the story before the change counts as done.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { wrapContent, type ChapterPack, type EncryptionMeta, type StoryPack } from '../../story-db/index'
import { chapterPack, cut, manifest, rev, storyPack } from '../../story-db/testing/pack-fixtures'
import {
  addRecovery,
  browserDraftFiles,
  createDraftCache,
  createEncryption,
  desktopDraftFiles,
  DRAFT_KEY_PREFIX,
  DRAFT_CACHE_VERSION,
  resealCachedListEntry,
  resealDraftRecord,
  rewrapPassword,
  rewriteStoryContent,
  sealContent,
  unfinishedRewrite,
  unwrapWithPassword,
  useStoryDraftCache,
  type DraftFiles,
  type RewriteRequests,
  type Story,
} from '../../storage/index'
import { createFakeHost } from '../../storage/testing/fake-host'
import { leakedMarkers } from '../../storage/testing/leak-scan'
import { applyProtection, finishProtection, type ApplyInput, type ProtectionDeps } from './protection-steps'

const MARKERS = ['Quillonar', 'Vesperaxe', 'Cutwrenna', 'Notavelle', 'Binnabrook', 'Planorric', 'Authorquay', 'Synopsard'] as const
const [LIVE, EARLIER, CUT, CUT_NOTE, BINNED, PLAN, BOOK, SYNOPSIS] = MARKERS
const PASSWORD = 'lantern-keeper'

const para = (text: string) => wrapContent({ type: 'paragraph', attrs: { block_id: 'a' }, content: [{ type: 'text', text }] })

interface Held {
  pack: ChapterPack
  manifestId: string
  counter: number
}

/** A web API in memory holding one story; every change request counts, and the `cutAt`-th one never arrives. */
async function server() {
  const packOf = async (now: string, before: string) =>
    chapterPack(
      [manifest('m1', ['a@2'], { save_counter: 4 })],
      [rev('a@1', { content: await sealContent(para(before), null) }), rev('a@2', { content: await sealContent(para(now), null) })],
      [],
      JSON.stringify({ synopsis: `${PLAN} plan`, color: 'gold' }),
    )
  const chapters = new Map<string, Held>([
    ['s1', { pack: await packOf(`${LIVE} now`, `${EARLIER} before`), manifestId: 'm1', counter: 4 }],
    ['bin', { pack: await packOf(`${BINNED} now`, `${BINNED} before`), manifestId: 'm1', counter: 4 }],
  ])
  let story: { pack: StoryPack | null; counter: number } = {
    pack: storyPack([cut('c1', ['x@1'], { note: `${CUT_NOTE} note` })], [rev('x@1', { content: await sealContent(para(`${CUT} words`), null) })], 7),
    counter: 7,
  }
  const segment = (id: string, title: string) => ({
    id, kind: 'chapter', title, word_count: 2, proofed_blocks: 0, touched_blocks: 0, total_blocks: 1, created_at: 0, updated_at: 0,
  })
  const record: Story = {
    id: 'st', owner_uid: 'u', title: 'Harbour', status: 'editing', segment_order: ['s1'], target_wordcount: 0, chapter_numbering: null,
    book_meta: { author: BOOK }, created_at: 0, updated_at: 0, encryption: null, shared_uids: [], share_token: null,
    segments: [{ ...segment('s1', 'One'), synopsis: `${SYNOPSIS} one` }],
    deleted: [{ ...segment('bin', 'Gone'), deleted_at: 5 }],
  }
  let changes = 0
  let cutAt = Infinity
  const arrive = () => {
    if (++changes >= cutAt) throw new TypeError('Failed to fetch')
  }
  const requests: RewriteRequests = {
    resealDeviceStory: async () => {
      throw new Error('not a device story')
    },
    fetchStory: async () => structuredClone(record),
    fetchChapterPack: async (_u, _s, id) => structuredClone(chapters.get(id)!),
    async saveChapterPack(_u, _s, id, upload) {
      arrive()
      const held = chapters.get(id)!
      if (upload.base.manifestId !== held.manifestId || upload.base.counter !== held.counter) return { ok: false, conflict: { manifestId: held.manifestId, counter: held.counter } }
      const active = upload.pack.manifests.find((m) => m.is_active)!
      chapters.set(id, { pack: structuredClone(upload.pack), manifestId: active.id, counter: active.save_counter })
      return { ok: true, manifestId: active.id, counter: active.save_counter }
    },
    fetchStoryPack: async () => structuredClone(story),
    async saveStoryPack(_u, _s, upload) {
      arrive()
      if (upload.base.counter !== story.counter) return { ok: false, conflict: { counter: story.counter } }
      story = { pack: structuredClone(upload.pack), counter: upload.pack.counter }
      return { ok: true, counter: upload.pack.counter }
    },
    async saveSegmentMeta(_u, _s, id, fields) {
      arrive()
      Object.assign([...record.segments!, ...record.deleted!].find((x) => x.id === id)!, structuredClone(fields))
    },
    async saveStoryMeta(_u, _s, patch) {
      arrive()
      Object.assign(record, structuredClone(patch))
    },
    resealComments: async () => 0,
    async saveEncryption(_u, _s, encryption) {
      arrive()
      record.encryption = structuredClone(encryption)
    },
  }
  return {
    requests,
    record,
    cutAfter: (n: number) => {
      changes = 0
      cutAt = n + 1
    },
    heal: () => (cutAt = Infinity),
    changes: () => changes,
    /** Everything stored about the story, as a reader of the server's database would see it. */
    stored: () => JSON.stringify({ record, chapters: [...chapters.values()], story }),
  }
}

function deps(requests: RewriteRequests, key: CryptoKey | null = null): ProtectionDeps {
  return {
    createEncryption: (pw, acct) => createEncryption(pw, acct),
    rewrapPassword,
    addRecovery,
    saveEncryption: (u, s, e) => requests.saveEncryption(u, s, e),
    rewrite: (o) => rewriteStoryContent(requests, o),
    getStoryKey: () => key,
    forgetStoryKey: () => undefined,
    getAccountPassword: () => null,
    setAccountPassword: () => undefined,
    pendingProtection: () => null,
    rememberPendingProtection: () => undefined,
    clearPendingProtection: () => undefined,
  }
}

const input = (action: ApplyInput['action'], story: Story): ApplyInput => ({
  action, story: structuredClone(story), uid: 'u', password: PASSWORD, confirm: PASSWORD, accountPassword: '', recovery: false,
  offlineBlocked: false, flushPending: async () => undefined,
})

/** What a page opened afterwards finds, finishing an unfinished change with the password. */
async function reopen(s: Awaited<ReturnType<typeof server>>) {
  const meta = s.record.encryption as EncryptionMeta | null
  const state = !meta ? 'readable' : unfinishedRewrite(meta) ? 'unfinished' : 'sealed'
  const leaked = leakedMarkers(s.stored(), MARKERS)
  if (state === 'unfinished') {
    s.heal()
    const key = await unwrapWithPassword(meta!, PASSWORD)
    await finishProtection({ uid: 'u', story: structuredClone(s.record), key }, deps(s.requests, key))
  }
  return { state, leaked }
}

describe('protecting an account story, cut off after every request', () => {
  beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => undefined))
  afterEach(() => void vi.unstubAllGlobals())

  it.each(['enable', 'remove'] as const)('%s: readable, sealed or marked unfinished after each cut, and finished with the password', async (action) => {
    const seen = new Set<string>()
    for (let n = 0; ; n++) {
      const s = await server()
      let key: CryptoKey | null = null
      if (action === 'remove') {
        const made = await applyProtection(input('enable', s.record), deps(s.requests))
        if (!made.ok) throw new Error(made.message)
        key = made.key
      }
      s.cutAfter(n)
      const outcome = await applyProtection(input(action, s.record), deps(s.requests, key))
      const { state, leaked } = await reopen(s)
      seen.add(state)
      if (state === 'sealed') expect(leaked, `sealed after ${n} requests`).toEqual([])
      if (state === 'readable') expect(leaked, `readable after ${n} requests`).toEqual([...MARKERS])
      // Finished: as the change meant it to be.
      const finalMeta = s.record.encryption
      expect(unfinishedRewrite(finalMeta)).toBeNull()
      const readable = finalMeta === null
      expect(leakedMarkers(s.stored(), MARKERS)).toEqual(readable ? [...MARKERS] : [])
      if (state === 'unfinished') expect(readable).toBe(action === 'remove')
      if (outcome.ok) break
      expect(n, 'the change never finished').toBeLessThan(100)
    }
    expect(seen.has('unfinished')).toBe(true)
  })

  /** Where the draft cache keeps its files, and those files by path. */
  const places: [string, () => { draftFiles: DraftFiles; files: () => Map<string, string> }][] = [
    ['local storage of a browser', () => {
      const keys = new Map<string, string>()
      const storage = { getItem: (k: string) => keys.get(k) ?? null, setItem: (k: string, v: string) => void keys.set(k, v) }
      const files = () => new Map([...keys].map(([k, v]) => [k.slice(DRAFT_KEY_PREFIX.length), v]))
      return { draftFiles: browserDraftFiles(storage), files }
    }],
    ['files of the desktop', () => {
      const host = createFakeHost()
      vi.stubGlobal('window', { __QV_HOST__: host.bridge })
      return { draftFiles: desktopDraftFiles, files: () => host.files }
    }],
  ]

  it.each(places)('rewrites the cached packs, the waiting save and the cached story record (%s) before it is done', async (_place, make) => {
    const s = await server()
    const { draftFiles, files: stored } = make()
    const files = { values: () => stored().values(), get: (p: string) => stored().get(p) }
    const cache = createDraftCache(draftFiles)
    const draft = useStoryDraftCache('u', 'st', { cache })
    await draft.cacheStory(structuredClone(s.record))
    // The story list keeps each story's book details too.
    const { segments: _s, deleted: _d, ...listed } = structuredClone(s.record)
    await cache.writeStoryList('u', { version: DRAFT_CACHE_VERSION, cached_at: 0, stories: [listed] })
    await draft.prefetchMissing(['s1', 'bin'], (id) => s.requests.fetchChapterPack('u', 'st', id))
    const waiting = chapterPack([manifest('m1', ['a@3'], { save_counter: 5 })], [rev('a@3', { content: await sealContent(para(`${LIVE} unsent`), null) })])
    await draft.queueStoryPackSave({ pack: storyPack([cut('c2', ['y@1'], { note: `${CUT_NOTE} waiting` })], [rev('y@1', { content: await sealContent(para(`${CUT} waiting`), null) })], 8), base: { counter: 7 } })
    const cached = () => [...files.values()].join('\n')
    expect(leakedMarkers(cached(), MARKERS)).toEqual([...MARKERS])
    await draft.queueSave('s1', { pack: waiting, base: { manifestId: 'm1', counter: 4 }, word_count: 2 })

    const resealCache: ApplyInput['resealCache'] = async (oldKey, newKey, encryption) => {
      await draft.rewrite((record) => resealDraftRecord(record, oldKey, newKey, encryption, (id) => s.requests.fetchChapterPack('u', 'st', id)))
      await resealCachedListEntry(cache, 'u', 'st', oldKey, newKey, encryption)
    }
    const on = await applyProtection({ ...input('enable', s.record), resealCache }, deps(s.requests))
    if (!on.ok) throw new Error(on.message)
    expect(leakedMarkers(cached(), MARKERS)).toEqual([])
    // The waiting words are kept, sealed; the cached packs are the server's.
    const record = JSON.parse(files.get('drafts/u/st.json')!)
    expect(record.pending_story_pack.pack.cuts[0].note.cipher).toBe('aes-256-gcm')
    expect(record.pending[0].pack.revisions[0].content.cipher).toBe('aes-256-gcm')
    expect(record.contents.bin.counter).toBe(5)
    expect(record.story.encryption).toEqual(on.encryption)

    const off = await applyProtection({ ...input('remove', { ...s.record }), resealCache }, deps(s.requests, on.key))
    if (!off.ok) throw new Error(off.message)
    expect(leakedMarkers(cached(), MARKERS)).toEqual([...MARKERS])
    expect(JSON.parse(files.get('drafts/u/st.json')!).story.encryption).toBeNull()
    expect(JSON.parse(files.get('drafts/u/stories.json')!).stories[0].book_meta).toEqual({ author: BOOK })
  })
})
