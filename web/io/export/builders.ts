// The format builders, each loading its module (and the Word, Markdown or schema library
// behind it) on first use, so the import and export entry carries none of them. A story
// without chapters is refused before anything loads.
import type { ParagraphStyle } from '../../story-db/index'
import type { EpubOptions } from './epub'
import { requireChapters, type ExportChapter, type ExportMeta } from './types'

export async function buildDocx(chapters: readonly ExportChapter[], style?: ParagraphStyle | null): Promise<Blob> {
  requireChapters(chapters)
  return (await import('./docx')).buildDocx(chapters, style)
}

export async function buildEpub(meta: ExportMeta, chapters: readonly ExportChapter[], options?: EpubOptions): Promise<Blob> {
  requireChapters(chapters)
  return (await import('./epub')).buildEpub(meta, chapters, options)
}

export async function buildMarkdown(...args: Parameters<typeof import('./markdown').buildMarkdown>): Promise<Blob> {
  requireChapters(args[0])
  return (await import('./markdown')).buildMarkdown(...args)
}
