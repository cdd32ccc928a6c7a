// Proofreading on the editor screen: `useProofreading` over the screen's state, with the
// device story's proof operations, or the account ones the screen supplies.
import { computed } from 'vue'
import { normalizeStoryStatus } from '../../story-db/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { createGuestProofOps, type ProofOps } from './proof-ops'
import type { ProofStories } from './proof-stories'
import { useProofreading, type ProofEditorHandle, type Proofreading } from './use-proofreading'

export const NO_ACCOUNT_PROOF_OPS_MESSAGE = 'proof marks of account stories need the pack engine'

export interface ScreenProofreadingOptions {
  storyId: string
  stories: ProofStories
  editor: () => ProofEditorHandle | null
  /** Account stories: `createAccountProofOps` over the screen's pack engine. */
  accountOps?: () => ProofOps
  /** Account stories: drop the chapter from the pack engine before a reload. */
  evictChapter?: (chapterId: string) => void
  cacheSegment?: (chapterId: string, entry: { pack: unknown; manifestId: string; counter: number }) => void
}

const refusing: ProofOps = {
  record: () => Promise.reject(new Error(NO_ACCOUNT_PROOF_OPS_MESSAGE)),
  remove: () => Promise.reject(new Error(NO_ACCOUNT_PROOF_OPS_MESSAGE)),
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
    ops: () => (screen.deviceStory.value ? guestOps : (options.accountOps?.() ?? refusing)),
    editor: options.editor,
    setIndicator: (state) => {
      screen.indicator.value = state
    },
    reloadChapter: (chapterId) => screen.loader.loadChapter(chapterId),
    evictChapter: (chapterId) => {
      if (!screen.deviceStory.value) options.evictChapter?.(chapterId)
    },
    hasPackEngine: () => !screen.deviceStory.value && options.accountOps !== undefined,
    cacheSegment: options.cacheSegment,
    isLockedError: (error) => screen.gate.isLockedError(error),
    raiseGate: () => screen.gate.raiseGate(),
    onFailure: (error) => console.error('proof marks failed:', error),
  })
  return { ...proof, proofMode }
}
