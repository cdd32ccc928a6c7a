// The mark of an account story's protection rewrite that has not finished: kept in
// its key record on the web API, where every device sees it, from before the first
// pack is rewritten until the last one is. "seal": protection was being turned on,
// so values may still be readable; "open": it was being removed, so values may still
// be sealed. The key record still wraps the key the rewrite used, so finishing it
// after the password is given reuses that key.
import type { EncryptionMeta } from '../../story-db/index'

export type UnfinishedRewrite = 'seal' | 'open'

const MEMBER = 'unfinished'

export function unfinishedRewrite(meta: unknown): UnfinishedRewrite | null {
  if (meta === null || typeof meta !== 'object') return null
  const way = (meta as Record<string, unknown>)[MEMBER]
  return way === 'seal' || way === 'open' ? way : null
}

export function markUnfinished(meta: EncryptionMeta, way: UnfinishedRewrite): EncryptionMeta {
  return { ...meta, [MEMBER]: way }
}

export function withoutUnfinished(meta: EncryptionMeta): EncryptionMeta {
  const { [MEMBER]: _dropped, ...rest } = meta
  return rest as EncryptionMeta
}
