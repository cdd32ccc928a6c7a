// Link targets a chapter may keep: web pages, e-mail, telephone and places in the document.
import type { DocNode } from '../../story-db/index'

const ALLOWED_SCHEMES = new Set(['http', 'https', 'mailto', 'tel'])

/** Whether a link target is kept; read the way a browser reads it (edge controls and tabs or newlines ignored). */
export function isAllowedHref(href: unknown): boolean {
  if (typeof href !== 'string') return false
  // eslint-disable-next-line no-control-regex
  const target = href.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '')
  if (target.startsWith('#')) return target.length > 1
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(target)
  return scheme !== null && ALLOWED_SCHEMES.has(scheme[1].toLowerCase())
}

function isLinkMark(mark: unknown): mark is { type: 'link'; attrs?: { href?: unknown } } {
  return typeof mark === 'object' && mark !== null && (mark as { type?: unknown }).type === 'link'
}

/** A copy of the node without link marks whose target is not allowed (their text stays). */
export function cleanLinks(node: DocNode): DocNode {
  const out: DocNode = { ...node }
  if (Array.isArray(node.marks)) {
    const marks = node.marks.filter((m) => !isLinkMark(m) || isAllowedHref(m.attrs?.href))
    if (marks.length > 0) out.marks = marks
    else delete out.marks
  }
  if (Array.isArray(node.content)) out.content = node.content.map(cleanLinks)
  return out
}
