// Manuscript editor: the chapter schema with block identities and autocorrect, the
// editor component and its toolbar, the save pipeline, the editor screen, the chapter
// rail and the bars. Free of side effects: the router loads it lazily.
export { chapterSchema, withBlockId } from './schema/chapter-schema'
export { isAllowedLinkHref } from './schema/links'
export { blockIdPlugin, blockIdPluginKey, preparePastedSlice, restampTransaction } from './schema/block-id-plugin'
export {
  AUTOCORRECT_RULES,
  AUTOCORRECT_WINDOW,
  autocorrectPlugin,
  autocorrectPluginKey,
  autocorrectTransaction,
  findCorrection,
  textBeforeCursor,
} from './schema/autocorrect'
export type { AutocorrectRule } from './schema/autocorrect'

export { default as ProseMirror } from './component/ProseMirror.vue'
export { default as EditorToolbar } from './component/EditorToolbar.vue'
export type { ToolbarEditor } from './component/toolbar-editor'
export { EDITOR_KEYMAP, editorKeymap } from './component/keymap'
export type { EditorKeyHandlers } from './component/keymap'
export { CHANGE_DEBOUNCE_MS, HISTORY_DEPTH, HISTORY_GROUP_DELAY_MS } from './component/timing'
export { metaFieldText } from './component/meta-field-view'
export type { MetaResolver } from './component/meta-field-view'
export * as editorCommands from './component/commands'
export { touchedBlockIds, selectionBlockIds, splitParts, splitIndex } from './component/editor-ops'

export { diffChapter, blockMapOf } from './save/chapter-diff'
export type { ChapterDiff, ChangedBlock } from './save/chapter-diff'
export { saveIndicator } from './save/indicator'
export type { SaveIndicatorState, SaveIndicatorView } from './save/indicator'
export { createGuestSaver, createSaverFor, GUEST_APPLY_NULL_MESSAGE, NO_ACCOUNT_SAVER_MESSAGE } from './save/savers'
export type { ChapterSaver, ChapterSaveResult, SealedChange, GuestEdit, SaverFactories } from './save/savers'
export { createSavePipeline, proofRowsAfterSave } from './save/save-pipeline'
export type { SavePipeline, SavePipelineContext, ChapterBase, ProofRow, NewSegmentContext } from './save/save-pipeline'

export { default as EditorScreen } from './screen/EditorScreen.vue'
export { useEditorScreen, WORKSPACE_WAIT_MS } from './screen/use-editor-screen'
export type { EditorScreen as EditorScreenState, EditorScreenOptions, EditorHandle } from './screen/use-editor-screen'
export { useEncryptionGate } from './screen/encryption-gate'
export type { EncryptionGate } from './screen/encryption-gate'
export { waitForValue } from './screen/wait-for-value'
export { docsFromBlocks, openDeviceChapter, GUEST_FETCH_NULL_MESSAGE } from './screen/chapter-content'
export { EDITOR_STORIES, provideEditorStories, useEditorStories } from './screen/editor-stories'
export type { EditorStories } from './screen/editor-stories'

export { default as ChapterRail } from './rail/ChapterRail.vue'
export { default as EditorStatusBar } from './status/EditorStatusBar.vue'
export { default as EditorTopBar } from './status/EditorTopBar.vue'
export { default as StoryStatusMenu } from './status/StoryStatusMenu.vue'
