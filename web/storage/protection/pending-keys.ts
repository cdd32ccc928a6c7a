// The key of a protection step that failed part-way, kept in memory so that trying
// again reuses it: content the failed attempt already sealed stays readable.
import type { EncryptionMeta } from '../../story-db/index'

export interface PendingProtection {
  encryption: EncryptionMeta
  key: CryptoKey
}

const pending = new Map<string, PendingProtection>()

export function rememberPendingProtection(storyId: string, value: PendingProtection): void {
  pending.set(storyId, value)
}

export function pendingProtection(storyId: string): PendingProtection | null {
  return pending.get(storyId) ?? null
}

export function clearPendingProtection(storyId: string): void {
  pending.delete(storyId)
}
