// What an EPUB can carry of a chapter document: every resource must sit inside the
// book, so remote or relative images give way to their alternative text, and
// in-document anchors (nothing in the book has their ids) lose their link.
import { isRecord, type DocNode } from '../../story-db/index'
import { uriText } from './uri'

function isDataAddress(src: unknown): src is string {
  return typeof src === 'string' && /^data:/i.test(uriText(src))
}

function adaptMark(mark: unknown): unknown | null {
  if (!isRecord(mark) || mark.type !== 'link' || !isRecord(mark.attrs)) return mark
  const href = mark.attrs.href
  return typeof href === 'string' && href.startsWith('#') ? null : mark
}

function adaptNode(node: DocNode): DocNode | null {
  const out: DocNode = { ...node }
  if (Array.isArray(node.marks)) {
    const marks = node.marks.map(adaptMark).filter((m) => m !== null)
    if (marks.length > 0) out.marks = marks
    else delete out.marks
  }
  if (node.type === 'image' && isRecord(node.attrs)) {
    if (!isDataAddress(node.attrs.src)) {
      const alt = node.attrs.alt
      if (typeof alt !== 'string' || alt === '') return null
      const text: DocNode = { type: 'text', text: alt }
      if (out.marks) text.marks = out.marks
      return text
    }
    out.attrs = { ...node.attrs, src: uriText(node.attrs.src as string) }
  }
  if (Array.isArray(node.content)) {
    out.content = node.content.map((c) => (isRecord(c) ? adaptNode(c as DocNode) : c)).filter((c) => c !== null) as DocNode[]
  }
  return out
}

/** The document as the EPUB writes it. */
export function epubTree(doc: DocNode): DocNode {
  return adaptNode(doc) ?? doc
}
