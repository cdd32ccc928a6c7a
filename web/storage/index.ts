// Story storage and sync: host bridge, file stores, story encryption.
export { isDesktopShell, invoke, vorlDb, hostFs, hostPath, NO_HOST_MESSAGE } from './host'
export type { HostBridge, BaseDirectory, DirEntry, FsOptions } from './host'
export {
  sealContent,
  sealText,
  openContent,
  openSealedText,
  openStoredContent,
  isLockedError,
  STORY_LOCKED_PREFIX,
  STORY_LOCKED_MESSAGE,
} from './sealing'
export {
  createEncryption,
  unwrapWithPassword,
  unwrapWithRecovery,
  rewrapPassword,
  addRecovery,
  PBKDF2_ITERATIONS,
  NO_RECOVERY_MESSAGE,
  INVALID_META_MESSAGE,
} from './encryption'
export { CRYPTO_UNAVAILABLE_MESSAGE } from './cryptoSupport'
export { setStoryKey, getStoryKey, forgetStoryKey, setAccountPassword, getAccountPassword, clearKeyCache } from './keyCache'
export { bytesToBase64, base64ToBytes } from './base64'
export type { FileStore, OpenedStory, OpenOptions } from './fileStore'
export { createHostDriver } from './hostDriver'
export { deviceFileStore, openStoryFile, isDeviceStoryId } from './deviceStore'
export {
  browserFileStore,
  createBrowserFileStore,
  localStorageKeyValue,
  BROWSER_STORY_PREFIX,
  BROWSER_INDEX_KEY,
} from './browserStore'
export type { KeyValueStorage } from './browserStore'
export { createStoryService } from './storyService'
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
} from './storyService'
// Sync: web API base and client, sign-in client, workspace rules, chapter loader,
// draft cache with offline replay, and the story interface by workspace.
export { apiBasePlugin, setApiBase, getApiBase, withApiBase } from './apiBase'
export { initFirebaseClient, getClientAuth, authReadyPromise, markAuthReady, authClientModule } from './authClient'
export type { FirebaseEmulatorSettings } from './authClient'
export { createApiClient, apiFetch, userApiFetch, apiFetchExpecting, ApiFetchError, NOT_AUTHENTICATED } from './webApiClient'
export type { ApiClient, ApiClientOptions, ApiFetchOptions, AuthSource, Expected } from './webApiClient'
export { createAccountStories } from './accountStories'
export type {
  AccountStories,
  ChapterPackState,
  ChapterPackUpload,
  ChapterPackResult,
  StoryPackUpload,
  StoryPackResult,
  NewComment,
} from './accountStories'
export type { Story, Segment, Comment, CommentReply } from './storyRecords'
export { LOCAL_UID, LOCAL_STORIES_FLAG, localStoriesEnabled, isGuestWorkspace, workspaceUidFor } from './workspace'
export {
  useChapterLoader,
  assemblePackDoc,
  assembleReaderDoc,
  docFromRevisionNodes,
  wrapAsDoc,
  MISSING_REVISION_MESSAGE,
  NOT_A_CHAPTER_PACK_MESSAGE,
} from './chapterLoader'
export type { ChapterLoader, ChapterLoaderOptions, AssembleOptions } from './chapterLoader'
export { isNetworkError } from './networkError'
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
} from './draftCache'
export type {
  DraftCache,
  DraftFiles,
  DraftCacheList,
  DraftCacheStory,
  CachedChapter,
  PendingSave,
  PendingStoryPack,
  SyncState,
} from './draftCache'
export { useStoryDraftCache } from './storyDraftCache'
export type { StoryDraftCache, StoryDraftCacheOptions, ReplayOutcome, UploadChapterPack, UploadStoryPack, FetchChapterPack } from './storyDraftCache'
export * from './storyApi'
