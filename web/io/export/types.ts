// The export hand-off every format builder receives, and what a builder answers.
import type { ContentEnvelope, ParagraphStyle } from '../../story-db/index'

/** One chapter or front-matter page, in story order, opened and with meta fields as text. */
export interface ExportChapter {
  title: string
  front_matter: boolean
  content: ContentEnvelope
}

/** The export details. */
export interface ExportMeta {
  /** The story's title, or "Untitled Story" when it has none. */
  title: string
  author?: string | null
  paragraph_style?: ParagraphStyle | null
}

/** A built file: its contents with their media type (`Blob.type`). */
export type ExportFile = Blob

export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
export const EPUB_TYPE = 'application/epub+zip'
export const MARKDOWN_TYPE = 'text/markdown'

export const NO_CHAPTERS_MESSAGE = 'This story has no chapters to export.'

/** Refuses a story without chapters: its file would hold nothing (an EPUB would be invalid). */
export function requireChapters(chapters: readonly ExportChapter[]): void {
  if (chapters.length === 0) throw new Error(NO_CHAPTERS_MESSAGE)
}
