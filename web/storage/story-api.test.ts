// The story interface routes by workspace: "local" reaches the local story
// service and sends nothing; an account id becomes its web API request.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { wrapContent } from '../story-db/index'
import { createAccountStories } from './sync/account-stories'
import { createBrowserFileStore, type KeyValueStorage } from './stores/browser-store'
import { sealContent } from './crypto/sealing'
import { createStoryInterface, PACK_REFUSAL, type StoryInterface } from './story-api'
import { createStoryService } from './story-service'
import { createApiClient } from './sync/web-api-client'

function memoryStorage(): KeyValueStorage {
  const items = new Map<string, string>()
  return { get: (k) => items.get(k) ?? null, set: (k, v) => void items.set(k, v), remove: (k) => void items.delete(k), keys: () => [...items.keys()] }
}

const sent: string[] = []
let stories: StoryInterface
const NOW = 1_700_000_000_000

beforeEach(() => {
  sent.length = 0
  vi.stubGlobal('fetch', async (url: string, init: { method: string; body?: string }) => {
    sent.push(`${init.method} ${url.replace('http://api.test', '')}${init.body ? ` ${init.body}` : ''}`)
    const answer = url.includes('/segments/c1') && init.method === 'GET' ? { content: {}, manifest_id: 'm', save_counter: 0 } : {}
    return new Response(JSON.stringify(answer), { status: 200, headers: { 'Content-Type': 'application/json' } })
  })
  const service = createStoryService(createBrowserFileStore(memoryStorage()), () => NOW)
  const client = createApiClient({ auth: () => ({ currentUser: { getIdToken: async () => 't' } }), url: (p) => `http://api.test${p}` })
  stories = createStoryInterface({ local: () => service, account: createAccountStories(client), now: () => NOW + 5 })
})
afterEach(() => vi.unstubAllGlobals())

describe('device workspace', () => {
  it('answers device records and sends nothing', async () => {
    const created = await stories.createStory('local', 'Moor')
    expect(created.segments?.map((s) => s.title)).toEqual(['Chapter 1'])
    const [listed] = await stories.listStories('local')
    expect(listed).toMatchObject({ owner_uid: 'local', shared_uids: [], share_token: null, segment_order: [], target_wordcount: 0, chapter_numbering: null, book_meta: null, encryption: null })
    expect(listed).not.toHaveProperty('segments')
    expect(listed).not.toHaveProperty('page_size')
    const full = await stories.fetchStory('local', created.id)
    expect(full.segments?.every((s) => s.created_at === full.updated_at && s.updated_at === full.updated_at)).toBe(true)
    expect(full.deleted).toEqual([])
    expect(sent).toEqual([])
  })

  it('adds a "New Chapter" of kind "chapter" at the end by default', async () => {
    const { id } = await stories.createStory('local', 'Moor')
    const added = await stories.addSegment('local', id)
    expect(added).toMatchObject({ kind: 'chapter', title: 'New Chapter', word_count: 0, created_at: NOW + 5, updated_at: NOW + 5 })
    expect(typeof added.manifestId).toBe('string')
    expect((await stories.fetchStory('local', id)).segment_order.at(-1)).toBe(added.id)
  })

  it('edits chapters through the service; saveEncryption null clears protection through the meta save', async () => {
    const { id, segment_order } = await stories.createStory('local', 'Moor')
    const chapter = segment_order[0]
    const doc = await stories.fetchChapterDoc('local', id, chapter)
    const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: 'p1' }, content: [{ type: 'text', text: 'Rain.' }] }), null)
    const edit = { order: ['p1'], changed: [{ blockId: 'p1', content, wordCount: 1 }], baseManifestId: doc!.manifestId, baseCounter: doc!.counter }
    expect(await stories.saveChapterEdit('local', id, chapter, edit)).toEqual({ ok: true, counter: doc!.counter + 1 })
    await stories.recordPass('local', id, chapter, 'p1')
    expect((await stories.fetchStory('local', id)).segments?.[0].proofed_blocks).toBe(1)
    expect(await stories.removePasses('local', id, chapter, ['p1'])).toEqual({ manifestId: doc!.manifestId, counter: doc!.counter + 3, everPassed: { p1: false } })
    expect(await stories.recordPasses('local', id, chapter, ['p1'])).toEqual({ manifestId: doc!.manifestId, counter: doc!.counter + 4 })
    expect((await stories.fetchStory('local', id)).segments?.[0].proofed_blocks).toBe(1)
    expect(await stories.saveEncryption('local', id, null)).toBeUndefined()
    expect((await stories.fetchStory('local', id)).encryption).toBeNull()
    expect(await stories.listComments('local', id, chapter)).toEqual([])
    expect(sent).toEqual([])
  })

  it('exports a device story as a bundle and imports it back as a new device story', async () => {
    const { id } = await stories.createStory('local', 'Moor')
    const bundle = await stories.exportPortableStory('local', id)
    const copy = await stories.importPortableStory('local', bundle)
    expect([copy.owner_uid, copy.title, copy.segments?.map((s) => s.title)]).toEqual(['local', 'Moor', ['Chapter 1']])
    expect(copy.id).not.toBe(id)
    expect(sent).toEqual([])
  })

  it.each(['fetchChapterPack', 'saveChapterPack', 'fetchStoryPack', 'saveStoryPack'] as const)('%s refuses "local" and sends nothing', async (name) => {
    const call = stories[name] as (...args: unknown[]) => Promise<unknown>
    await expect(call('local', 's1', 'c1', {})).rejects.toThrow(name + PACK_REFUSAL)
    expect(sent).toEqual([])
  })
})

describe('account workspace', () => {
  const pack = { format: 'vorl-chapter-pack', version: 1, manifests: [{ id: 'm', name: 'main', is_active: true, save_counter: 1, created_at: 1, entries: [] }], revisions: [], passes: [] }
  const storyPack = { format: 'vorl-story-pack', version: 1, counter: 1, cuts: [], revisions: [] }
  const comment = { id: 'k1', segment_id: 'c1', body: 'Hm', quote: '' }

  it.each<[string, unknown[], string]>([
    ['listStories', [], 'GET /api/u1/stories'],
    ['createStory', ['Moor'], 'POST /api/u1/stories {"title":"Moor"}'],
    ['fetchStory', ['s1'], 'GET /api/u1/stories/s1'],
    ['saveStoryMeta', ['s1', { title: 'Fen' }], 'POST /api/u1/stories/s1 {"title":"Fen"}'],
    ['deleteStory', ['s1'], 'POST /api/u1/stories/s1/delete'],
    ['addSegment', ['s1'], 'POST /api/u1/stories/s1/segments {}'],
    ['addSegment', ['s1', { kind: 'front-matter', title: 'Dedication' }], 'POST /api/u1/stories/s1/segments {"kind":"front-matter","title":"Dedication"}'],
    ['fetchChapterPack', ['s1', 'c1'], 'GET /api/u1/stories/s1/segments/c1'],
    ['saveChapterPack', ['s1', 'c1', { pack, base: { manifestId: 'm', counter: 0 }, word_count: 0 }], `POST /api/u1/stories/s1/segments/c1/pack ${JSON.stringify({ pack, base: { manifestId: 'm', counter: 0 }, word_count: 0 })}`],
    ['fetchStoryPack', ['s1'], 'GET /api/u1/stories/s1/story-pack'],
    ['saveStoryPack', ['s1', { pack: storyPack, base: { counter: 0 } }], `POST /api/u1/stories/s1/story-pack ${JSON.stringify({ pack: storyPack, base: { counter: 0 } })}`],
    ['saveSegmentMeta', ['s1', 'c1', { color: null }], 'POST /api/u1/stories/s1/segments/c1 {"color":null}'],
    ['deleteSegment', ['s1', 'c1'], 'POST /api/u1/stories/s1/segments/c1/delete'],
    ['restoreSegment', ['s1', 'c1'], 'POST /api/u1/stories/s1/segments/c1/restore'],
    ['purgeSegment', ['s1', 'c1'], 'POST /api/u1/stories/s1/segments/c1/purge'],
    ['reorderSegments', ['s1', ['c2', 'c1']], 'POST /api/u1/stories/s1/segments/reorder {"order":["c2","c1"]}'],
    ['exportPortableStory', ['s1'], 'GET /api/u1/stories/s1/export'],
    ['importPortableStory', [{ format: 'quorvel-story' }], 'POST /api/u1/stories/import {"bundle":{"format":"quorvel-story"}}'],
    ['listComments', ['s1', 'c 1'], 'GET /api/u1/stories/s1/comments?segment=c%201'],
    ['createComment', ['s1', comment], `POST /api/u1/stories/s1/comments ${JSON.stringify(comment)}`],
    ['setCommentResolved', ['s1', 'k1', true], 'POST /api/u1/stories/s1/comments/k1 {"resolved":true}'],
    ['replyToComment', ['s1', 'k1', 'Yes'], 'POST /api/u1/stories/s1/comments/k1/reply {"body":"Yes"}'],
    ['updateComment', ['s1', 'k1', { body: 'B' }], 'POST /api/u1/stories/s1/comments/k1 {"body":"B"}'],
    ['deleteComment', ['s1', 'k1'], 'POST /api/u1/stories/s1/comments/k1/delete'],
    ['saveEncryption', ['s1', null], 'POST /api/u1/stories/s1/encryption {"encryption":null}'],
  ])('%s sends one request: %j → %s', async (name, args, line) => {
    await (stories[name as keyof StoryInterface] as (...a: unknown[]) => Promise<unknown>)('u1', ...args)
    expect(sent).toEqual([line])
  })

  it.each(['fetchChapterDoc', 'saveChapterEdit', 'recordPass', 'removePass', 'recordPasses', 'removePasses'] as const)('%s answers null and sends nothing', async (name) => {
    const call = stories[name] as (...args: unknown[]) => Promise<unknown>
    expect(await call('u1', 's1', 'c1', 'p1')).toBeNull()
    expect(sent).toEqual([])
  })

  it('fetchFirstBlocks reads each chapter pack side by side: its active first entry, null without one or on a failure', async () => {
    const revision = (block_id: string, rev_no: number, text: string) => ({ block_id, rev_no, content: { text }, created_in_phase: 'drafting', created_at: 1, last_edited_at: 1, settled_at: null, word_count: 1 })
    const packs: Record<string, unknown> = {
      c1: { ...pack, manifests: [{ ...pack.manifests[0], is_active: false, id: 'old', entries: [{ block_id: 'x', rev_no: 1 }] }, { ...pack.manifests[0], entries: [{ block_id: 'b', rev_no: 2 }, { block_id: 'a', rev_no: 1 }] }], revisions: [revision('b', 1, 'old b'), revision('b', 2, 'b2'), revision('a', 1, 'a1'), revision('x', 1, 'x1')] },
      c2: pack,
    }
    vi.stubGlobal('fetch', async (url: string, init: { method: string }) => {
      sent.push(`${init.method} ${url.replace('http://api.test', '')}`)
      const id = /segments\/([^/]+)$/.exec(url)?.[1] ?? ''
      if (!packs[id]) return new Response('{}', { status: 404, headers: { 'Content-Type': 'application/json' } })
      return new Response(JSON.stringify({ content: packs[id], manifest_id: 'm', save_counter: 1 }), { status: 200, headers: { 'Content-Type': 'application/json' } })
    })
    expect(await stories.fetchFirstBlocks('u1', 's1', ['c1', 'c2', 'c3'])).toEqual({ c1: { text: 'b2' }, c2: null, c3: null })
    expect(sent.sort()).toEqual(['GET /api/u1/stories/s1/segments/c1', 'GET /api/u1/stories/s1/segments/c2', 'GET /api/u1/stories/s1/segments/c3'])
  })

  it('comment changes go under the id given, even "local"', async () => {
    await stories.createComment('local', 's1', comment)
    await stories.deleteComment('local', 's1', 'k1')
    expect(sent).toEqual([`POST /api/local/stories/s1/comments ${JSON.stringify(comment)}`, 'POST /api/local/stories/s1/comments/k1/delete'])
  })
})
