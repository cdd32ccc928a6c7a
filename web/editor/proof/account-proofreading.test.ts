// Proofreading an account story on the editor screen's state: the screen's pack engine and a
// stand-in of the web API with its base checks. Marks, mark all and reset reach the server as
// chapter packs; a save typed while a mark uploads keeps both; a refused, unanswered or
// failed upload says "Save failed" and shows the server's copy again, nothing queued.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { activeCounter, createPackEngine, emptyStoryPack, openMemoryPackDb, wrapContent } from '../../story-db/index'
import type { ChapterPack, StoryPack } from '../../story-db/index'
import { ApiFetchError, createDraftCache, sealContent, setDraftCache } from '../../storage/index'
import type { ChapterPackUpload, Story } from '../../storage/index'
import type { EditorStories } from '../screen/editor-stories'
import { doc, p } from '../testing/docs'
import { mountScreen } from '../testing/screen-harness'
import { proofStateMap } from './proof-rows'
import { useScreenProofreading } from './screen-proofreading'

const UID = 'w1'
const SEG = 'seg-1'
const IDS = ['a', 'b', 'c']
const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })

interface Server {
  chapter: { pack: ChapterPack; manifestId: string; counter: number }
  storyPack: { pack: StoryPack | null; counter: number }
  uploads: ChapterPackUpload[]
  /** What the next chapter upload meets instead of the stored copy. */
  next: Array<(upload: ChapterPackUpload) => Promise<void>>
}

let server: Server
let drafts: Map<string, string>

async function firstPack(): Promise<ChapterPack> {
  const engine = createPackEngine({ openDb: openMemoryPackDb })
  await engine.loadStoryPack(null)
  await engine.loadChapter(SEG, {
    format: 'vorl-chapter-pack',
    version: 1,
    manifests: [{ id: 'm-main', name: 'main', is_active: true, save_counter: 0, created_at: 1, entries: [] }],
    revisions: [],
    passes: [],
  })
  const changed = await Promise.all(IDS.map(async (id) => ({ blockId: id, wordCount: 1, content: await sealContent(wrapContent(para(id, id)), null) })))
  const { pack } = await engine.applyEdit(SEG, { order: IDS, changed, baseManifestId: 'm-main', baseCounter: 0 })
  await engine.close()
  return pack!
}

const record = (): Story =>
  ({ id: 'story-1', title: 'Proof', status: 'proofreading', segment_order: [SEG], segments: [{ id: SEG, title: 'One', word_count: 3 }] }) as unknown as Story

const stories: EditorStories = {
  fetchStory: async () => record(),
  fetchChapterPack: async () => structuredClone(server.chapter),
  async saveChapterPack(_uid, _story, _seg, upload) {
    server.uploads.push(structuredClone(upload))
    const meet = server.next.shift()
    if (meet) await meet(upload)
    const { manifestId, counter } = server.chapter
    if (upload.base.manifestId !== manifestId || upload.base.counter !== counter) return { ok: false, conflict: { manifestId, counter } }
    server.chapter = { pack: structuredClone(upload.pack), ...activeCounter(upload.pack) }
    return { ok: true, ...activeCounter(upload.pack) }
  },
  fetchStoryPack: async () => structuredClone(server.storyPack),
  saveStoryPack: async (_uid, _story, upload) => {
    server.storyPack = { pack: upload.pack, counter: upload.pack.counter }
    return { ok: true, counter: upload.pack.counter }
  },
  fetchChapterDoc: async () => null,
  saveChapterEdit: async () => null,
  saveStoryMeta: async () => undefined,
  addSegment: async () => {
    throw new Error('not here')
  },
  reorderSegments: async () => undefined,
  splitSegment: async () => null,
}

const passedOnServer = () => {
  const shown = server.chapter.pack.manifests.find((m) => m.is_active)!.entries
  return shown.filter((e) => server.chapter.pack.passes.some((x) => x.block_id === e.block_id && x.rev_no === e.rev_no)).map((e) => e.block_id)
}

async function open() {
  const { screen, editor } = mountScreen(stories, 'story-1', { account: UID })
  await screen.mount()
  const proof = useScreenProofreading(screen, { storyId: 'story-1', stories: { recordPasses: vi.fn(), removePasses: vi.fn() }, editor: () => null })
  await nextTick()
  const loads = vi.spyOn(screen.loader, 'loadChapter')
  return { screen, editor, proof, loads, states: () => proofStateMap(proof.rows.value) }
}

beforeEach(async () => {
  server = { chapter: { pack: await firstPack(), manifestId: 'm-main', counter: 0 }, storyPack: { pack: emptyStoryPack(0), counter: 0 }, uploads: [], next: [] }
  server.chapter = { pack: server.chapter.pack, ...activeCounter(server.chapter.pack) }
  drafts = new Map()
  setDraftCache(createDraftCache({ read: async (path) => drafts.get(path) ?? null, write: async (path, text) => void drafts.set(path, text) }))
  vi.stubGlobal('localStorage', { getItem: () => '1', setItem: () => undefined, removeItem: () => undefined })
})
afterEach(() => {
  setDraftCache(undefined)
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('proofreading an account story', () => {
  it('mark, mark all and reset each upload the chapter once on its base; another screen shows the marks', async () => {
    const t = await open()
    expect(t.states()).toEqual({ a: 'draft', b: 'draft', c: 'draft' })
    await t.proof.toggleProofread(['a'], false)
    expect([t.states(), t.screen.indicator.value, passedOnServer()]).toEqual([{ a: 'passed', b: 'draft', c: 'draft' }, 'saved', ['a']])
    await t.proof.markAll()
    expect(passedOnServer()).toEqual(IDS)
    expect(server.uploads.map((u) => [u.base.counter, u.word_count])).toEqual([[1, 3], [2, 3]])

    const other = await open()
    expect(other.states()).toEqual({ a: 'passed', b: 'passed', c: 'passed' })
    await other.proof.confirmReset()
    expect([other.states(), passedOnServer(), server.uploads.length]).toEqual([{ a: 'draft', b: 'draft', c: 'draft' }, [], 3])
    await other.screen.account.stop()
    await t.screen.account.stop()
  })

  it('a save typed while a mark uploads waits for it: the server keeps the pass and the text', async () => {
    const t = await open()
    let release!: () => void
    let uploading!: () => void
    const started = new Promise<void>((resolve) => (uploading = resolve))
    server.next.push(() => {
      uploading()
      return new Promise<void>((resolve) => (release = resolve))
    })
    const marking = t.proof.toggleProofread(['a'], false)
    await started
    t.editor.type(doc(p('a', 'a'), p('b', 'b, changed while marking'), p('c', 'c')))
    t.editor.handle.flush()
    release()
    await marking
    await t.screen.saveBarrier()
    expect(t.screen.indicator.value).toBe('saved')
    expect(t.loads).not.toHaveBeenCalled()
    expect(passedOnServer()).toEqual(['a'])
    expect(server.chapter.pack.manifests.map((m) => m.name)).toEqual(['main'])
    const onServer = await open()
    expect(JSON.stringify(onServer.screen.editorDoc.value)).toContain('b, changed while marking')
    expect(onServer.states()).toEqual({ a: 'passed', b: 'draft', c: 'draft' })
    await onServer.screen.account.stop()
    await t.screen.account.stop()
  })

  it.each([
    ['refused: the chapter moved on elsewhere', async () => void (server.chapter = { ...server.chapter, counter: server.chapter.counter + 5 })],
    ['no answer', async () => Promise.reject(new ApiFetchError('Network request failed'))],
    ['a server error', async () => Promise.reject(new ApiFetchError('Internal Server Error', { status: 500 }))],
  ])('%s: "Save failed", nothing queued, the chapter shown again from the server', async (_name, meet) => {
    const t = await open()
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    server.next.push(meet)
    await t.proof.toggleProofread(['b'], false)
    quiet.mockRestore()
    expect(t.screen.indicator.value).toBe('error')
    expect(t.loads).toHaveBeenCalledWith(SEG)
    await nextTick()
    expect(t.states()).toEqual({ a: 'draft', b: 'draft', c: 'draft' })
    expect(passedOnServer()).toEqual([])
    expect(t.screen.account.hasPending.value).toBe(false)
    expect([...drafts.values()].some((text) => text.includes('"pending":[{'))).toBe(false)
    await t.screen.account.stop()
  })
})
