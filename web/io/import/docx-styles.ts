// The paragraph styles a Word file actually uses, as {id, name}, read from its parts.
import { unzipSync, strFromU8 } from 'fflate'
import { checkUnpackedSize } from './unpacked-size'

export interface StyleEntry {
  id: string
  name: string
}

const STYLES_PART = 'word/styles.xml'
const DOCUMENT_PART = 'word/document.xml'

function usedStyleIds(documentXml: string): Set<string> {
  const ids = new Set<string>()
  for (const match of documentXml.matchAll(/w:pStyle [^>]*w:val="([^"]*)"/g)) ids.add(match[1])
  return ids
}

function stylesOf(stylesXml: string, used: Set<string>): StyleEntry[] {
  // The text is decoded already; its declaration goes, as some parsers refuse the single-quoted form.
  const body = stylesXml.replace(/^\uFEFF?\s*<\?xml[^>]*\?>/, '')
  const xml = new DOMParser().parseFromString(body, 'application/xml')
  if (xml.getElementsByTagName('parsererror').length > 0) return []
  const entries: StyleEntry[] = []
  // Word's own prefix, as the document part's style references use it too.
  for (const style of Array.from(xml.getElementsByTagName('w:style'))) {
    const id = style.getAttribute('w:styleId')
    if (style.getAttribute('w:type') !== 'paragraph' || id === null || !used.has(id)) continue
    const nameElement = style.getElementsByTagName('w:name')[0]
    const name = nameElement ? nameElement.getAttribute('w:val') : null
    entries.push({ id, name: name ?? id })
  }
  return entries
}

/** The used paragraph styles in the styles part's order; empty on any failure. */
export function listDocxStyles(bytes: ArrayBuffer | Uint8Array): StyleEntry[] {
  try {
    const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
    checkUnpackedSize(data)
    const parts = unzipSync(data, { filter: (file) => file.name === STYLES_PART || file.name === DOCUMENT_PART })
    const styles = parts[STYLES_PART]
    const document = parts[DOCUMENT_PART]
    if (!styles || !document) return []
    return stylesOf(strFromU8(styles), usedStyleIds(strFromU8(document)))
  } catch {
    return []
  }
}
