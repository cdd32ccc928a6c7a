// XHTML text of a document's content by the schema's own render rules (`toDOM` specs),
// written as an XML serialiser writes a fragment: no white space between elements,
// void elements self-closed, no namespace declarations. Needs no DOM.
import type { DOMOutputSpec, Fragment, Mark, Node as PMNode } from 'prosemirror-model'
import { escapeXml, xmlSafe } from './xml'

type Hole = () => string

// Element and attribute names as written: a name is never escaped, so anything beyond
// letters, digits, "-", "_", "." and ":" is refused rather than written into the markup.
const NAME = /^[A-Za-z_][A-Za-z0-9_.:-]*$/

function checkedName(name: string, kind: 'element' | 'attribute'): string {
  if (!NAME.test(name)) throw new Error(`Export cannot write the ${kind} name ${JSON.stringify(name)}`)
  return name
}

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'])

function attrText(attrs: Record<string, unknown>): string {
  let out = ''
  for (const [name, value] of Object.entries(attrs)) {
    if (value === null || value === undefined) continue
    out += ` ${checkedName(name, 'attribute')}="${escapeXml(xmlSafe(String(value)))}"`
  }
  return out
}

function isAttrs(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function renderSpec(spec: DOMOutputSpec, hole: Hole): string {
  if (typeof spec === 'string') return escapeXml(xmlSafe(spec))
  if (!Array.isArray(spec)) throw new Error('Export needs render rules written as specs, not DOM nodes')
  const [rawTag, ...rest] = spec as unknown as [string, ...unknown[]]
  // "namespace tag" names keep only the tag: every element here is XHTML
  const tag = checkedName(String(rawTag).includes(' ') ? rawTag.slice(rawTag.indexOf(' ') + 1) : String(rawTag), 'element')
  let attrs = ''
  let start = 0
  if (isAttrs(rest[0])) {
    attrs = attrText(rest[0])
    start = 1
  }
  let inner = ''
  for (const child of rest.slice(start)) inner += child === 0 ? hole() : renderSpec(child as DOMOutputSpec, hole)
  return VOID.has(tag) && inner === '' ? `<${tag}${attrs}/>` : `<${tag}${attrs}>${inner}</${tag}>`
}

function markSpec(mark: Mark): DOMOutputSpec {
  const toDOM = mark.type.spec.toDOM
  if (!toDOM) throw new Error(`No render rule for mark ${mark.type.name}`)
  return toDOM(mark, true)
}

/** Splits a mark's spec around its hole, so neighbouring text can share one open mark. */
function markTags(mark: Mark): [string, string] {
  const marker = '\u0000hole\u0000'
  const whole = renderSpec(markSpec(mark), () => marker)
  const at = whole.indexOf(marker)
  if (at < 0) return [whole, '']
  return [whole.slice(0, at), whole.slice(at + marker.length)]
}

function inlineContent(fragment: Fragment): string {
  let out = ''
  const open: { mark: Mark; close: string }[] = []
  fragment.forEach((child) => {
    let keep = 0
    while (keep < open.length && keep < child.marks.length && open[keep].mark.eq(child.marks[keep])) keep++
    while (open.length > keep) out += open.pop()!.close
    for (const mark of child.marks.slice(keep)) {
      const [start, close] = markTags(mark)
      out += start
      open.push({ mark, close })
    }
    out += child.isText ? escapeXml(xmlSafe(child.text ?? '')) : nodeXhtml(child)
  })
  while (open.length > 0) out += open.pop()!.close
  return out
}

/** XHTML of one node and everything inside it. */
export function nodeXhtml(node: PMNode): string {
  if (node.isText) return escapeXml(xmlSafe(node.text ?? ''))
  const toDOM = node.type.spec.toDOM
  if (!toDOM) throw new Error(`No render rule for node ${node.type.name}`)
  const hole = () => (node.inlineContent ? inlineContent(node.content) : fragmentXhtml(node.content))
  return renderSpec(toDOM(node), hole)
}

/** XHTML of a fragment's nodes, one after another. */
export function fragmentXhtml(fragment: Fragment): string {
  let out = ''
  fragment.forEach((child) => {
    out += nodeXhtml(child)
  })
  return out
}
