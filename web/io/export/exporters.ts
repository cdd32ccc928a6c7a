// The format exporters the export dialog offers, in its order.
import { buildDocx, buildEpub, buildMarkdown } from './builders'
import type { ExportChapter, ExportMeta } from './types'

export interface StoryExporter {
  id: 'docx' | 'epub' | 'markdown'
  label: string
  icon: string
  subtitle?: string
  extension: string
  build(meta: ExportMeta, chapters: readonly ExportChapter[]): Promise<Blob>
}

export const STORY_EXPORTERS: readonly StoryExporter[] = Object.freeze([
  {
    id: 'docx',
    label: 'Word document (.docx)',
    icon: 'mdi-file-word-outline',
    extension: 'docx',
    build: (meta, chapters) => buildDocx(chapters, meta.paragraph_style),
  },
  {
    id: 'epub',
    label: 'EPUB (.epub)',
    icon: 'mdi-book-open-variant',
    subtitle: 'Works with Send to Kindle',
    extension: 'epub',
    build: (meta, chapters) => buildEpub(meta, chapters),
  },
  {
    id: 'markdown',
    label: 'Markdown (.md)',
    icon: 'mdi-language-markdown-outline',
    subtitle: 'Import & Split in Scrivener',
    extension: 'md',
    build: (_meta, chapters) => buildMarkdown(chapters),
  },
])
