// A small account editor for tests and benchmarks: one story's chapters held
// in a pack engine, edited by whole paragraph lists, saved as pack uploads on
// their base, queued in the draft cache when no answer comes, replayed first
// whenever saves wait.
import { createPackEngine, openMemoryPackDb, packWordCount, unwrapContent, wrapContent } from '../../story-db/index'
import type { ChapterPack, PackEngine } from '../../story-db/index'
import { isNetworkError } from '../sync/network-error'
import { openStoredContent, sealContent } from '../crypto/sealing'
import type { StoryInterface } from '../story-api'
import { isProtectedStory } from '../sync/story-records'
import type { ReplayOutcome, StoryDraftCache } from '../sync/story-draft-cache'

export type SaveOutcome = 'saved' | 'offline' | 'conflict' | 'error'

const paragraph = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: text ? [{ type: 'text', text }] : [] })

function textOf(node: Record<string, unknown>): string {
  const content = Array.isArray(node.content) ? (node.content as Record<string, unknown>[]) : []
  return content.map((c) => (typeof c.text === 'string' ? c.text : textOf(c))).join('')
}

export async function packTexts(pack: ChapterPack, manifestName?: string): Promise<string[]> {
  const manifest = manifestName === undefined ? pack.manifests.find((m) => m.is_active) : pack.manifests.find((m) => m.name.startsWith(manifestName))
  const out: string[] = []
  for (const e of manifest?.entries ?? []) {
    const r = pack.revisions.find((x) => x.block_id === e.block_id && x.rev_no === e.rev_no)
    out.push(textOf(unwrapContent(await openStoredContent(r?.content, null))))
  }
  return out
}

export interface AccountEditor {
  engine: PackEngine
  open(): Promise<void>
  openChapter(segmentId: string): Promise<void>
  texts(segmentId: string): Promise<string[]>
  save(segmentId: string, texts: string[]): Promise<SaveOutcome>
  replay(): Promise<ReplayOutcome>
  /** Bytes of the last chapter pack sent as JSON. */
  lastPackBytes: number
  close(): Promise<void>
}

export function accountEditor(stories: StoryInterface, uid: string, storyId: string, draft: StoryDraftCache): AccountEditor {
  const engine = createPackEngine({ openDb: openMemoryPackDb })
  const upload = (segmentId: string, u: Parameters<StoryInterface['saveChapterPack']>[3]) => stories.saveChapterPack(uid, storyId, segmentId, u)
  const fetchPack = (segmentId: string) => stories.fetchChapterPack(uid, storyId, segmentId)
  const isProtected = async () => isProtectedStory(await stories.fetchStory(uid, storyId))

  async function openChapter(segmentId: string) {
    let state
    try {
      state = await fetchPack(segmentId)
      await draft.cacheSegment(segmentId, state)
    } catch (err) {
      if (!isNetworkError(err)) throw err
      state = await draft.segmentFallback(segmentId)
      if (!state) throw err
    }
    await engine.loadChapter(segmentId, state.pack)
  }

  async function reload(segmentId: string) {
    await engine.evictChapter(segmentId)
    await openChapter(segmentId)
  }

  async function replay(): Promise<ReplayOutcome> {
    return draft.replayPending(upload, (u) => stories.saveStoryPack(uid, storyId, u), fetchPack, isProtected)
  }

  const editor: AccountEditor = {
    engine,
    lastPackBytes: 0,

    async open() {
      try {
        const story = await stories.fetchStory(uid, storyId)
        await draft.cacheStory(story)
        const sp = await stories.fetchStoryPack(uid, storyId)
        await engine.loadStoryPack(sp.pack)
        await engine.setPhase(story.status)
      } catch (err) {
        const cached = isNetworkError(err) ? await draft.loadFallback() : null
        if (!cached) throw err
        await engine.loadStoryPack(null)
        // The cached status keeps the history rule of offline edits.
        await engine.setPhase(cached.status)
      }
    },

    openChapter,

    async texts(segmentId) {
      const doc = await engine.getChapterDoc(segmentId)
      const out: string[] = []
      for (const b of doc.blocks) out.push(textOf(unwrapContent(await openStoredContent(b.content, null))))
      return out
    },

    async save(segmentId, texts) {
      if (draft.hasPending.value) {
        const outcome = await replay()
        if (outcome === 'conflict' || outcome === 'conflicts-preserved') await reload(segmentId)
      }
      const doc = await engine.getChapterDoc(segmentId)
      const current = new Map<string, string>()
      for (const b of doc.blocks) current.set(b.blockId, textOf(unwrapContent(await openStoredContent(b.content, null))))
      const order = texts.map((_, i) => `${segmentId}-p${i}`)
      const changed = []
      for (let i = 0; i < texts.length; i++) {
        if (current.get(order[i]) === texts[i]) continue
        changed.push({ blockId: order[i], content: await sealContent(wrapContent(paragraph(order[i], texts[i])), null), wordCount: texts[i].split(/\s+/).filter(Boolean).length })
      }
      const edit = await engine.applyEdit(segmentId, { order, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
      if (!edit.result.ok || !edit.pack) return 'error'
      const save = { pack: edit.pack, base: { manifestId: doc.manifestId, counter: doc.counter }, word_count: packWordCount(edit.pack) }
      editor.lastPackBytes = JSON.stringify(save).length
      if (draft.hasPending.value) return (await draft.queueSave(segmentId, save)) ? 'offline' : 'error'
      try {
        const result = await upload(segmentId, save)
        if (!result.ok) {
          await reload(segmentId)
          return 'conflict'
        }
        await replay()
        return 'saved'
      } catch (err) {
        if (!isNetworkError(err)) return 'error'
        return (await draft.queueSave(segmentId, save)) ? 'offline' : 'error'
      }
    },

    replay,
    close: () => engine.close(),
  }
  return editor
}
