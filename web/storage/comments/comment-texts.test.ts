import { describe, expect, it } from 'vitest'
import { isSealedEnvelope } from '../../story-db/index'
import { openSealedText, sealText } from '../crypto/sealing'
import type { Comment, Story } from '../sync/story-records'
import { openThread, resealStoryComments, type CommentRequests } from './comment-texts'

const newKey = () => crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])

const thread = (id: string, segment: string, body: unknown, quote: unknown, replies: unknown[] = []): Comment => ({
  id,
  segment_id: segment,
  author_uid: 'owner',
  body,
  quote,
  resolved: false,
  replies: replies.map((b, i) => ({ author_uid: i % 2 ? 'owner' : 'reader', body: b, created_at: 10 + i })),
  created_at: 1,
})

/** A story with a live and a binned chapter, its threads kept as the web API would. */
function fakeApi(threads: Comment[], failAfter = Infinity) {
  const stored = new Map(threads.map((t) => [t.id, structuredClone(t)]))
  let updates = 0
  const requests: CommentRequests = {
    fetchStory: async () => ({ id: 's', segment_order: ['live'], segments: [{ id: 'live' }], deleted: [{ id: 'binned' }] }) as unknown as Story,
    listComments: async (_uid, _story, segment) => [...stored.values()].filter((t) => t.segment_id === segment).map((t) => structuredClone(t)),
    updateComment: async (_uid, _story, id, fields) => {
      if (updates++ >= failAfter) throw new Error('503')
      Object.assign(stored.get(id)!, structuredClone(fields))
      return {}
    },
  }
  return { stored, requests }
}

/** Every stored text of a thread, opened with `key` when sealed; sealed ones marked. */
async function texts(t: Comment, key: CryptoKey | null) {
  const one = async (v: unknown) => (isSealedEnvelope(v) ? `sealed:${await openSealedText(v, key)}` : v)
  return [await one(t.quote), await one(t.body), ...(await Promise.all(t.replies.map((r) => one(r.body))))]
}

describe('comment texts', () => {
  it('opens a thread: plain texts unchanged, sealed quote, body and replies opened', async () => {
    const key = await newKey()
    const opened = await openThread(thread('a', 'live', await sealText('Tighter?', key), await sealText('the sea', key), ['plain reply', await sealText('sealed reply', key)]), key)
    expect([opened.quote, opened.body, ...opened.replies.map((r) => r.body)]).toEqual(['the sea', 'Tighter?', 'plain reply', 'sealed reply'])
    expect(opened.replies.map((r) => r.author_uid)).toEqual(['reader', 'owner'])
    await expect(openThread(thread('b', 'live', await sealText('x', key), ''), null)).rejects.toThrow(/story-locked/)
  })

  it('protecting seals every thread of live and binned chapters; removing protection opens them all', async () => {
    const key = await newKey()
    const { stored, requests } = fakeApi([thread('a', 'live', 'Body A', 'quote A', ['r1', 'r2']), thread('b', 'binned', 'Body B', '')])
    expect(await resealStoryComments('owner', 's', null, key, requests)).toBe(2)
    expect(await texts(stored.get('a')!, key)).toEqual(['sealed:quote A', 'sealed:Body A', 'sealed:r1', 'sealed:r2'])
    expect(await texts(stored.get('b')!, key)).toEqual(['sealed:', 'sealed:Body B'])
    expect(stored.get('a')!.replies.map((r) => [r.author_uid, r.created_at])).toEqual([['reader', 10], ['owner', 11]])

    expect(await resealStoryComments('owner', 's', key, null, requests)).toBe(2)
    expect(await texts(stored.get('a')!, null)).toEqual(['quote A', 'Body A', 'r1', 'r2'])
    expect(await texts(stored.get('b')!, null)).toEqual(['', 'Body B'])
    // Nothing left to open: a second removal writes nothing.
    expect(await resealStoryComments('owner', 's', null, null, requests)).toBe(0)
  })

  it('a reseal that failed part-way completes when retried with the same keys', async () => {
    const key = await newKey()
    const api = fakeApi([thread('a', 'live', 'Body A', 'qa'), thread('b', 'live', 'Body B', 'qb')], 1)
    await expect(resealStoryComments('owner', 's', null, key, api.requests)).rejects.toThrow('503')
    const retry: CommentRequests = { ...api.requests, updateComment: async (_u, _s, id, fields) => Object.assign(api.stored.get(id)!, fields) }
    expect(await resealStoryComments('owner', 's', null, key, retry)).toBe(2)
    for (const id of ['a', 'b']) expect((await texts(api.stored.get(id)!, key)).every((t) => String(t).startsWith('sealed:'))).toBe(true)
  })

  it('a thread sealed with another key fails the reseal instead of being overwritten', async () => {
    const key = await newKey()
    const other = await newKey()
    const { stored, requests } = fakeApi([thread('a', 'live', await sealText('Body', other), '')])
    const before = structuredClone(stored.get('a'))
    await expect(resealStoryComments('owner', 's', key, null, requests)).rejects.toThrow()
    expect(stored.get('a')).toEqual(before)
  })
})
