// Which link targets a chapter may carry: web and mail addresses, telephone
// numbers and anchors inside the document. Used by the schema's parse and render
// rules and by the paste transform.

const ALLOWED_SCHEMES = new Set(['http', 'https', 'mailto', 'tel'])

/**
 * True for an http, https, mailto or tel address, or an in-document anchor ("#…").
 * Tabs and line breaks inside the text, and leading or trailing blanks and control
 * characters, are ignored as browsers ignore them, so "java\tscript:" stays refused.
 */
export function isAllowedLinkHref(href: unknown): href is string {
  if (typeof href !== 'string') return false
  // eslint-disable-next-line no-control-regex
  const text = href.replace(/[\t\n\r]/g, '').replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
  if (text.startsWith('#')) return true
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(text)
  return scheme !== null && ALLOWED_SCHEMES.has(scheme[1].toLowerCase())
}
