// The protection and unlock steps over the page's storage: key wraps, the key cache,
// the story interface and the rewrite of stored content.
import {
  addRecovery,
  clearPendingProtection,
  createEncryption,
  forgetStoryKey,
  getAccountPassword,
  getStoryKey,
  pageRewriteRequests,
  pendingProtection,
  rememberPendingProtection,
  rewrapPassword,
  rewriteStoryContent,
  saveEncryption,
  setAccountPassword,
  unwrapWithPassword,
  unwrapWithRecovery,
} from '../../storage/index'
import type { ProtectionDeps } from './protection-steps'
import type { UnlockDeps } from './unlock-steps'

export const pageProtectionDeps: ProtectionDeps = {
  createEncryption: (password, accountPassword) => createEncryption(password, accountPassword),
  rewrapPassword,
  addRecovery,
  saveEncryption,
  rewrite: (options) => rewriteStoryContent(pageRewriteRequests, options),
  getStoryKey,
  forgetStoryKey,
  getAccountPassword,
  setAccountPassword,
  pendingProtection,
  rememberPendingProtection,
  clearPendingProtection,
}

export const pageUnlockDeps: UnlockDeps = { unwrapWithPassword, unwrapWithRecovery, getAccountPassword, setAccountPassword }
