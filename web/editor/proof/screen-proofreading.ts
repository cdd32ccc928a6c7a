// Proofreading on the editor screen: `useProofreading` over the screen's state, with the
// device story's proof operations, or the account story's over its pack engine.
import { computed } from 'vue'
import { normalizeStoryStatus, type ChapterPack } from '../../story-db/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { createGuestProofOps, type ProofOps } from './proof-ops'
import type { ProofStories } from './proof-stories'
import { useProofreading, type ProofEditorHandle, type Proofreading } from './use-proofreading'

export interface ScreenProofreadingOptions {
  storyId: string
  stories: ProofStories
  editor: () => ProofEditorHandle | null
  /** Account stories: other operations than the screen's own (tests). */
  accountOps?: () => ProofOps
}

export function useScreenProofreading(screen: EditorScreen, options: ScreenProofreadingOptions): Proofreading & { proofMode: () => boolean } {
  const uid = () => screen.workspaceUid.value
  const guestOps = createGuestProofOps({
    recordPasses: (chapterId, ids) => options.stories.recordPasses(uid() ?? '', options.storyId, chapterId, ids),
    removePasses: (chapterId, ids) => options.stories.removePasses(uid() ?? '', options.storyId, chapterId, ids),
  })
  const status = computed(() => normalizeStoryStatus(screen.story.value?.status))
  const proofMode = () => screen.story.value !== null && (status.value === 'proofreading' || status.value === 'editing')
  const proof = useProofreading({
    story: () => screen.story.value,
    workspaceUid: uid,
    openChapterId: () => screen.loader.selectedSegmentId.value,
    chapterLoaded: () => !screen.loader.loadingChapter.value && screen.loader.currentContent.value !== null,
    proofMode,
    finished: () => screen.finished.value,
    pipeline: screen.pipeline,
    ops: () => (screen.deviceStory.value ? guestOps : (options.accountOps?.() ?? screen.account.proofOps)),
    editor: options.editor,
    setIndicator: (state) => {
      screen.indicator.value = state
    },
    reloadChapter: (chapterId) => screen.loader.loadChapter(chapterId),
    evictChapter: (chapterId) => {
      if (!screen.deviceStory.value) void screen.account.evictChapter(chapterId)
    },
    hasPackEngine: () => !screen.deviceStory.value,
    cacheSegment: (chapterId, entry) => {
      if (screen.deviceStory.value) return
      screen.account.cacheSegment(chapterId, entry as { pack: ChapterPack; manifestId: string; counter: number }).catch((error: unknown) => console.warn('caching the chapter failed:', error))
    },
    isLockedError: (error) => screen.gate.isLockedError(error),
    raiseGate: () => screen.gate.raiseGate(),
    onFailure: (error) => console.error('proof marks failed:', error),
  })
  return { ...proof, proofMode }
}
