// The request layer and the account story requests against a fake web API
// (node:http) that can drop connections and answer any status.
import { createServer } from 'node:http'
import type { IncomingMessage, Server, ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { createAccountStories } from './account-stories'
import { isNetworkError } from './network-error'
import { createApiClient, NOT_AUTHENTICATED } from './web-api-client'
import type { AuthSource } from './web-api-client'

interface Seen {
  method: string
  url: string
  auth: string | undefined
  body: string
}
type Reply = 'drop' | 'hold' | { status: number; body?: unknown; afterMs?: number }

let server: Server
let base = ''
const seen: Seen[] = []
let replies: Reply[] = []
/** Requests answered with nothing ('hold'); `closed` once the client gave up on them. */
const held: { res: ServerResponse; closed: boolean }[] = []

function handle(req: IncomingMessage, res: ServerResponse) {
  let body = ''
  req.on('data', (c) => (body += c))
  req.on('end', () => {
    seen.push({ method: req.method ?? '', url: req.url ?? '', auth: req.headers.authorization, body })
    const reply = replies.shift() ?? { status: 200, body: {} }
    if (reply === 'drop') {
      req.socket.destroy()
      return
    }
    if (reply === 'hold') {
      const entry = { res, closed: false }
      res.on('close', () => (entry.closed = true))
      held.push(entry)
      return
    }
    setTimeout(() => {
      res.writeHead(reply.status, { 'Content-Type': 'application/json' })
      res.end(reply.body === undefined ? '' : JSON.stringify(reply.body))
    }, reply.afterMs ?? 0)
  })
}

beforeAll(async () => {
  server = createServer(handle)
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())))
beforeEach(() => {
  seen.length = 0
  replies = []
  for (const h of held.splice(0)) h.res.destroy()
})

const signedIn: AuthSource = { currentUser: { getIdToken: async () => 'tok-1' } }
const client = createApiClient({ auth: () => signedIn, url: (p) => base + p })
const api = createAccountStories(client)

const pack = (manifestId: string, counter: number) => ({
  format: 'vorl-chapter-pack' as const,
  version: 1 as const,
  manifests: [{ id: manifestId, name: 'main', is_active: true, save_counter: counter, created_at: 1, entries: [] }],
  revisions: [],
  passes: [],
})
const storyPack = (counter: number) => ({ format: 'vorl-story-pack' as const, version: 1 as const, counter, cuts: [], revisions: [] })

async function failure(run: () => Promise<unknown>): Promise<Record<string, unknown>> {
  try {
    await run()
  } catch (err) {
    return err as Record<string, unknown>
  }
  throw new Error('expected a failure')
}

describe('request layer', () => {
  it('refuses without a signed-in writer and sends nothing', async () => {
    for (const auth of [() => null, () => ({ currentUser: null })]) {
      const offline = createAccountStories(createApiClient({ auth, url: (p) => base + p }))
      const err = await failure(() => offline.listStories('u1'))
      expect([err.statusCode, err.status, err.statusMessage, err.message]).toEqual([401, 401, NOT_AUTHENTICATED, NOT_AUTHENTICATED])
      expect(isNetworkError(err)).toBe(false)
    }
    expect(seen).toEqual([])
  })

  it('sends the bearer token, POST by default and the body as JSON', async () => {
    replies = [{ status: 200, body: { a: 1 } }]
    expect(await client.apiFetch('/api/x', { body: { title: 'T' } })).toEqual({ a: 1 })
    expect(seen).toEqual([{ method: 'POST', url: '/api/x', auth: 'Bearer tok-1', body: '{"title":"T"}' }])
  })

  it.each<{ name: string; method: string; replies: Reply[]; sent: number; status?: number }>([
    { name: 'a GET meeting 503 twice', method: 'GET', replies: [{ status: 503 }, { status: 503 }], sent: 2, status: 503 },
    { name: 'a GET meeting 409 twice', method: 'GET', replies: [{ status: 409 }, { status: 409 }], sent: 2, status: 409 },
    { name: 'a GET meeting 404', method: 'GET', replies: [{ status: 404 }], sent: 1, status: 404 },
    { name: 'a GET meeting 401', method: 'GET', replies: [{ status: 401 }], sent: 1, status: 401 },
    { name: 'a POST meeting 500', method: 'POST', replies: [{ status: 500 }], sent: 1, status: 500 },
    { name: 'a POST meeting 503', method: 'POST', replies: [{ status: 503 }], sent: 1, status: 503 },
    { name: 'a GET dropped twice', method: 'GET', replies: ['drop', 'drop'], sent: 2 },
    { name: 'a POST dropped', method: 'POST', replies: ['drop'], sent: 1 },
  ])('$name is sent $sent time(s), then fails', async ({ method, replies: r, sent, status }) => {
    replies = [...r]
    const err = await failure(() => client.apiFetch('/api/r', { method }))
    expect(seen).toHaveLength(sent)
    expect(err.statusCode).toBe(status)
    expect(err.status).toBe(status)
    expect(isNetworkError(err)).toBe(status === undefined)
  })

  it.each([
    { method: 'POST', replies: ['hold'] as Reply[] },
    { method: 'GET', replies: ['hold', 'hold'] as Reply[] },
  ])('a $method the server never answers fails as no answer within the time limit, and the request is abandoned', async ({ method, replies: r }) => {
    replies = [...r]
    const quick = createApiClient({ auth: () => signedIn, url: (p) => base + p, timeoutMs: 300 })
    const err = await failure(() => quick.apiFetch('/api/slow', { method, body: method === 'POST' ? { a: 1 } : undefined }))
    expect(isNetworkError(err)).toBe(true)
    expect(held.length).toBeGreaterThan(0)
    // The connection is closed by the client: a late answer has nobody to reach.
    await expect.poll(() => held.every((h) => h.closed)).toBe(true)
  })

  it('a call given its own time limit (a whole-story transfer) waits past the usual one', async () => {
    const quick = createApiClient({ auth: () => signedIn, url: (p) => base + p, timeoutMs: 200 })
    replies = [{ status: 200, body: { whole: true }, afterMs: 600 }]
    expect(await quick.apiFetch('/api/export', { method: 'GET', timeoutMs: 10_000 })).toEqual({ whole: true })
  })

  it('a public request goes without a token, even with nobody signed in, and fails with the same fields', async () => {
    const anonymous = createApiClient({ auth: () => null, url: (p) => base + p })
    replies = [{ status: 200, body: { uid: 'u9' } }, { status: 409, body: { statusMessage: 'Email already in use' } }]
    expect(await anonymous.publicApiFetch('/api/signup', { body: { email: 'a@b.c' } })).toEqual({ uid: 'u9' })
    const err = await failure(() => client.publicApiFetch('/api/signup', { body: {} }))
    expect(seen.map((s) => [s.method, s.url, s.auth])).toEqual([
      ['POST', '/api/signup', undefined],
      ['POST', '/api/signup', undefined],
    ])
    expect([err.statusCode, err.statusMessage]).toEqual([409, 'Email already in use'])
  })

  it('a GET that fails once with 500 or no answer succeeds on its second sending', async () => {
    for (const first of [{ status: 500 }, 'drop'] as Reply[]) {
      seen.length = 0
      replies = [first, { status: 200, body: [1] }]
      expect(await client.apiFetch('/api/r', { method: 'GET' })).toEqual([1])
      expect(seen).toHaveLength(2)
    }
  })

  it('takes statusMessage from the body sentence, else the status text, and keeps the body as data', async () => {
    const body = { statusCode: 400, statusMessage: 'Title must not be blank', data: { field: 'title' } }
    replies = [{ status: 400, body }]
    const err = await failure(() => client.apiFetch('/api/x'))
    expect([err.statusMessage, err.message, err.data]).toEqual([body.statusMessage, body.statusMessage, body])
    replies = [{ status: 401, body: { error: 'no' } }]
    const plain = await failure(() => client.apiFetch('/api/x'))
    expect([plain.status, plain.statusMessage, plain.data]).toEqual([401, 'Unauthorized', { error: 'no' }])
  })

  it('a token refresh without an answer is a network failure; other token failures pass on', async () => {
    const refuse = (code: string): AuthSource => ({
      currentUser: { getIdToken: async () => Promise.reject(Object.assign(new Error(code), { code })) },
    })
    const net = await failure(() => createApiClient({ auth: () => refuse('auth/network-request-failed') }).apiFetch('/api/x'))
    expect(isNetworkError(net)).toBe(true)
    const other = await failure(() => createApiClient({ auth: () => refuse('auth/user-token-expired') }).apiFetch('/api/x'))
    expect([isNetworkError(other), other.code]).toEqual([false, 'auth/user-token-expired'])
    expect(seen).toEqual([])
  })

  it('apiFetchExpecting answers expected statuses with the details and passes others on', async () => {
    replies = [{ status: 409, body: { statusMessage: 'Conflict', data: { conflict: { counter: 4 } } } }]
    expect(await client.apiFetchExpecting('u1', 'p', [409])).toEqual({ ok: false, status: 409, body: { conflict: { counter: 4 } } })
    replies = [{ status: 200, body: { counter: 5 } }]
    expect(await client.apiFetchExpecting('u1', 'p', [409])).toEqual({ ok: true, body: { counter: 5 } })
    replies = [{ status: 500 }]
    expect((await failure(() => client.apiFetchExpecting('u1', 'p', [409]))).status).toBe(500)
  })
})

describe('account story requests', () => {
  it('build their paths with encoded ids', async () => {
    await api.listComments('u 1', 'story/1', 'seg 1')
    await api.deleteStory('u1', 's1')
    await api.addSegment('u1', 's1')
    await api.fetchStory('u1', '../x')
    expect(seen.map((s) => `${s.method} ${s.url} ${s.body}`)).toEqual([
      'GET /api/u%201/stories/story%2F1/comments?segment=seg%201 ',
      'POST /api/u1/stories/s1/delete ',
      'POST /api/u1/stories/s1/segments {}',
      'GET /api/u1/stories/..%2Fx ',
    ])
  })

  it('reshape the chapter pack answer', async () => {
    replies = [{ status: 200, body: { content: pack('m1', 3), manifest_id: 'm1', save_counter: 3 } }]
    expect(await api.fetchChapterPack('u1', 's1', 'c1')).toEqual({ pack: pack('m1', 3), manifestId: 'm1', counter: 3 })
  })

  it.each<{ name: string; reply: Reply; result: unknown }>([
    { name: 'a full answer', reply: { status: 200, body: { manifestId: 'm9', counter: 9 } }, result: { ok: true, manifestId: 'm9', counter: 9 } },
    { name: 'an answer without counter', reply: { status: 200, body: { manifestId: 'm9' } }, result: { ok: true, manifestId: 'm1', counter: 4 } },
    { name: 'no answer body', reply: { status: 204 }, result: { ok: true, manifestId: 'm1', counter: 4 } },
    {
      name: 'a 409 with details',
      reply: { status: 409, body: { data: { conflict: { manifestId: 'm2', counter: 7 } } } },
      result: { ok: false, conflict: { manifestId: 'm2', counter: 7 } },
    },
    { name: 'a 409 without details', reply: { status: 409, body: {} }, result: { ok: false, conflict: { manifestId: 'm1', counter: 4 } } },
  ])('saveChapterPack turns $name into its result', async ({ reply, result }) => {
    replies = [reply]
    const upload = { pack: pack('m1', 4), base: { manifestId: 'm1', counter: 3 }, word_count: 12 }
    expect(await api.saveChapterPack('u1', 's1', 'c1', upload)).toEqual(result)
    expect(seen).toHaveLength(1)
    expect(JSON.parse(seen[0].body)).toEqual(upload)
  })

  it('saveStoryPack answers counters and conflicts, and fails on 500 or no answer', async () => {
    const upload = { pack: storyPack(3), base: { counter: 2 } }
    replies = [{ status: 200, body: {} }, { status: 409, body: { data: { conflict: { counter: 6 } } } }, { status: 409 }]
    expect(await api.saveStoryPack('u1', 's1', upload)).toEqual({ ok: true, counter: 3 })
    expect(await api.saveStoryPack('u1', 's1', upload)).toEqual({ ok: false, conflict: { counter: 6 } })
    expect(await api.saveStoryPack('u1', 's1', upload)).toEqual({ ok: false, conflict: { counter: 3 } })
    replies = [{ status: 500 }]
    expect((await failure(() => api.saveStoryPack('u1', 's1', upload))).status).toBe(500)
    replies = ['drop']
    expect(isNetworkError(await failure(() => api.saveChapterPack('u1', 's1', 'c1', { pack: pack('m', 1), base: { manifestId: 'm', counter: 0 }, word_count: 0 })))).toBe(true)
    expect(seen).toHaveLength(5)
  })
})
