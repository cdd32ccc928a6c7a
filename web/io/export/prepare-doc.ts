// A stored chapter document made ready for the schema-based builders (EPUB, Markdown):
// comment marks and links to targets a chapter may not carry are dropped, kept links
// are written as valid addresses, heading levels are brought into 1..6, then the tree
// is loaded and checked by the schema.
import type { Node as PMNode, Schema } from 'prosemirror-model'
import { isRecord, unwrapContent, type DocNode } from '../../story-db/index'
import { isAllowedLinkHref } from './links'
import type { ExportChapter } from './types'
import { uriText } from './uri'

function keepMark(mark: unknown): boolean {
  if (!isRecord(mark)) return true
  if (mark.type === 'comment') return false
  if (mark.type === 'link') return isAllowedLinkHref(isRecord(mark.attrs) ? mark.attrs.href : undefined)
  return true
}

function clampLevel(attrs: Record<string, unknown>): Record<string, unknown> {
  const level = attrs.level
  if (typeof level !== 'number' || !Number.isFinite(level)) return attrs
  const clamped = Math.min(6, Math.max(1, Math.trunc(level)))
  return clamped === level ? attrs : { ...attrs, level: clamped }
}

function addressMark(mark: unknown): unknown {
  if (!isRecord(mark) || mark.type !== 'link' || !isRecord(mark.attrs)) return mark
  return { ...mark, attrs: { ...mark.attrs, href: uriText(mark.attrs.href as string) } }
}

/** A copy of the JSON tree with comment marks and refused links removed and levels clamped. */
export function cleanTree(node: DocNode): DocNode {
  const out: DocNode = { ...node }
  if (Array.isArray(node.marks)) {
    const marks = node.marks.filter(keepMark).map(addressMark)
    if (marks.length > 0) out.marks = marks
    else delete out.marks
  }
  if (node.type === 'heading' && isRecord(node.attrs)) out.attrs = clampLevel(node.attrs)
  if (Array.isArray(node.content)) out.content = node.content.map((c) => (isRecord(c) ? cleanTree(c as DocNode) : c)) as DocNode[]
  return out
}

/**
 * The entry's document in the schema, after `cleanTree` and an optional further change;
 * a document that does not fit the schema fails.
 */
export function loadChapterDoc(chapter: ExportChapter, schema: Schema, adapt: (tree: DocNode) => DocNode = (x) => x): PMNode {
  const doc = schema.nodeFromJSON(adapt(cleanTree(unwrapContent(chapter.content) as DocNode)))
  doc.check()
  return doc
}
