import { describe, expect, it, vi } from 'vitest'
import { wrapContent } from '../../story-db/index'
import { sealContent } from '../../storage/index'
import { chapterPack, manifest } from '../../story-db/testing/pack-fixtures'
import type { Revision } from '../../story-db/index'
import { isStoryShared, normalizeWebAddress, setShareWebAddress, shareLink } from './share-link'
import { readerChapterDoc, INVALID_SEGMENT_CONTENT } from './reader-doc'
import { createSharingRequests, withShareToken } from './share-requests'
import { runtimeConfigFromEnv, readRuntimeConfig } from '../../app/runtime-config'

describe('share links', () => {
  it('start at the configured web address, an http(s) one only', () => {
    const cases: [unknown, string][] = [
      ['https://quorvel.example', 'https://quorvel.example/shared/s-1?t=tok'],
      ['https://quorvel.example/app/', 'https://quorvel.example/app/shared/s-1?t=tok'],
      ['http://127.0.0.1:4173', 'http://127.0.0.1:4173/shared/s-1?t=tok'],
      ['quorvel://localhost', ''],
      ['javascript:alert(1)', ''],
      ['https://x.example/?q=1', ''],
      ['', ''],
      [undefined, ''],
    ]
    for (const [address, link] of cases) expect(shareLink('s-1', 'tok', normalizeWebAddress(address)), String(address)).toBe(link)
  })

  it('encode the story id and the token, and need both a token and an address', () => {
    expect(shareLink('a b/c', 'x+y=&z', 'https://q.example')).toBe('https://q.example/shared/a%20b%2Fc?t=x%2By%3D%26z')
    expect(shareLink('s', null, 'https://q.example')).toBe('')
    expect(shareLink('s', '', 'https://q.example')).toBe('')
    setShareWebAddress('https://set.example/')
    expect(shareLink('s', 't')).toBe('https://set.example/shared/s?t=t')
    setShareWebAddress('quorvel://localhost')
    expect(shareLink('s', 't')).toBe('')
  })

  it('take the web address from the build configuration', () => {
    expect(runtimeConfigFromEnv({ QV_WEB_ADDRESS: ' https://q.example/ ' }, '1').webAddress).toBe('https://q.example')
    expect(runtimeConfigFromEnv({}, '1').webAddress).toBe('')
    expect(readRuntimeConfig({ webAddress: 'https://q.example' }).webAddress).toBe('https://q.example')
    expect(readRuntimeConfig({}).webAddress).toBe('')
  })

  it('a story is shared while it has a reader or a link', () => {
    expect(isStoryShared({ shared_uids: [], share_token: null })).toBe(false)
    expect(isStoryShared({ shared_uids: ['f'], share_token: null })).toBe(true)
    expect(isStoryShared({ shared_uids: [], share_token: 'tok' })).toBe(true)
    expect(isStoryShared({})).toBe(false)
    expect(isStoryShared(null)).toBe(false)
  })

  it('the page that serves a link opens the reader route', async () => {
    const { readFileSync } = await import('node:fs')
    const html = readFileSync(new URL('../../index.html', import.meta.url), 'utf8')
    const body = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]).find((b) => b.includes('/shared/'))
    expect(body).toBeDefined()
    const run = (pathname: string, search = '', hash = '') => {
      const replace = vi.fn()
      new Function('location', body!)({ pathname, search, hash, replace })
      return replace.mock.calls[0]?.[0] ?? null
    }
    expect(run('/shared/s-1', '?t=tok')).toBe('/#/shared/s-1?t=tok')
    expect(run('/app/shared/s-1/', '?t=tok')).toBe('/app/#/shared/s-1?t=tok')
    expect(run('/shared/s-1')).toBe('/#/shared/s-1')
    expect(run('/', '', '#/shared/s-1')).toBeNull()
    expect(run('/index.html')).toBeNull()
    expect(run('/shared/s-1', '?t=tok', '#/stories')).toBeNull()
  })
})

describe('sharing requests', () => {
  it('carry the token on every reader request and encode every id', async () => {
    expect(withShareToken('/p', undefined)).toBe('/p')
    expect(withShareToken('/p', 'a&b')).toBe('/p?t=a%26b')
    expect(withShareToken('/p?segment=x', 'tok')).toBe('/p?segment=x&t=tok')
    const calls: [string, unknown][] = []
    const apiFetch = vi.fn(async (path: string, options?: unknown) => (calls.push([path, options]), [] as never))
    const userApiFetch = vi.fn(async (uid: string, path: string, options?: unknown) => (calls.push([`${uid}|${path}`, options]), {} as never))
    const r = createSharingRequests({ apiFetch, userApiFetch })
    await r.fetchSharedStory('s/1', 'tok')
    await r.fetchSharedChapterPack('s/1', 'g 1', 'tok')
    await r.listSharedComments('s/1', 'g&1', 'tok')
    await r.createSharedComment('s/1', { id: 'c', segment_id: 'g', body: 'b', quote: '' }, 'tok')
    await r.replySharedComment('s/1', 'c/1', 'hi', 'tok')
    await r.listSharedStories()
    await r.updateSharing('u', 's/1', { link: 'rotate' })
    expect(calls).toEqual([
      ['/api/shared/stories/s%2F1?t=tok', { method: 'GET' }],
      ['/api/shared/stories/s%2F1/segments/g%201?t=tok', { method: 'GET' }],
      ['/api/shared/stories/s%2F1/comments?segment=g%261&t=tok', { method: 'GET' }],
      ['/api/shared/stories/s%2F1/comments?t=tok', { body: { id: 'c', segment_id: 'g', body: 'b', quote: '' } }],
      ['/api/shared/stories/s%2F1/comments/c%2F1/reply?t=tok', { body: { body: 'hi' } }],
      ['/api/shared/stories', { method: 'GET' }],
      ['u|stories/s%2F1/share', { body: { link: 'rotate' } }],
    ])
  })
})

describe('what the shared reader shows', () => {
  const paragraph = (text: string, marks?: unknown[]) => ({ type: 'paragraph', attrs: { id: 'p' }, content: [{ type: 'text', text, ...(marks ? { marks } : {}) }] })
  async function revision(block: string, no: number, node: Record<string, unknown>): Promise<Revision> {
    return {
      block_id: block, rev_no: no, content: await sealContent(wrapContent(node), null), created_in_phase: 'editing',
      created_at: 1, last_edited_at: 1, settled_at: 1, word_count: 2,
    }
  }

  it('only the active version: no earlier revisions, conflict copies or plan notes; only the reader’s own comment highlights', async () => {
    const mark = (id: string) => ({ type: 'comment', attrs: { id } })
    const pack = chapterPack(
      [
        manifest('m-main', ['A@2', 'B@1']),
        manifest('m-conflict', ['A@3'], { name: 'conflict 2026-01-01', is_active: false }),
      ],
      [
        await revision('A', 1, paragraph('Old draft words')),
        await revision('A', 2, paragraph('Current words', [mark('mine')])),
        await revision('A', 3, paragraph('Conflict copy words')),
        await revision('B', 1, paragraph('Second paragraph', [mark('other-reader'), { type: 'bold' }])),
      ],
      [],
      JSON.stringify({ synopsis: 'Secret synopsis', notes: 'Secret plan notes' }),
    )
    const doc = await readerChapterDoc(pack, ['mine'])
    const text = JSON.stringify(doc)
    expect(text).toContain('Current words')
    expect(text).toContain('Second paragraph')
    for (const hidden of ['Old draft', 'Conflict copy', 'Secret', 'other-reader']) expect(text).not.toContain(hidden)
    expect(text).toContain('"mine"')
    expect(text).toContain('"bold"')
  })

  it('refuses content that is no chapter pack, and a pack entry without its revision', async () => {
    await expect(readerChapterDoc({ format: 'something' }, [])).rejects.toThrow(INVALID_SEGMENT_CONTENT)
    await expect(readerChapterDoc(null, [])).rejects.toThrow(INVALID_SEGMENT_CONTENT)
    const missing = chapterPack([manifest('m', ['A@2'])], [await revision('A', 1, paragraph('x'))])
    await expect(readerChapterDoc(missing, [])).rejects.toThrow()
  })
})
