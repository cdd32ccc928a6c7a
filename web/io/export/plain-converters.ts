// The converters the decrypted story-file export runs with one story key (or none).
import type { Revision, SealedEnvelope } from '../../story-db/index'
import { openSealedText, openStoredContent, sealContent } from '../../storage/index'

export interface PlainConverters {
  /**
   * The revision whose content is opened with the key and sealed again without one;
   * content already sealed without a key is kept as it is (opening and sealing it
   * again would give the same value).
   */
  toPlainRevision(revision: Revision): Promise<Revision>
  /** The text of a sealed text envelope, opened with the key. */
  openText(envelope: SealedEnvelope): Promise<string>
}

export function plainConverters(key: CryptoKey | null): PlainConverters {
  return {
    async toPlainRevision(revision) {
      if (revision.content.cipher === 'none') return revision
      return { ...revision, content: await sealContent(await openStoredContent(revision.content, key), null) }
    },
    openText: (envelope) => openSealedText(envelope, key),
  }
}
