// Offline saves against the real local web API: with the server stopped
// mid-session saves queue in the draft cache, survive a restart of the client
// (desktop files through the fs plugin, and the browser's local storage), and
// replay in order once the server is back. A failed cache write is a failure.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { setApiBase } from '../sync/api-base'
import { initFirebaseClient } from '../sync/auth-client'
import { getDraftCache, setDraftCache } from '../sync/draft-cache'
import * as pageStories from '../story-api'
import type { StoryInterface } from '../story-api'
import { useStoryDraftCache } from '../sync/story-draft-cache'
import { createFakeHost, type FakeHost } from '../testing/fake-host'
import { accountEditor, packTexts } from './account-editor'
import { authEmulator, FIREBASE_SETTINGS, newWriter, startWebApi, type Emulator, type WebApi } from './harness'

const stories = pageStories as unknown as StoryInterface
let emulator: Emulator
let api: WebApi
let uid = ''

beforeAll(async () => {
  emulator = authEmulator()
  api = await startWebApi(emulator.address)
  setApiBase(api.base)
  const { auth } = initFirebaseClient(FIREBASE_SETTINGS, { authUrl: emulator.address })
  uid = (await newWriter(auth)).uid
}, 120_000)

afterAll(async () => {
  await api?.close()
  emulator?.stop()
})

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
})

afterEach(async () => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  setDraftCache(undefined)
  await api.start().catch(() => undefined)
})

interface Medium {
  /** Makes the medium the page's (again, as after a restart). */
  install(): void
  failWrites(on: boolean): void
  keys(): string[]
}

function desktop(): Medium {
  const host: FakeHost = createFakeHost()
  return {
    install() {
      setDraftCache(undefined)
      vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    },
    failWrites: (on) => (on ? host.failOn.set('plugin:fs|write_text_file', 'No space left on device') : host.failOn.delete('plugin:fs|write_text_file')),
    keys: () => [...host.files.keys()],
  }
}

function browser(): Medium {
  const items = new Map<string, string>([['qv-draft-cache', '1']])
  let failing = false
  const local = {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (failing) throw new DOMException('quota exceeded', 'QuotaExceededError')
      items.set(k, v)
    },
  }
  return {
    install() {
      setDraftCache(undefined)
      vi.stubGlobal('localStorage', local)
    },
    failWrites: (on) => (failing = on),
    keys: () => [...items.keys()].filter((k) => k.startsWith('qv-drafts:')),
  }
}

async function newStoryWithTwoChapters() {
  const story = await stories.createStory(uid, 'Night Train')
  const second = await stories.addSegment(uid, story.id, { title: 'Chapter 2' })
  return { id: story.id, c1: story.segment_order[0], c2: second.id }
}

const packPosts = async () =>
  (await api.requests()).filter((r) => r.method === 'POST' && r.path.endsWith('/pack')).map((r) => r.path.split('/').at(-2))

describe.each([
  ['desktop files', desktop],
  ['browser store', browser],
])('offline saves in the %s', (_name, medium) => {
  it('queue while the server is down, survive a restart and replay in order when it is back', async () => {
    const m = medium()
    m.install()
    expect(getDraftCache()).not.toBeNull()
    const { id, c1, c2 } = await newStoryWithTwoChapters()
    const first = accountEditor(stories, uid, id, useStoryDraftCache(uid, id))
    await first.open()
    await first.openChapter(c1)
    await first.openChapter(c2)
    expect(await first.save(c1, ['The carriage rocked.'])).toBe('saved')

    await api.stop()
    expect(await first.save(c1, ['The carriage rocked.', 'Lights flickered.'])).toBe('offline')
    expect(await first.save(c2, ['Morning, a border.'])).toBe('offline')
    expect(await first.save(c1, ['The carriage rocked.', 'Lights flickered.', 'Someone knocked.'])).toBe('offline')
    await first.close()
    expect(m.keys().some((k) => k.endsWith(`drafts/${uid}/${id}.json`))).toBe(true)

    // A new page: nothing in memory, the server still down.
    m.install()
    const draft = useStoryDraftCache(uid, id)
    const second = accountEditor(stories, uid, id, draft)
    await second.open()
    await second.openChapter(c1)
    await second.openChapter(c2)
    expect(await second.texts(c1)).toEqual(['The carriage rocked.', 'Lights flickered.', 'Someone knocked.'])
    expect(await second.texts(c2)).toEqual(['Morning, a border.'])
    expect(draft.offline.value).toBe(true)

    // Back online: the next save replays the queue first (c2, then c1), then uploads.
    await api.start()
    expect(await second.save(c1, ['The carriage rocked.', 'Lights flickered.', 'Someone knocked.', 'She opened.'])).toBe('saved')
    expect(await packPosts()).toEqual([c2, c1, c1])
    expect([draft.offline.value, draft.hasPending.value]).toEqual([false, false])
    await second.close()

    const server1 = await stories.fetchChapterPack(uid, id, c1)
    expect(await packTexts(server1.pack)).toEqual(['The carriage rocked.', 'Lights flickered.', 'Someone knocked.', 'She opened.'])
    expect(server1.pack.manifests).toHaveLength(1)
    expect(await packTexts((await stories.fetchChapterPack(uid, id, c2)).pack)).toEqual(['Morning, a border.'])
  })

  it('a save whose cache write fails while offline is a failure, not "saved locally"', async () => {
    const m = medium()
    m.install()
    const { id, c1 } = await newStoryWithTwoChapters()
    const draft = useStoryDraftCache(uid, id)
    const editor = accountEditor(stories, uid, id, draft)
    await editor.open()
    await editor.openChapter(c1)
    await api.stop()
    m.failWrites(true)
    expect(await editor.save(c1, ['Lost?'])).toBe('error')
    m.failWrites(false)
    await editor.close()
  })
})
