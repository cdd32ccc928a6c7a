// The editor document as JSON, built in proportion to what changed: editor nodes are
// persistent, so an unchanged top-level block is the same node object in the next
// document and keeps the JSON made for it the first time. Every JSON object handed
// out here is shared and must never be mutated.
import type { Node as PMNode } from 'prosemirror-model'
import type { BlockNode, ChapterDocJSON } from './chapter-diff'

const blockJSON = new WeakMap<PMNode, BlockNode>()

/** Exactly `doc.toJSON()`, with each top-level block's JSON made once per node. */
export function chapterJSON(doc: PMNode): ChapterDocJSON {
  const out: ChapterDocJSON = { type: doc.type.name }
  for (const _ in doc.attrs) {
    out.attrs = doc.attrs
    break
  }
  if (doc.content.size > 0) {
    const content: BlockNode[] = []
    doc.forEach((node) => {
      let json = blockJSON.get(node)
      if (json === undefined) {
        json = node.toJSON() as BlockNode
        blockJSON.set(node, json)
      }
      content.push(json)
    })
    out.content = content
  }
  if (doc.marks.length > 0) out.marks = doc.marks.map((m) => m.toJSON())
  return out
}
