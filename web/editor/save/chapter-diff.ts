// The block diff of a chapter: which top-level blocks of the next document differ
// from the previous one, compared by block identity and exact JSON text. A block
// that is the very object of the previous document (the editor hands unchanged
// blocks on as the same object, see chapter-json.ts) is unchanged without a text
// compare; block JSON is never mutated once made.
import { countWords, isBlockType } from '../../story-db/index'

export type BlockNode = Record<string, unknown> & { type?: unknown; attrs?: Record<string, unknown> }
export type ChapterDocJSON = Record<string, unknown>

export interface ChangedBlock {
  blockId: string
  node: BlockNode
  wordCount: number
}

export interface ChapterDiff {
  order: string[]
  changed: ChangedBlock[]
}

function topLevel(doc: ChapterDocJSON): BlockNode[] {
  return Array.isArray(doc.content) ? (doc.content as BlockNode[]) : []
}

const wordsOf = new WeakMap<object, number>()

/** The words of one block, counted once per block object. */
export function blockWordCount(node: BlockNode): number {
  let words = wordsOf.get(node)
  if (words === undefined) {
    words = countWords({ type: 'doc', content: [node] })
    wordsOf.set(node, words)
  }
  return words
}

/**
 * `countWords(doc)` as the sum of its blocks' counts: no word runs across blocks (each
 * block's text ends with its own break). Anything else at the top level counts whole.
 */
export function chapterWordCount(doc: ChapterDocJSON): number {
  const blocks = topLevel(doc)
  if (!blocks.every((node) => isBlockType(node?.type))) return countWords(doc)
  let words = 0
  for (const node of blocks) words += blockWordCount(node)
  return words
}

function blockIdOf(node: BlockNode, label: string, seen: Map<string, BlockNode>): string {
  const type = node?.type
  if (!isBlockType(type)) throw new Error(`chapter-diff: ${label} has a non-block top-level node of type "${String(type)}"`)
  const id = node.attrs?.block_id
  if (typeof id !== 'string' || id === '') throw new Error(`chapter-diff: ${label} has a "${String(type)}" block missing block_id`)
  if (seen.has(id)) throw new Error(`chapter-diff: ${label} has a duplicate block_id "${id}"`)
  return id
}

/** Block id to node for the document's top level; fails on anything that is not a distinct block. */
export function blockMapOf(doc: ChapterDocJSON, label: string): Map<string, BlockNode> {
  const map = new Map<string, BlockNode>()
  for (const node of topLevel(doc)) map.set(blockIdOf(node, label, map), node)
  return map
}

const sameBlock = (old: BlockNode | undefined, node: BlockNode) => old !== undefined && (old === node || JSON.stringify(old) === JSON.stringify(node))

/** The next document's block order and its blocks that are new or whose JSON text changed. */
export function diffChapter(prev: ChapterDocJSON | null, next: ChapterDocJSON): ChapterDiff {
  const before = prev === null ? null : blockMapOf(prev, 'prevDoc')
  const after = blockMapOf(next, 'nextDoc')
  const order = [...after.keys()]
  const changed: ChangedBlock[] = []
  for (const [blockId, node] of after) {
    if (sameBlock(before?.get(blockId), node)) continue
    changed.push({ blockId, node, wordCount: blockWordCount(node) })
  }
  return { order, changed }
}

/** Gives the event loop a turn (a macrotask, so input and painting can run). */
export function yieldToEventLoop(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

/** A clock that says when the current slice of work has used its budget. */
export function sliceClock(budgetMs: number, now: () => number = () => performance.now()) {
  let start = now()
  return {
    async pass(): Promise<void> {
      if (now() - start < budgetMs) return
      await yieldToEventLoop()
      start = now()
    },
  }
}

const CHECK_EVERY = 256

/** `diffChapter`, yielding to the event loop whenever a slice has used `budgetMs`. */
export async function diffChapterInSlices(prev: ChapterDocJSON | null, next: ChapterDocJSON, budgetMs: number): Promise<ChapterDiff> {
  const clock = sliceClock(budgetMs)
  const mapOf = async (doc: ChapterDocJSON, label: string) => {
    const map = new Map<string, BlockNode>()
    let n = 0
    for (const node of topLevel(doc)) {
      map.set(blockIdOf(node, label, map), node)
      if (++n % CHECK_EVERY === 0) await clock.pass()
    }
    return map
  }
  const before = prev === null ? null : await mapOf(prev, 'prevDoc')
  const after = await mapOf(next, 'nextDoc')
  const order = [...after.keys()]
  const changed: ChangedBlock[] = []
  let n = 0
  for (const [blockId, node] of after) {
    const old = before?.get(blockId)
    if (old !== node) n++
    if (!sameBlock(old, node)) changed.push({ blockId, node, wordCount: blockWordCount(node) })
    if (n >= CHECK_EVERY / 4) {
      n = 0
      await clock.pass()
    }
  }
  return { order, changed }
}
