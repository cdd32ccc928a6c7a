// Import and export: Word, EPUB, Markdown and story-file exports; Word, story-file and bundle imports.
export { convertDocx, StoryImportDialog } from './import/word-import-lazy'
export { listDocxStyles } from './import/docx-styles'
export type { StyleEntry } from './import/docx-styles'
export { blockText, isShortBoldParagraph, isSplitPoint, previewBlocks, findSplitPoints, splitByMode, splitAtPoints } from './import/chapter-split'
export type { ChapterDraft, SplitMode, PreviewRow, PreviewKind } from './import/chapter-split'
export { IMPORT_KINDS, IMPORT_ACCEPT, importKindOf } from './import/import-kinds'
export type { ImportKind } from './import/import-kinds'
export { parseStoryFile, assertStoryBundle } from './import/story-file'
export type { PickedFile } from './import/story-file'
export { default as StoryImportButton } from './import/StoryImportButton.vue'
export {
  buildDocx, buildEpub, buildMarkdown, escapeXml, exportFileName, STORY_EXPORTERS, NO_CHAPTERS_MESSAGE,
  exportChaptersOf, exportMetaOf, toPlainBundle, plainConverters, useStoryFileExport, downloadFile, saveWithHostDialog,
  StoryExportDialog, StoryExportEncryptionDialog, useEditorExport, offerFile, EditorExport,
} from './export/index'
export type { ExportChapter, ExportMeta, StoryExporter, StoryFileExport, StoryFileExportInputs, ExportChoice, EditorExportInputs } from './export/index'
