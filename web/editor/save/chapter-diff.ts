// The block diff of a chapter: which top-level blocks of the next document differ
// from the previous one, compared by block identity and exact JSON text.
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

/** Block id to node for the document's top level; fails on anything that is not a distinct block. */
export function blockMapOf(doc: ChapterDocJSON, label: string): Map<string, BlockNode> {
  const map = new Map<string, BlockNode>()
  for (const node of topLevel(doc)) {
    const type = node?.type
    if (!isBlockType(type)) throw new Error(`chapter-diff: ${label} has a non-block top-level node of type "${String(type)}"`)
    const id = node.attrs?.block_id
    if (typeof id !== 'string' || id === '') throw new Error(`chapter-diff: ${label} has a "${String(type)}" block missing block_id`)
    if (map.has(id)) throw new Error(`chapter-diff: ${label} has a duplicate block_id "${id}"`)
    map.set(id, node)
  }
  return map
}

/** The next document's block order and its blocks that are new or whose JSON text changed. */
export function diffChapter(prev: ChapterDocJSON | null, next: ChapterDocJSON): ChapterDiff {
  const before = prev === null ? null : blockMapOf(prev, 'prevDoc')
  const after = blockMapOf(next, 'nextDoc')
  const order = [...after.keys()]
  const changed: ChangedBlock[] = []
  for (const [blockId, node] of after) {
    const old = before?.get(blockId)
    if (old !== undefined && JSON.stringify(old) === JSON.stringify(node)) continue
    changed.push({ blockId, node, wordCount: countWords({ type: 'doc', content: [node] }) })
  }
  return { order, changed }
}
