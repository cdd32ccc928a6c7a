// Web API base, sign-in readiness, workspace rules and the chapter loader.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { wrapContent } from '../../story-db/index'
import { apiBasePlugin, setApiBase, withApiBase } from './api-base'
import { authReadyPromise, getClientAuth, markAuthReady } from './auth-client'
import {
  assemblePackDoc,
  assembleReaderDoc,
  docFromRevisionNodes,
  MISSING_REVISION_MESSAGE,
  NOT_A_CHAPTER_PACK_MESSAGE,
  useChapterLoader,
  wrapAsDoc,
} from './chapter-loader'
import { sealContent, sealText, STORY_LOCKED_PREFIX } from '../crypto/sealing'
import { isGuestWorkspace, localStoriesEnabled, workspaceUidFor } from './workspace'

afterEach(() => {
  setApiBase('')
  vi.unstubAllGlobals()
})

describe('web API base', () => {
  it.each([
    ['https://q.example/', '/api/x', 'https://q.example/api/x'],
    ['https://q.example//', '/api/x', 'https://q.example//api/x'],
    ['https://q.example', '/api/x', 'https://q.example/api/x'],
    ['https://q.example', 'api/x', 'api/x'],
    ['', '/api/x', '/api/x'],
  ])('base %j with path %j gives %j', (base, path, out) => {
    apiBasePlugin({ apiBase: base })
    expect(withApiBase(path)).toBe(out)
  })

  it('a missing apiBase leaves paths unchanged', () => {
    setApiBase('http://x')
    apiBasePlugin({})
    expect(withApiBase('/api/x')).toBe('/api/x')
  })
})

describe('sign-in client', () => {
  it('has no auth before start-up; the ready signal releases waiters once', async () => {
    expect(getClientAuth()).toBeNull()
    let released = 0
    const early = authReadyPromise().then(() => released++)
    await Promise.resolve()
    expect(released).toBe(0)
    markAuthReady()
    markAuthReady()
    await early
    await authReadyPromise()
    expect(released).toBe(1)
    expect(authReadyPromise()).toBe(authReadyPromise())
  })
})

describe('workspace rules', () => {
  const storage = (flag: string | null) => ({ getItem: (k: string) => (k === 'qv-local-stories' ? flag : null) })

  it.each([
    ['1', true],
    ['0', false],
    [null, false],
  ])('in a browser, flag %j gives localStoriesEnabled %j', (flag, enabled) => {
    vi.stubGlobal('localStorage', storage(flag))
    expect(localStoriesEnabled()).toBe(enabled)
  })

  it('inside the desktop shell local stories are always enabled', () => {
    vi.stubGlobal('localStorage', storage('0'))
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async () => null } })
    expect(localStoriesEnabled()).toBe(true)
  })

  it.each([
    [null, false, null, false],
    [null, true, 'local', true],
    ['', true, 'local', true],
    ['u1', false, 'u1', false],
    ['u1', true, 'u1', false],
  ])('uid %j, local %j: workspace %j, guest %j', (uid, local, workspace, guest) => {
    expect(workspaceUidFor(uid, local)).toBe(workspace)
    expect(isGuestWorkspace(uid, local)).toBe(guest)
  })
})

describe('chapter loader', () => {
  const deferred = <T>() => {
    let resolve!: (v: T) => void
    let reject!: (e: unknown) => void
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
    return { promise, resolve, reject }
  }

  it('loads the selected chapter, flushing first; selecting it again does nothing', async () => {
    const log: string[] = []
    const loader = useChapterLoader({
      load: async (id) => (log.push(`load ${id}`), `doc ${id}`),
      flush: async () => log.push('flush'),
      reset: () => log.push('reset'),
    })
    await loader.selectChapter('a')
    await loader.selectChapter('a')
    expect(log).toEqual(['flush', 'reset', 'load a'])
    expect([loader.selectedSegmentId.value, loader.currentContent.value, loader.loadingChapter.value]).toEqual(['a', 'doc a', false])
  })

  it('a failing load sets chapterError; a failing flush changes nothing; canLoad false skips', async () => {
    const loader = useChapterLoader<string>({ load: async () => Promise.reject(new Error('x')) })
    await loader.loadChapter('a')
    expect([loader.chapterError.value, loader.loadingChapter.value, loader.currentContent.value]).toEqual([true, false, null])
    const stuck = useChapterLoader({ load: async (id) => id, flush: async () => Promise.reject(new Error('flush failed')) })
    await expect(stuck.selectChapter('b')).rejects.toThrow('flush failed')
    expect(stuck.selectedSegmentId.value).toBeNull()
    const load = vi.fn(async (id: string) => id)
    await useChapterLoader({ load, canLoad: () => false }).loadChapter('c')
    expect(load).not.toHaveBeenCalled()
  })

  it('a slow earlier load does not overwrite the chapter selected after it', async () => {
    const slow = deferred<string>()
    const loader = useChapterLoader({ load: (id) => (id === 'a' ? slow.promise : Promise.resolve(`doc ${id}`)) })
    const first = loader.selectChapter('a')
    await loader.selectChapter('b')
    slow.resolve('doc a')
    await first
    expect([loader.selectedSegmentId.value, loader.currentContent.value]).toEqual(['b', 'doc b'])
  })
})

describe('pack documents', () => {
  const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })
  const packOf = async (blocks: { id: string; rev: number; node: Record<string, unknown> }[], entries = blocks.map((b) => ({ block_id: b.id, rev_no: b.rev }))) => ({
    format: 'vorl-chapter-pack' as const,
    version: 1 as const,
    manifests: [
      { id: 'old', name: 'main', is_active: false, save_counter: 1, created_at: 1, entries: [] },
      { id: 'm', name: 'main', is_active: true, save_counter: 2, created_at: 2, entries },
    ],
    revisions: await Promise.all(
      blocks.map(async (b) => ({
        block_id: b.id,
        rev_no: b.rev,
        content: await sealContent(wrapContent(b.node), null),
        created_in_phase: 'drafting',
        created_at: 1,
        last_edited_at: 1,
        settled_at: null,
        word_count: 1,
      })),
    ),
    passes: [],
  })

  it('assembles the active manifest in its order', async () => {
    const pack = await packOf([
      { id: 'b', rev: 1, node: para('b', 'second') },
      { id: 'a', rev: 2, node: para('a', 'first') },
    ])
    pack.manifests[1].entries.reverse()
    expect(await assembleReaderDoc(pack)).toEqual({ type: 'doc', content: [para('a', 'first'), para('b', 'second')] })
  })

  it('a missing revision fails with "throw" and is left out with "skip"', async () => {
    const pack = await packOf([], [{ block_id: 'x', rev_no: 1 }])
    const open = async () => para('x', 'never')
    await expect(assemblePackDoc(pack, open, { onMissingRevision: 'throw' })).rejects.toThrow(MISSING_REVISION_MESSAGE)
    expect(await assemblePackDoc(pack, open, { onMissingRevision: 'skip' })).toEqual({ type: 'doc', content: [] })
    expect(await assemblePackDoc(pack, open, { onMissingRevision: 'skip', emptyDoc: () => ({ type: 'doc', content: ['e'] }) })).toEqual({
      type: 'doc',
      content: ['e'],
    })
  })

  it('a chapter stored whole as one doc revision is stamped with block ids', async () => {
    const whole = { type: 'doc', content: [{ type: 'paragraph', content: [] }, { type: 'paragraph', attrs: { block_id: 'k' } }] }
    const { doc, needsRestamp } = docFromRevisionNodes([whole])
    const ids = (doc.content as { attrs: { block_id: string } }[]).map((n) => n.attrs.block_id)
    expect(needsRestamp).toBe(true)
    expect(ids[0]).toMatch(/^[0-9a-f-]{36}$/)
    expect(ids[1]).toBe('k')
    expect(docFromRevisionNodes([para('a', 'x'), para('b', 'y')])).toEqual({ doc: { type: 'doc', content: [para('a', 'x'), para('b', 'y')] }, needsRestamp: false })
    expect(wrapAsDoc(whole)).toBe(whole)
    expect(wrapAsDoc(para('a', 'x'))).toEqual({ type: 'doc', content: [para('a', 'x')] })
  })

  it('the reader refuses what is not a chapter pack and fails locked on sealed content', async () => {
    await expect(assembleReaderDoc({ format: 'vorl-chapter-pack', version: 2 })).rejects.toThrow(NOT_A_CHAPTER_PACK_MESSAGE)
    const pack = await packOf([{ id: 'a', rev: 1, node: para('a', 'x') }])
    const key = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    pack.revisions[0].content = await sealText('secret', key)
    await expect(assembleReaderDoc(pack)).rejects.toThrow(STORY_LOCKED_PREFIX)
  })
})
