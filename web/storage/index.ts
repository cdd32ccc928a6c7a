// Story storage and sync: host bridge, file stores, story encryption.
export { isDesktopShell, invoke, hostCallsSent, untilHostCallSent, vorlDb, hostFs, hostPath, NO_HOST_MESSAGE, CLOSE_EVENT, onWindowClose } from './host'
export type { HostBridge, BaseDirectory, DirEntry, FsOptions } from './host'
export {
  sealContent,
  sealText,
  openContent,
  openSealedText,
  openStoredContent,
  openStoredContents,
  isLockedError,
  STORY_LOCKED_PREFIX,
  STORY_LOCKED_MESSAGE,
  SEALED_TOO_LARGE_MESSAGE,
} from './crypto/sealing'
export {
  createEncryption,
  unwrapWithPassword,
  unwrapWithRecovery,
  rewrapPassword,
  addRecovery,
  PBKDF2_ITERATIONS,
  NO_RECOVERY_MESSAGE,
  INVALID_META_MESSAGE,
} from './crypto/encryption'
export { CRYPTO_UNAVAILABLE_MESSAGE } from './crypto/crypto-support'
export { loadCodecs } from './crypto/gzip'
export { setStoryKey, getStoryKey, forgetStoryKey, setAccountPassword, getAccountPassword, clearKeyCache } from './crypto/key-cache'
export { bytesToBase64, base64ToBytes } from './crypto/base64'
export type { FileStore, OpenedStory, OpenOptions } from './stores/file-store'
export { createHostDriver } from './stores/host-driver'
export { deviceFileStore, openStoryFile, isDeviceStoryId } from './stores/device-store'
export {
  browserFileStore,
  createBrowserFileStore,
  localStorageKeyValue,
  BROWSER_STORY_PREFIX,
  BROWSER_INDEX_KEY,
  isStaleImageError,
  StaleImageError,
  onStaleImage,
} from './stores/browser-store'
export { isStoryNotFound } from './story-missing'
export { nextTask } from './next-task'
export type { KeyValueStorage } from './stores/browser-store'
export { createStoryService } from './story-service'
export type {
  StoryService,
  StorySummary,
  FullStory,
  SegmentEntry,
  DeletedSegmentEntry,
  NewSegment,
  ChapterDocument,
  SegmentEdit,
  SegmentFields,
  SegmentSplit,
  SegmentSplitResult,
  ActiveChapter,
} from './story-service'
// Sync: web API base and client, sign-in client, workspace rules, chapter loader,
// draft cache with offline replay, and the story interface by workspace.
export { apiBasePlugin, setApiBase, getApiBase, withApiBase } from './sync/api-base'
export { initFirebaseClient, getClientAuth, authReadyPromise, markAuthReady, authClientModule } from './sync/auth-client'
export type { FirebaseEmulatorSettings } from './sync/auth-client'
export { createApiClient, apiFetch, publicApiFetch, userApiFetch, apiFetchExpecting, ApiFetchError, NOT_AUTHENTICATED } from './sync/web-api-client'
export type { ApiClient, ApiClientOptions, ApiFetchOptions, AuthSource, Expected } from './sync/web-api-client'
export { createAccountStories } from './sync/account-stories'
export type {
  AccountStories,
  ChapterPackState,
  ChapterPackUpload,
  ChapterPackResult,
  StoryPackUpload,
  StoryPackResult,
  NewComment,
} from './sync/account-stories'
export type { Story, Segment, Comment, CommentReply } from './sync/story-records'
export { isProtectedStory } from './sync/story-records'
export { openThread, openCommentText, sealCommentText, sealThreadTexts, resealStoryComments } from './comments/comment-texts'
export type { CommentRequests } from './comments/comment-texts'
export { LOCAL_UID, LOCAL_STORIES_FLAG, localStoriesEnabled, isGuestWorkspace, workspaceUidFor } from './sync/workspace'
export {
  useChapterLoader,
  assemblePackDoc,
  assembleReaderDoc,
  docFromRevisionNodes,
  wrapAsDoc,
  MISSING_REVISION_MESSAGE,
  NOT_A_CHAPTER_PACK_MESSAGE,
} from './sync/chapter-loader'
export type { ChapterLoader, ChapterLoaderOptions, AssembleOptions } from './sync/chapter-loader'
export { isNetworkError } from './sync/network-error'
export {
  DRAFT_CACHE_VERSION,
  DRAFT_CACHE_FLAG,
  DRAFT_KEY_PREFIX,
  getDraftCache,
  setDraftCache,
  createDraftCache,
  desktopDraftFiles,
  browserDraftFiles,
  cacheStoryList,
  readCachedStoryList,
  storySyncState,
  coalescePending,
  draftCacheModule,
  encodePathPart,
} from './sync/draft-cache'
export type {
  DraftCache,
  DraftFiles,
  DraftCacheList,
  DraftCacheStory,
  CachedChapter,
  PendingSave,
  PendingStoryPack,
  SyncState,
} from './sync/draft-cache'
export { useStoryDraftCache } from './sync/story-draft-cache'
export type { StoryDraftCache, StoryDraftCacheOptions, ReplayOutcome, UploadChapterPack, UploadStoryPack, FetchChapterPack } from './sync/story-draft-cache'
export * from './story-api'
export * from './protection/index'
