// EPUB 3 export: one XHTML file per entry, the navigation document, the package
// document, the container and a style sheet, zipped with "mimetype" first and stored.
import { zipSync, strToU8, type Zippable } from 'fflate'
import type { Schema } from 'prosemirror-model'
import { isBlank, paragraphStyleCss } from '../../story-db/index'
import { chapterSchema } from './schema'
import { epubTree } from './epub-tree'
import { loadChapterDoc } from './prepare-doc'
import { EPUB_TYPE, requireChapters, type ExportChapter, type ExportMeta } from './types'
import { escapeXml, xmlSafe } from './xml'
import { fragmentXhtml } from './xhtml'

export { EPUB_TYPE }

const XML_DECLARATION = '<?xml version="1.0" encoding="utf-8"?>'
const HTML_START = '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">'
const LANGUAGE = 'en'

/** What navigation shows for an entry without a title. */
export function navTitle(chapter: ExportChapter): string {
  if (!isBlank(chapter.title)) return chapter.title
  return chapter.front_matter ? 'Untitled page' : 'Untitled chapter'
}

const text = (value: string) => escapeXml(xmlSafe(value))
const lines = (...parts: string[]) => parts.map((p) => `${p}\n`).join('')

export function chapterFileName(n: number): string {
  return `chapter-${n}.xhtml`
}

/** The XHTML file of one entry around its body markup. */
export function chapterXhtml(chapter: ExportChapter, body: string): string {
  const heading = chapter.front_matter ? [] : [`    <h1>${text(chapter.title)}</h1>`]
  return lines(
    XML_DECLARATION,
    '<!DOCTYPE html>',
    HTML_START,
    '<head>',
    `  <title>${text(navTitle(chapter))}</title>`,
    '  <link rel="stylesheet" type="text/css" href="style.css"/>',
    '</head>',
    '<body>',
    `  <section epub:type="${chapter.front_matter ? 'frontmatter' : 'chapter'}">`,
    ...heading,
    body,
    '  </section>',
    '</body>',
    '</html>',
  )
}

export function navXhtml(storyTitle: string, chapters: readonly ExportChapter[]): string {
  return lines(
    XML_DECLARATION,
    '<!DOCTYPE html>',
    HTML_START,
    '<head>',
    `  <title>${text(storyTitle)}</title>`,
    '</head>',
    '<body>',
    '  <nav epub:type="toc">',
    '    <h1>Contents</h1>',
    '    <ol>',
    ...chapters.map((c, i) => `      <li><a href="${chapterFileName(i + 1)}">${text(navTitle(c))}</a></li>`),
    '    </ol>',
    '  </nav>',
    '</body>',
    '</html>',
  )
}

export interface PackageInfo {
  identifier: string
  modified: string
  title: string
  author?: string | null
}

export function contentOpf(info: PackageInfo, count: number): string {
  const creator = info.author ? [`    <dc:creator>${text(info.author)}</dc:creator>`] : []
  const numbers = Array.from({ length: count }, (_, i) => i + 1)
  return lines(
    XML_DECLARATION,
    `<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id" xml:lang="${LANGUAGE}">`,
    '  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">',
    `    <dc:identifier id="pub-id">${text(info.identifier)}</dc:identifier>`,
    `    <dc:title>${text(info.title)}</dc:title>`,
    `    <dc:language>${LANGUAGE}</dc:language>`,
    ...creator,
    `    <meta property="dcterms:modified">${info.modified}</meta>`,
    '  </metadata>',
    '  <manifest>',
    '    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
    '    <item id="css" href="style.css" media-type="text/css"/>',
    ...numbers.map((n) => `    <item id="ch${n}" href="${chapterFileName(n)}" media-type="application/xhtml+xml"/>`),
    '  </manifest>',
    '  <spine>',
    ...numbers.map((n) => `    <itemref idref="ch${n}"/>`),
    '  </spine>',
    '</package>',
  )
}

const CONTAINER_XML = lines(
  XML_DECLARATION,
  '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">',
  '  <rootfiles>',
  '    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>',
  '  </rootfiles>',
  '</container>',
)

export function styleCss(meta: ExportMeta): string {
  const rules = [
    'body { font-family: serif; line-height: 1.5; margin: 1em; }',
    'h1 { text-align: center; margin: 2em 0 1em; }',
    'blockquote { border-left: 3px solid #999; margin-left: 0; padding-left: 1em; color: #444; }',
    'code, pre { font-family: monospace; }',
  ]
  if (meta.paragraph_style) {
    const css = paragraphStyleCss(meta.paragraph_style)
    rules.push(`p { text-indent: ${css.indent}; line-height: ${css.lineHeight}; margin: 0 0 ${css.spacing}; text-align: ${css.align}; }`)
  }
  return lines(...rules)
}

/** Current UTC time in ISO 8601 with whole seconds. */
export function modifiedTime(now: Date = new Date()): string {
  return now.toISOString().replace(/\.\d+Z$/, 'Z')
}

export interface EpubOptions {
  schema?: Schema
  now?: Date
  newId?: () => string
}

/** The EPUB file of the story. */
export async function buildEpub(meta: ExportMeta, chapters: readonly ExportChapter[], options: EpubOptions = {}): Promise<Blob> {
  requireChapters(chapters)
  const schema = options.schema ?? chapterSchema
  const bodies = chapters.map((c) => fragmentXhtml(loadChapterDoc(c, schema, epubTree).content))
  const title = isBlank(meta.title) ? 'Untitled Story' : meta.title
  const info: PackageInfo = {
    identifier: `urn:uuid:${(options.newId ?? (() => crypto.randomUUID()))()}`,
    modified: modifiedTime(options.now),
    title,
    author: meta.author,
  }
  const oebps: Zippable = {
    'content.opf': strToU8(contentOpf(info, chapters.length)),
    'nav.xhtml': strToU8(navXhtml(title, chapters)),
    'style.css': strToU8(styleCss(meta)),
  }
  chapters.forEach((c, i) => {
    oebps[chapterFileName(i + 1)] = strToU8(chapterXhtml(c, bodies[i]))
  })
  // folder entries are stored like "mimetype"; the files in them are deflated
  const folder = (files: Zippable) => [files, { level: 0 }] as unknown as Zippable
  const zip = zipSync(
    {
      mimetype: [strToU8(EPUB_TYPE), { level: 0 }],
      'META-INF': folder({ 'container.xml': strToU8(CONTAINER_XML) }),
      OEBPS: folder(oebps),
    },
    { level: 6 },
  )
  return new Blob([zip], { type: EPUB_TYPE })
}
