// Exports: Word, EPUB and Markdown builders over the export hand-off, the exporters
// table and the export file names.
export { buildDocx, DOCX_TYPE } from './docx'
export { buildEpub, EPUB_TYPE } from './epub'
export { buildMarkdown, MARKDOWN_TYPE } from './markdown'
export { escapeXml } from './xml'
export { exportFileName } from './file-name'
export { STORY_EXPORTERS } from './exporters'
export type { StoryExporter } from './exporters'
export { NO_CHAPTERS_MESSAGE } from './types'
export type { ExportChapter, ExportMeta, ExportFile } from './types'
