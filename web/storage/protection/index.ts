// Story protection on the storage side: rewriting every stored value of a story
// under a new key or in readable form, and the key of a step to retry.
//
// For the comments side: comment threads of account stories are rewritten here
// through `resealStoryComments` (storage/comments) as the last step of the rewrite.
// Screens that show threads can follow a protection change with
// `onProtectionChanged(listener)`: it is told (story id, encryption or null, key or
// null) after every change has been stored.
import type { EncryptionMeta } from '../../story-db/index'
import { resealStoryComments } from '../comments/comment-texts'
import {
  fetchChapterPack,
  fetchStory,
  fetchStoryPack,
  resealDeviceStory,
  saveChapterPack,
  saveSegmentMeta,
  saveStoryMeta,
  saveEncryption,
  saveStoryPack,
} from '../story-api'
import type { RewriteRequests } from './rewrite-story'

export { rewriteStoryContent, resealAccountChapterPack, resealAccountStoryPack } from './rewrite-story'
export type { RewriteRequests, RewriteOptions } from './rewrite-story'
export { keyResealer, resealContentValue, resealTextValue, resealBookMetaValue } from './stored-values'
export { rememberPendingProtection, pendingProtection, clearPendingProtection } from './pending-keys'
export type { PendingProtection } from './pending-keys'
export { resealCachedListEntry, resealDraftRecord } from './draft-record'
export { unfinishedRewrite, markUnfinished, withoutUnfinished } from './unfinished'
export type { UnfinishedRewrite } from './unfinished'

/** The page's requests for a rewrite. */
export const pageRewriteRequests: RewriteRequests = {
  resealDeviceStory,
  fetchStory,
  fetchChapterPack,
  saveChapterPack,
  fetchStoryPack,
  saveStoryPack,
  saveSegmentMeta,
  saveStoryMeta,
  resealComments: (uid, storyId, oldKey, newKey) => resealStoryComments(uid, storyId, oldKey, newKey),
  saveEncryption,
}

type ProtectionListener = (storyId: string, encryption: EncryptionMeta | null, key: CryptoKey | null) => void
const listeners = new Set<ProtectionListener>()

/** Tells `listener` of every protection change; answers the function that stops it. */
export function onProtectionChanged(listener: ProtectionListener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

export function announceProtectionChange(storyId: string, encryption: EncryptionMeta | null, key: CryptoKey | null): void {
  for (const listener of listeners) {
    try {
      listener(storyId, encryption, key)
    } catch (error) {
      console.error('protection listener failed:', error)
    }
  }
}
