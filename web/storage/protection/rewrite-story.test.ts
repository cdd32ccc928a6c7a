import { describe, expect, it } from 'vitest'
import { wrapContent, type ChapterPack, type StoryPack } from '../../story-db/index'
import { chapterPack, cut, manifest, rev, storyPack } from '../../story-db/testing/pack-fixtures'
import { createEncryption } from '../crypto/encryption'
import { openSealedText, openStoredContent, sealContent } from '../crypto/sealing'
import type { Story } from '../sync/story-records'
import { rewriteStoryContent, type RewriteRequests } from './rewrite-story'

const para = (text: string) => wrapContent({ type: 'paragraph', attrs: { block_id: 'a' }, content: [{ type: 'text', text }] })

/** A web API in memory: stored packs with their bases, refusing uploads on another base. */
async function fakeServer() {
  const packOf = async (text: string, old: string) => {
    const p = chapterPack(
      [manifest('m1', ['a@1', 'a@2'], { is_active: true, save_counter: 4 }), manifest('m0', ['a@1'])],
      [rev('a@1', { content: await sealContent(para(old), null) }), rev('a@2', { content: await sealContent(para(text), null) })],
      [],
      JSON.stringify({ synopsis: 'plan ' + text, color: 'gold' }),
    )
    return p
  }
  const chapters = new Map<string, { pack: ChapterPack; manifestId: string; counter: number }>([
    ['s1', { pack: await packOf('live one', 'old one'), manifestId: 'm1', counter: 4 }],
    ['bin', { pack: await packOf('binned', 'older binned'), manifestId: 'm1', counter: 4 }],
  ])
  let story: { pack: StoryPack | null; counter: number } = {
    pack: storyPack([cut('c1', ['x@1'], { note: 'cut note' })], [rev('x@1', { content: await sealContent(para('cut words'), null) })], 7),
    counter: 7,
  }
  const record: Story = {
    id: 'st', owner_uid: 'u', title: 'T', status: 'editing', segment_order: ['s1'], target_wordcount: 0, chapter_numbering: null,
    book_meta: { author: 'Ann' }, created_at: 0, updated_at: 0, encryption: null, shared_uids: [], share_token: null,
    segments: [{ id: 's1', kind: 'chapter', title: 'One', word_count: 2, proofed_blocks: 0, touched_blocks: 0, total_blocks: 1, created_at: 0, updated_at: 0, synopsis: 'plan one' }],
    deleted: [{ id: 'bin', kind: 'chapter', title: 'Gone', word_count: 1, proofed_blocks: 0, touched_blocks: 0, total_blocks: 1, created_at: 0, updated_at: 0, deleted_at: 5 }],
  }
  const uploads: string[] = []
  let failNext: string | null = null
  const requests: RewriteRequests = {
    resealDeviceStory: async () => { throw new Error('not a device story') },
    fetchStory: async () => structuredClone(record),
    fetchChapterPack: async (_u, _s, id) => structuredClone(chapters.get(id)!),
    async saveChapterPack(_u, _s, id, upload) {
      if (failNext === id) {
        failNext = null
        throw new Error('network down')
      }
      const held = chapters.get(id)!
      if (upload.base.manifestId !== held.manifestId || upload.base.counter !== held.counter) return { ok: false, conflict: { manifestId: held.manifestId, counter: held.counter } }
      const active = upload.pack.manifests.find((m) => m.is_active)!
      chapters.set(id, { pack: upload.pack, manifestId: active.id, counter: active.save_counter })
      uploads.push(`chapter ${id} -> ${active.save_counter}`)
      return { ok: true, manifestId: active.id, counter: active.save_counter }
    },
    fetchStoryPack: async () => structuredClone(story),
    async saveStoryPack(_u, _s, upload) {
      if (upload.base.counter !== story.counter) return { ok: false, conflict: { counter: story.counter } }
      story = { pack: upload.pack, counter: upload.pack.counter }
      uploads.push(`story -> ${upload.pack.counter}`)
      return { ok: true, counter: upload.pack.counter }
    },
    async saveSegmentMeta(_u, _s, id, fields) {
      const s = [...record.segments!, ...record.deleted!].find((x) => x.id === id)!
      Object.assign(s, fields)
    },
    async saveStoryMeta(_u, _s, patch) {
      Object.assign(record, patch)
    },
    resealComments: async () => 0,
    async saveEncryption(_u, _s, encryption) {
      record.encryption = encryption
    },
  }
  return {
    requests, chapters, story: () => story, record, uploads,
    failOn: (id: string) => (failNext = id),
    setStory: (held: { pack: StoryPack | null; counter: number }) => (story = held),
  }
}

describe('rewriting an account story', () => {
  it('reseals every pack and plan text, moving each counter on; a failed step is finished by a retry with the same key', async () => {
    const server = await fakeServer()
    const { key } = await createEncryption('correct horse', null)
    const progress: number[] = []
    server.failOn('bin')
    const options = { uid: 'u', story: server.record, oldKey: null, newKey: key, onProgress: (p: number) => progress.push(p) }
    await expect(rewriteStoryContent(server.requests, options)).rejects.toThrow('network down')
    await rewriteStoryContent(server.requests, options)
    // The retry uploads s1 again, already resealed: its counter moves on once more.
    expect(server.uploads).toEqual(['chapter s1 -> 5', 'chapter s1 -> 6', 'chapter bin -> 5', 'story -> 8'])
    expect(progress.at(-1)).toBe(100)

    for (const id of ['s1', 'bin']) {
      const { pack } = server.chapters.get(id)!
      for (const r of pack.revisions) expect(r.content.cipher).toBe('aes-256-gcm')
      expect(JSON.parse(pack.plan!).color).toBe('gold')
      expect(JSON.parse(pack.plan!).synopsis.cipher).toBe('aes-256-gcm')
    }
    const sp = server.story().pack!
    expect(sp.revisions[0].content.cipher).toBe('aes-256-gcm')
    expect(await openSealedText(sp.cuts[0].note as never, key)).toBe('cut note')
    expect(await openSealedText(server.record.segments![0].synopsis as never, key)).toBe('plan one')
    expect(JSON.parse(await openSealedText(server.record.book_meta as never, key))).toEqual({ author: 'Ann' })

    // A device on the old base is refused.
    const stale = await server.requests.saveChapterPack('u', 'st', 's1', { pack: server.chapters.get('s1')!.pack, base: { manifestId: 'm1', counter: 4 }, word_count: 2 })
    expect(stale.ok).toBe(false)

    // Removing protection opens it all again: earlier revisions, binned chapters, cut notes.
    await rewriteStoryContent(server.requests, { ...options, oldKey: key, newKey: null, onProgress: undefined })
    const bin = server.chapters.get('bin')!.pack
    const opened = await Promise.all(bin.revisions.map(async (r) => (await openStoredContent(r.content, null)).doc))
    expect(JSON.stringify(opened)).toContain('older binned')
    expect(server.story().pack!.cuts[0].note).toBe('cut note')
    expect(server.record.book_meta).toEqual({ author: 'Ann' })
    expect(server.record.segments![0].synopsis).toBe('plan one')
    expect(server.uploads.slice(4)).toEqual(['chapter s1 -> 7', 'chapter bin -> 6', 'story -> 9'])
  })

  it.each([
    ['no story pack', null, 0],
    ['a story pack without cuts', storyPack([], [], 3), 3],
  ])('moves the counters of an empty chapter and of %s on, so a stale device is refused', async (_name, held, counter) => {
    const server = await fakeServer()
    server.chapters.set('empty', { pack: chapterPack([manifest('e1', [], { save_counter: 2 })], []), manifestId: 'e1', counter: 2 })
    server.record.segments!.push({ id: 'empty', kind: 'chapter', title: 'Two', word_count: 0, proofed_blocks: 0, touched_blocks: 0, total_blocks: 0, created_at: 0, updated_at: 0 })
    server.setStory({ pack: held, counter })
    const { key } = await createEncryption('correct horse', null)
    await rewriteStoryContent(server.requests, { uid: 'u', story: server.record, oldKey: null, newKey: key })
    expect(server.uploads).toEqual(['chapter s1 -> 5', 'chapter empty -> 3', 'chapter bin -> 5', `story -> ${counter + 1}`])
    expect(server.story()).toEqual({ pack: storyPack([], [], counter + 1), counter: counter + 1 })

    // A tab open from before protection writes readable text on the bases it loaded.
    const readable = rev('n@1', { content: await sealContent(para('stale words'), null) })
    const chapter = chapterPack([manifest('e1', ['n@1'], { save_counter: 3 })], [readable])
    expect((await server.requests.saveChapterPack('u', 'st', 'empty', { pack: chapter, base: { manifestId: 'e1', counter: 2 }, word_count: 2 })).ok).toBe(false)
    const cuts = storyPack([cut('c9', ['n@1'])], [readable], counter + 1)
    expect((await server.requests.saveStoryPack('u', 'st', { pack: cuts, base: { counter } })).ok).toBe(false)
    expect(server.chapters.get('empty')!.pack.revisions).toEqual([])
    expect(server.story().pack!.cuts).toEqual([])
  })

  it('fails with the conflict message when a pack changed meanwhile', async () => {
    const server = await fakeServer()
    const { key } = await createEncryption('correct horse', null)
    const requests = { ...server.requests, fetchChapterPack: async () => ({ ...structuredClone(server.chapters.get('s1')!), counter: 3 }) }
    await expect(rewriteStoryContent(requests, { uid: 'u', story: server.record, oldKey: null, newKey: key })).rejects.toThrow(
      'resealAccountChapterPack: save conflict on segment s1',
    )
  })
})
