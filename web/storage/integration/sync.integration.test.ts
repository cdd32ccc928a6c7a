// Account stories against the real local web API and the Auth emulator: sign
// in, create, save edits as packs, reload; two clients on one chapter.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { assembleReaderDoc } from '../sync/chapter-loader'
import { createDraftCache, type DraftFiles } from '../sync/draft-cache'
import { createAccountStories } from '../sync/account-stories'
import { initFirebaseClient, getClientAuth } from '../sync/auth-client'
import { setApiBase } from '../sync/api-base'
import * as pageStories from '../story-api'
import { createStoryInterface, type StoryInterface } from '../story-api'
import { useStoryDraftCache } from '../sync/story-draft-cache'
import { createApiClient } from '../sync/web-api-client'
import { accountEditor, packTexts } from './account-editor'
import { authEmulator, FIREBASE_SETTINGS, identityClient, newWriter, signIn, startWebApi, type Emulator, type WebApi } from './harness'

function memoryFiles(): DraftFiles {
  const texts = new Map<string, string>()
  return { read: async (p) => texts.get(p) ?? null, write: async (p, t) => void texts.set(p, t) }
}

let emulator: Emulator
let api: WebApi
let uid = ''
let writer: { email: string; password: string }

beforeAll(async () => {
  emulator = authEmulator()
  api = await startWebApi(emulator.address)
  setApiBase(api.base)
  const { auth } = initFirebaseClient(FIREBASE_SETTINGS, { authUrl: emulator.address })
  const w = await newWriter(auth)
  uid = w.uid
  writer = w
}, 120_000)

afterAll(async () => {
  await api?.close()
  emulator?.stop()
})

describe('account story through the page client', () => {
  it('is created, edited as packs and read back after a reload', async () => {
    expect(getClientAuth()?.currentUser?.uid).toBe(uid)
    const stories = pageStories as unknown as StoryInterface
    const story = await stories.createStory(uid, 'The Fen')
    expect([story.owner_uid, story.title, story.segment_order.length]).toEqual([uid, 'The Fen', 1])
    const chapter = story.segment_order[0]

    const editor = accountEditor(stories, uid, story.id, useStoryDraftCache(uid, story.id, { cache: createDraftCache(memoryFiles()) }))
    await editor.open()
    await editor.openChapter(chapter)
    expect(await editor.save(chapter, ['Mist on the water.', 'A heron, still.'])).toBe('saved')
    expect(await editor.save(chapter, ['Mist on the water.', 'A heron lifted away.', 'Then silence.'])).toBe('saved')
    await editor.close()

    const { pack, counter } = await stories.fetchChapterPack(uid, story.id, chapter)
    expect(counter).toBe(2)
    const doc = await assembleReaderDoc(pack)
    expect((doc.content as unknown[]).length).toBe(3)
    expect(await packTexts(pack)).toEqual(['Mist on the water.', 'A heron lifted away.', 'Then silence.'])
    const again = await stories.fetchStory(uid, story.id)
    expect(again.segments?.[0].word_count).toBe(10)
    expect((await stories.listStories(uid)).map((s) => s.id)).toContain(story.id)
  })

  it('a pack upload without a signed-in writer is refused before anything is sent', async () => {
    const before = (await api.requests()).length
    const nobody = createAccountStories(createApiClient({ auth: () => null, url: (p) => api.base + p }))
    await expect(nobody.listStories(uid)).rejects.toMatchObject({ statusCode: 401, message: 'Not authenticated' })
    expect((await api.requests()).length).toBe(before)
  })
})

describe('two clients on one chapter', () => {
  it('the second meets the conflict; after its offline save replays, both texts are kept', async () => {
    const second = identityClient(emulator.address)
    try {
      await signIn(second.auth, writer.email, writer.password)
      const storiesA = pageStories as unknown as StoryInterface
      const storiesB = createStoryInterface({
        local: () => {
          throw new Error('no local stories here')
        },
        account: createAccountStories(createApiClient({ auth: () => second.auth, url: (p) => api.base + p })),
      })
      const { id, segment_order } = await storiesA.createStory(uid, 'Two Desks')
      const chapter = segment_order[0]
      const a = accountEditor(storiesA, uid, id, useStoryDraftCache(uid, id, { cache: createDraftCache(memoryFiles()) }))
      const draftB = useStoryDraftCache(uid, id, { cache: createDraftCache(memoryFiles()) })
      const b = accountEditor(storiesB, uid, id, draftB)
      for (const e of [a, b]) {
        await e.open()
        await e.openChapter(chapter)
      }

      // Online: A saves first, B's save on the old base is refused and B reloads A's text.
      expect(await a.save(chapter, ['Desk A wrote this.'])).toBe('saved')
      expect(await b.save(chapter, ['Desk B wrote this.'])).toBe('conflict')
      expect(await b.texts(chapter)).toEqual(['Desk A wrote this.'])

      // Offline: B saves while the server is down, A saves once it is back, then B replays.
      await api.stop()
      expect(await b.save(chapter, ['Desk A wrote this.', 'B, offline, added a line.'])).toBe('offline')
      expect(draftB.offline.value).toBe(true)
      await api.start()
      expect(await a.save(chapter, ['Desk A rewrote this.'])).toBe('saved')
      expect(await b.replay()).toBe('conflicts-preserved')

      const { pack } = await storiesA.fetchChapterPack(uid, id, chapter)
      expect(await packTexts(pack)).toEqual(['Desk A rewrote this.'])
      const copies = pack.manifests.filter((m) => /^conflict \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(m.name))
      expect(copies.map((m) => m.is_active)).toEqual([false])
      expect(await packTexts(pack, 'conflict ')).toEqual(['Desk A wrote this.', 'B, offline, added a line.'])
      expect(draftB.hasPending.value).toBe(false)
      await a.close()
      await b.close()
    } finally {
      await second.close()
    }
  })
})
