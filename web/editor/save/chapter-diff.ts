// The block diff of a chapter: which top-level blocks of the next document differ
// from the previous one, compared by block identity and exact JSON text. A block
// that is the very object of the previous document (the editor hands unchanged
// blocks on as the same object, see chapter-json.ts) is unchanged without a text
// compare; block JSON is never mutated once made. The diff is written once, as a
// generator that pauses at its check points: `diffChapter` runs it straight through,
// `diffChapterInSlices` gives the page a turn at a pause once a slice is used up.
import { countWords, isBlockType } from '../../story-db/index'
import { nextTask } from '../../storage/index'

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

/** Work that pauses (yields) where a sliced run may give the page a turn, and returns its result. */
type Steps<T> = Generator<void, T, void>

const CHECK_EVERY = 256

function* blockMapSteps(doc: ChapterDocJSON, label: string): Steps<Map<string, BlockNode>> {
  const map = new Map<string, BlockNode>()
  let n = 0
  for (const node of topLevel(doc)) {
    map.set(blockIdOf(node, label, map), node)
    if (++n % CHECK_EVERY === 0) yield
  }
  return map
}

const sameBlock = (old: BlockNode | undefined, node: BlockNode) => old !== undefined && (old === node || JSON.stringify(old) === JSON.stringify(node))

function* diffSteps(prev: ChapterDocJSON | null, next: ChapterDocJSON): Steps<ChapterDiff> {
  const before = prev === null ? null : yield* blockMapSteps(prev, 'prevDoc')
  const after = yield* blockMapSteps(next, 'nextDoc')
  const order = [...after.keys()]
  const changed: ChangedBlock[] = []
  // Only blocks that need a text compare cost time between two checks.
  let compared = 0
  for (const [blockId, node] of after) {
    const old = before?.get(blockId)
    if (old !== node) compared++
    if (!sameBlock(old, node)) changed.push({ blockId, node, wordCount: blockWordCount(node) })
    if (compared >= CHECK_EVERY / 4) {
      compared = 0
      yield
    }
  }
  return { order, changed }
}

/** Runs `steps` to its end without a pause. */
function runStraight<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next()
    if (step.done) return step.value
  }
}

/** Runs `steps`, giving the page a turn at a pause once the slice has used its budget. */
async function runInSlices<T>(steps: Steps<T>, budgetMs: number): Promise<T> {
  const clock = sliceClock(budgetMs)
  for (;;) {
    const step = steps.next()
    if (step.done) return step.value
    await clock.pass()
  }
}

/** Block id to node for the document's top level; fails on anything that is not a distinct block. */
export function blockMapOf(doc: ChapterDocJSON, label: string): Map<string, BlockNode> {
  return runStraight(blockMapSteps(doc, label))
}

/** The next document's block order and its blocks that are new or whose JSON text changed. */
export function diffChapter(prev: ChapterDocJSON | null, next: ChapterDocJSON): ChapterDiff {
  return runStraight(diffSteps(prev, next))
}

/** A clock that says when the current slice of work has used its budget. */
export function sliceClock(budgetMs: number, now: () => number = () => performance.now()) {
  let start = now()
  return {
    async pass(): Promise<void> {
      if (now() - start < budgetMs) return
      await nextTask()
      start = now()
    },
  }
}

/** `diffChapter`, giving the page a turn whenever a slice has used `budgetMs`. */
export function diffChapterInSlices(prev: ChapterDocJSON | null, next: ChapterDocJSON, budgetMs: number): Promise<ChapterDiff> {
  return runInSlices(diffSteps(prev, next), budgetMs)
}
