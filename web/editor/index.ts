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

export { default as PageSizeMenu } from './format/PageSizeMenu.vue'
export { default as ParagraphStyleDialog } from './format/ParagraphStyleDialog.vue'
export { default as WordGoalMenu } from './format/WordGoalMenu.vue'
export { default as ZoomMenu } from './format/ZoomMenu.vue'
export { default as BookMetaCard } from './format/BookMetaCard.vue'
export { normalizeZoom, ZOOM_KEY, ZOOM_STEP, ZOOM_MIN, ZOOM_MAX, ZOOM_PRESETS } from './format/zoom'
export { readBookMeta, writeBookMeta, BOOK_META_CARD_FIELDS } from './format/book-meta'
export { useFormatControls } from './format/use-format-controls'
export type { FormatControls, FormatControlsOptions } from './format/use-format-controls'

export { useFocusControls } from './focus/use-focus-controls'
export type { FocusControls } from './focus/use-focus-controls'
export { default as FocusOverlay } from './focus/FocusOverlay.vue'

export { default as ProofreadingBar } from './proof/ProofreadingBar.vue'
export { default as ProofreadingLegend } from './proof/ProofreadingLegend.vue'
export { default as ProofProgressMenu } from './proof/ProofProgressMenu.vue'
export { proofStatePlugin, proofStatePluginKey, proofStateDecorations, PROOF_STATE_REFRESH } from './proof/proof-plugin'
export {
  proofStatusOf,
  proofStateMap,
  chapterProofProgress,
  segmentProofCounts,
  nextNeedingAttention,
  adjacentBlock,
  idsToMark,
  idsToUnmark,
  markRowsPassed,
  applyRemovedPasses,
  touchEditedRows,
  shortcutModifierLabel,
  PROOF_LEGEND_SEEN_KEY,
} from './proof/proof-rows'
export type { ProofStatus, ProofStateMap } from './proof/proof-rows'
export { createGuestProofOps, createAccountProofOps } from './proof/proof-ops'
export type { ProofOps, ProofOpResult, ProofBase } from './proof/proof-ops'
export { useProofreading } from './proof/use-proofreading'
export type { Proofreading, ProofreadingOptions, ProofEditorHandle } from './proof/use-proofreading'
export { PROOF_STORIES, provideProofStories, useProofStories } from './proof/proof-stories'

export { FRONT_MATTER_TEMPLATES, frontMatterTemplate } from './rail/front-matter'
export type { FrontMatterTemplate } from './rail/front-matter'
export { chapterProofState, storyProofSummary, PROOF_STATE_LABELS } from './rail/proof-state'
export type { ChapterProofState, StoryProofSummary } from './rail/proof-state'
export { useRailVisibility, CHAPTER_RAIL_KEY } from './rail/rail-visibility'
export { default as RailToggle } from './rail/RailToggle.vue'
export { useChapterOrder } from './chapters/chapter-order'
export type { ChapterOrder } from './chapters/chapter-order'
export { useChapterActions, FRONT_MATTER_SAVE_FAILED } from './chapters/use-chapter-actions'
export type { ChapterActions, ChapterDetails } from './chapters/use-chapter-actions'
export { chapterStoriesFrom } from './chapters/chapter-stories'
export type { ChapterStories } from './chapters/chapter-stories'
export { default as ChapterDetailsDialog } from './chapters/ChapterDetailsDialog.vue'
export { default as ChapterNumberingDialog } from './chapters/ChapterNumberingDialog.vue'
export { default as ChapterHeading } from './heading/ChapterHeading.vue'
export { HEADING_FIELDS } from './heading/heading-fields'
export { default as ChapterPlanView } from './plan/ChapterPlanView.vue'
export { openingExcerpt } from './plan/opening-excerpt'
export { usePlanTexts } from './plan/use-plan-texts'
export { usePlanView } from './plan/use-plan-view'
export type { PlanChapter, PlanView } from './plan/use-plan-view'
export { TOOLBAR_MODE_KEY, TOOLBAR_DELAY_MS } from './component/toolbar-mode'
export { floatingPlace, useFloatingToolbar } from './component/floating-toolbar'
export { default as CommentsPanel } from './comments/CommentsPanel.vue'
export { useComments, commentAuthors, NEW_COMMENT_BODY } from './comments/use-comments'
export type { Comments, CommentsOptions, CommentOps, CommentEditor } from './comments/use-comments'
export { orderThreads } from './comments/thread-order'
