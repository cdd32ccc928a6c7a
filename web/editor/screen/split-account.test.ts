// A chapter split of an account story, over the real pack engine, against a stand-in of the
// web API with its base checks: the new chapter is added, filled and placed before the open
// chapter is trimmed, so a failure at any request leaves every paragraph on the server.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { activeCounter, activeManifestOf, unwrapContent, type ChapterPack } from '../../story-db/index'
import { ApiFetchError, openStoredContent, setDraftCache, type Segment, type Story } from '../../storage/index'
import type { EditorStories } from './editor-stories'
import { useEditorScreen, type EditorScreen } from './use-editor-screen'

type Doc = { type: 'doc'; content: Array<ReturnType<typeof para>> }
const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })
const TEXTS = ['The ferry was late.', 'She counted the lamps.', 'Nobody came.', 'The tide turned.']

const emptyPack = (manifestId: string): ChapterPack => ({
  format: 'vorl-chapter-pack',
  version: 1,
  manifests: [{ id: manifestId, name: 'main', is_active: true, save_counter: 0, created_at: 1, entries: [] }],
  revisions: [],
  passes: [],
  plan: null,
})

type Step = 'add' | 'upload new' | 'reorder' | 'upload open'

let packs: Map<string, ChapterPack>
let order: string[]
let titles: Map<string, string>
let requests: Step[]
let failAt: Step | null

function server(): EditorStories {
  const step = (what: Step) => {
    if (failAt === what) throw new ApiFetchError('Network request failed')
    requests.push(what)
  }
  const record = (): Story =>
    ({ id: 'story-1', status: 'drafting', segment_order: [...order], segments: order.map((id) => ({ id, title: titles.get(id), word_count: 0 })) }) as unknown as Story
  return {
    fetchStory: async () => record(),
    fetchStoryPack: async () => ({ pack: null, counter: 0 }),
    saveStoryPack: async (_u, _s, upload) => ({ ok: true, counter: upload.pack.counter }),
    fetchChapterPack: async (_u, _s, seg) => ({ pack: structuredClone(packs.get(seg)!), ...activeCounter(packs.get(seg)!) }),
    async saveChapterPack(_u, _s, seg, upload) {
      if (requests.length > 0 || failAt !== null) step(seg === order[0] ? 'upload open' : 'upload new')
      const stored = activeCounter(packs.get(seg)!)
      if (upload.base.manifestId !== stored.manifestId || upload.base.counter !== stored.counter) return { ok: false, conflict: stored }
      packs.set(seg, structuredClone(upload.pack))
      return { ok: true, ...activeCounter(upload.pack) }
    },
    async addSegment() {
      step('add')
      const id = `seg-${order.length + 1}`
      packs.set(id, emptyPack(`m-${id}`))
      order.push(id)
      titles.set(id, 'New Chapter')
      return { id, kind: 'chapter', title: 'New Chapter', word_count: 0, created_at: 1, updated_at: 1 } as Segment
    },
    async deleteSegment(_u, _s, seg) {
      order = order.filter((id) => id !== seg)
    },
    async purgeSegment(_u, _s, seg) {
      packs.delete(seg)
    },
    async reorderSegments(_u, _s, next) {
      step('reorder')
      order = [...next]
    },
    fetchChapterDoc: async () => null,
    saveChapterEdit: async () => null,
    saveStoryMeta: async () => undefined,
    splitSegment: async () => null,
  }
}

/** The server's chapters in order, each with the texts of its active manifest. */
async function onServer(): Promise<Array<[string, string[]]>> {
  const out: Array<[string, string[]]> = []
  for (const id of order) {
    const pack = packs.get(id)!
    const texts: string[] = []
    for (const e of activeManifestOf(pack)!.entries) {
      const rev = pack.revisions.find((r) => r.block_id === e.block_id && r.rev_no === e.rev_no)!
      const node = unwrapContent(await openStoredContent(rev.content, null)) as ReturnType<typeof para>
      texts.push(node.content.map((t) => t.text).join(''))
    }
    out.push([titles.get(id)!, texts])
  }
  return out
}

async function openedAndTyped(): Promise<EditorScreen> {
  let screen!: EditorScreen
  screen = useEditorScreen({
    storyId: 'story-1',
    localQuery: false,
    workspace: { uid: ref('w1'), isGuest: ref(false) },
    stories: server(),
    editor: () => ({
      flush: () => undefined,
      cancelPending: () => undefined,
      getContent: () => screen.editorDoc.value,
      splitAtCursor: () => {
        const doc = screen.editorDoc.value as Doc
        return { before: { type: 'doc', content: doc.content.slice(0, 2) }, after: { type: 'doc', content: doc.content.slice(2).map((n, i) => para(`q${i}`, n.content[0].text)) } }
      },
    }),
    rememberLastStory: () => undefined,
    forgetLastStory: () => undefined,
    confirmReturnToDrafting: async () => true,
  })
  await screen.mount()
  const typed = { type: 'doc', content: TEXTS.map((t, i) => para(`p${i}`, t)) }
  screen.onEditorChange(typed)
  await screen.saveBarrier()
  screen.loader.currentContent.value = typed
  expect(await onServer()).toEqual([['Chapter 1', TEXTS]])
  return screen
}

beforeEach(() => {
  setDraftCache(null)
  packs = new Map([['seg-1', emptyPack('m-seg-1')]])
  order = ['seg-1']
  titles = new Map([['seg-1', 'Chapter 1']])
  requests = []
  failAt = null
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})
afterEach(() => {
  vi.restoreAllMocks()
  setDraftCache(undefined)
})

describe('splitting an account chapter', () => {
  it('adds, fills and places the new chapter before it trims the open one', async () => {
    const screen = await openedAndTyped()
    await screen.splitOpenChapter()
    expect(requests).toEqual(['add', 'upload new', 'reorder', 'upload open'])
    expect(screen.indicator.value).toBe('saved')
    expect(await onServer()).toEqual([['Chapter 1', TEXTS.slice(0, 2)], ['New Chapter', TEXTS.slice(2)]])
  })

  // A request that fails leaves every earlier one done and nothing after it.
  it.each<[Step, Array<Array<[string, string[]]>>]>([
    ['add', [[['Chapter 1', TEXTS]]]],
    ['upload new', [[['Chapter 1', TEXTS]]]],
    ['reorder', [[['Chapter 1', TEXTS], ['New Chapter', TEXTS.slice(2)]]]],
    ['upload open', [[['Chapter 1', TEXTS], ['New Chapter', TEXTS.slice(2)]]]],
  ])('a failed "%s" keeps every paragraph on the server and shows the error', async (step, allowed) => {
    const screen = await openedAndTyped()
    failAt = step
    await screen.splitOpenChapter()
    expect(screen.indicator.value).toBe('error')
    const stored = await onServer()
    expect(allowed).toContainEqual(stored)
    expect(screen.splitting.value).toBe(false)
    // The rail lists what the server holds (in its order once the reorder went through).
    expect([...(screen.story.value?.segments ?? [])].map((s) => s.title).sort()).toEqual(stored.map(([title]) => title).sort())
  })
})
