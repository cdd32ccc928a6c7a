// What the shared reader shows of a chapter: the active version of its text only (never
// earlier revisions, conflict copies or plan notes), with comment highlights of the
// reader's own threads alone.
import { isChapterPack } from '../../story-db/index'
import { assembleReaderDoc } from '../../storage/index'

export const INVALID_SEGMENT_CONTENT = 'Invalid segment content'

type Node = Record<string, unknown>

function withoutForeignComments(node: Node, keep: ReadonlySet<string>): Node {
  const out: Node = { ...node }
  if (Array.isArray(node.marks)) {
    const marks = (node.marks as Node[]).filter((m) => m?.type !== 'comment' || keep.has(String((m.attrs as Node | undefined)?.id ?? '')))
    if (marks.length > 0) out.marks = marks
    else delete out.marks
  }
  if (Array.isArray(node.content)) out.content = (node.content as Node[]).map((child) => withoutForeignComments(child, keep))
  return out
}

/** The reader's document of a shared chapter; `ownThreadIds` are the reader's comment threads. */
export async function readerChapterDoc(content: unknown, ownThreadIds: Iterable<string>): Promise<Node> {
  if (!isChapterPack(content)) throw new Error(INVALID_SEGMENT_CONTENT)
  const doc = await assembleReaderDoc(content)
  return withoutForeignComments(doc, new Set(ownThreadIds))
}
