// XML text helpers shared by the EPUB and Word builders.

/** "&", "<", ">" and the double quote as entities, in that order; the apostrophe is kept. */
export function escapeXml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
}

// Characters XML 1.0 cannot carry at all (C0 controls other than tab and line breaks,
// unpaired surrogates, U+FFFE and U+FFFF); one of them makes the whole file unreadable.
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g

/** The text without the characters an XML document cannot hold. */
export function xmlSafe(text: string): string {
  return text.replace(NOT_XML, '')
}
