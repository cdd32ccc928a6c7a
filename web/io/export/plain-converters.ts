// The converters the decrypted story-file export runs with one story key (or none).
import type { Revision, SealedEnvelope } from '../../story-db/index'
import { openSealedText, openStoredContent, sealContent } from '../../storage/index'

export interface PlainConverters {
  /** The revision whose content is opened with the key and sealed again without one. */
  toPlainRevision(revision: Revision): Promise<Revision>
  /** The text of a sealed text envelope, opened with the key. */
  openText(envelope: SealedEnvelope): Promise<string>
}

export function plainConverters(key: CryptoKey | null): PlainConverters {
  return {
    async toPlainRevision(revision) {
      return { ...revision, content: await sealContent(await openStoredContent(revision.content, key), null) }
    },
    openText: (envelope) => openSealedText(envelope, key),
  }
}
