// How a screen selects and loads one chapter at a time, and how a chapter
// document is assembled from a chapter pack's active manifest.
import { ref } from 'vue'
import type { Ref } from 'vue'
import { isChapterPack, stampBlockIds, unwrapContent } from '../../story-db/index'
import type { ChapterPack } from '../../story-db/index'
import { openStoredContent } from '../crypto/sealing'

export type DocNode = Record<string, unknown>

export const MISSING_REVISION_MESSAGE = 'assemblePackDoc: manifest entry has no matching revision'
export const NOT_A_CHAPTER_PACK_MESSAGE = 'assembleReaderDoc: not a valid ChapterPack'

export interface AssembleOptions {
  onMissingRevision: 'throw' | 'skip'
  emptyDoc?: () => DocNode
}

/** A node of type "doc" unchanged, else a document holding the node. */
export function wrapAsDoc(node: DocNode): DocNode {
  return node.type === 'doc' ? node : { type: 'doc', content: [node] }
}

/**
 * One "doc" node (a chapter stored whole as one revision) is stamped with block
 * ids and flagged for restamping; otherwise the nodes become the document's content.
 */
export function docFromRevisionNodes(nodes: DocNode[]): { doc: DocNode; needsRestamp: boolean } {
  if (nodes.length === 1 && nodes[0].type === 'doc') return { doc: stampBlockIds(nodes[0]), needsRestamp: true }
  return { doc: { type: 'doc', content: nodes }, needsRestamp: false }
}

/** The chapter document of the pack's active manifest, each revision opened by `open`. */
export async function assemblePackDoc(
  pack: ChapterPack,
  open: (content: unknown) => Promise<DocNode> | DocNode,
  options: AssembleOptions,
): Promise<DocNode> {
  const active = pack.manifests.find((m) => m.is_active === true)
  const entries = active?.entries ?? []
  const byKey = new Map<string, ChapterPack['revisions'][number]>()
  for (const r of pack.revisions) {
    const key = `${r.block_id}\u0000${r.rev_no}`
    if (!byKey.has(key)) byKey.set(key, r)
  }
  const wanted = []
  for (const entry of entries) {
    const revision = byKey.get(`${entry.block_id}\u0000${entry.rev_no}`)
    if (!revision) {
      if (options.onMissingRevision === 'throw') throw new Error(MISSING_REVISION_MESSAGE)
      continue
    }
    wanted.push(revision)
  }
  const nodes = await Promise.all(wanted.map(async (r) => open(r.content)))
  if (nodes.length === 0 && options.emptyDoc) return options.emptyDoc()
  return docFromRevisionNodes(nodes).doc
}

/** The document of a validated pack, opened without a key (a protected story fails locked). */
export async function assembleReaderDoc(pack: unknown): Promise<DocNode> {
  if (!isChapterPack(pack)) throw new Error(NOT_A_CHAPTER_PACK_MESSAGE)
  return assemblePackDoc(pack, async (content) => unwrapContent(await openStoredContent(content, null)), { onMissingRevision: 'throw' })
}

export interface ChapterLoaderOptions<T> {
  canLoad?: () => boolean
  reset?: () => void
  load: (segmentId: string) => Promise<T>
  /** Before another chapter loads; it is given the chapter about to load. */
  flush?: (segmentId: string) => Promise<unknown>
}

export interface ChapterLoader<T> {
  selectedSegmentId: Ref<string | null>
  currentContent: Ref<T | null>
  loadingChapter: Ref<boolean>
  chapterError: Ref<boolean>
  loadChapter(segmentId: string): Promise<void>
  selectChapter(segmentId: string): Promise<void>
}

/** Per-screen chapter selection; a failed load shows as `chapterError`, never as a thrown error. */
export function useChapterLoader<T>(options: ChapterLoaderOptions<T>): ChapterLoader<T> {
  const selectedSegmentId = ref<string | null>(null)
  const currentContent = ref(null) as Ref<T | null>
  const loadingChapter = ref(false)
  const chapterError = ref(false)

  // Only the latest load writes the state: a slow earlier one must not show another chapter.
  let latest = 0

  async function loadChapter(segmentId: string): Promise<void> {
    if (options.canLoad && !options.canLoad()) return
    const mine = ++latest
    currentContent.value = null
    chapterError.value = false
    loadingChapter.value = true
    options.reset?.()
    try {
      const content = await options.load(segmentId)
      if (mine === latest) currentContent.value = content
    } catch {
      if (mine === latest) chapterError.value = true
    } finally {
      if (mine === latest) loadingChapter.value = false
    }
  }

  async function selectChapter(segmentId: string): Promise<void> {
    if (segmentId === selectedSegmentId.value) return
    if (options.flush) await options.flush(segmentId)
    currentContent.value = null
    selectedSegmentId.value = segmentId
    await loadChapter(segmentId)
  }

  return { selectedSegmentId, currentContent, loadingChapter, chapterError, loadChapter, selectChapter }
}
