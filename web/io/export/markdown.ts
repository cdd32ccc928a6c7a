// Markdown export: the toolkit's default Markdown rules plus the four marks the
// chapter schema adds; chapters get "# " headings, front-matter pages end with a rule.
import { defaultMarkdownSerializer, MarkdownSerializer } from 'prosemirror-markdown'
import type { Schema } from 'prosemirror-model'
import { trimText, WHITE_SPACE_RUN } from '../../story-db/index'
import { loadChapterDoc } from './prepare-doc'
import { chapterSchema } from './schema'
import { MARKDOWN_TYPE, requireChapters, type ExportChapter } from './types'

export { MARKDOWN_TYPE }

const wrap = (open: string, close: string = open) => ({ open, close, mixable: true, expelEnclosingWhitespace: true })

export const markdownSerializer = new MarkdownSerializer(defaultMarkdownSerializer.nodes, {
  ...defaultMarkdownSerializer.marks,
  strikethrough: wrap('~~'),
  subscript: wrap('~'),
  superscript: wrap('^'),
  underline: wrap('<u>', '</u>'),
})

const LEADING_HASHES = new RegExp(`^#+(?:${WHITE_SPACE_RUN.source})?`)

/** A chapter title as one heading line's text: blanks folded, leading "#"s dropped. */
export function cleanHeadingTitle(title: string): string {
  const folded = title.split(WHITE_SPACE_RUN).join(' ')
  const cleaned = trimText(folded.replace(LEADING_HASHES, ''))
  return cleaned === '' ? 'Untitled' : cleaned
}

/** The Markdown text of the story. */
export function markdownText(chapters: readonly ExportChapter[], schema: Schema = chapterSchema): string {
  const parts = chapters.map((chapter) => {
    const body = markdownSerializer.serialize(loadChapterDoc(chapter, schema))
    if (chapter.front_matter) return `${body.trimEnd()}\n\n---`
    return `# ${cleanHeadingTitle(chapter.title)}\n\n${body}`
  })
  return `${parts.join('\n\n').replace(/\n{3,}/g, '\n\n').trimEnd()}\n`
}

export async function buildMarkdown(chapters: readonly ExportChapter[], schema: Schema = chapterSchema): Promise<Blob> {
  requireChapters(chapters)
  return new Blob([markdownText(chapters, schema)], { type: MARKDOWN_TYPE })
}
