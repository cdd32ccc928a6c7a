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
