// Sharing for feedback: the share dialog, "Shared with Me", the shared reader and their requests.
export { isStoryShared, shareLink, setShareWebAddress, getShareWebAddress, normalizeWebAddress, COPIED_MS } from './share-link'
export { createSharingRequests, withShareToken } from './share-requests'
export {
  updateSharing,
  listSharedStories,
  fetchSharedStory,
  fetchSharedChapterPack,
  listSharedComments,
  createSharedComment,
  replySharedComment,
} from './share-requests'
export type { ShareChange, ShareState, SharedStory, SharedStoryEntry, SharedSegment, SharedChapter, NewSharedComment, SharingRequests } from './share-requests'
export { readerChapterDoc, INVALID_SEGMENT_CONTENT } from './reader-doc'
export { storeShareState } from './share-state'

export const loadStoryShareDialog = () => import('./StoryShareDialog.vue')
export const loadSharedWithMeScreen = () => import('./SharedWithMeScreen.vue')
export const loadSharedReaderScreen = () => import('./SharedReaderScreen.vue')
