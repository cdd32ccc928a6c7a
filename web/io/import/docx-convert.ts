// Word document → chapter document: the converter makes HTML, the page's HTML parser
// reads it, and the schema's parse rules turn it into chapter nodes.
import mammoth from 'mammoth'
import { DOMParser as NodeParser } from 'prosemirror-model'
import type { DocNode } from '../../story-db/index'
import { chapterSchema } from '../../editor/index'
import { checkUnpackedSize } from './unpacked-size'

const BASE_STYLE_MAP = [
  'u => u',
  "p[style-name='Quote'] => blockquote > p:fresh",
  "p[style-name='Intense Quote'] => blockquote > p:fresh",
]

/** The converter's style rules; a chosen style's paragraphs become level-1 headings. */
export function docxStyleMap(styleName?: string | null): string[] {
  if (styleName === undefined || styleName === null) return [...BASE_STYLE_MAP]
  return [...BASE_STYLE_MAP, `p[style-name='${styleName.replace(/['\\]/g, '')}'] => h1:fresh`]
}

function arrayBufferOf(bytes: ArrayBuffer | Uint8Array): ArrayBuffer {
  if (bytes instanceof ArrayBuffer) return bytes
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer
}

/** The converter's HTML of a Word file. */
export async function docxToHtml(bytes: ArrayBuffer | Uint8Array, styleName?: string | null): Promise<string> {
  const buffer = arrayBufferOf(bytes)
  checkUnpackedSize(new Uint8Array(buffer))
  // The browser build reads `arrayBuffer`, the Node build `buffer`.
  const input = { arrayBuffer: buffer, buffer } as unknown as Parameters<typeof mammoth.convertToHtml>[0]
  const result = await mammoth.convertToHtml(input, { styleMap: docxStyleMap(styleName) })
  return result.value
}

/**
 * Converted HTML as a chapter document: elements without a rule keep only their
 * content, and links to targets a chapter may not hold keep only their text.
 */
export function htmlToChapterDoc(html: string): DocNode {
  const page = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html')
  const root = page.body.firstElementChild ?? page.body
  return NodeParser.fromSchema(chapterSchema).parse(root).toJSON() as DocNode
}

/** The chapter document of the whole Word file. */
export async function convertDocx(bytes: ArrayBuffer | Uint8Array, styleName?: string | null): Promise<DocNode> {
  return htmlToChapterDoc(await docxToHtml(bytes, styleName))
}
