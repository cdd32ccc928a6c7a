// Savers: the one operation that stores an ordered chapter edit, for device stories
// through the story interface's `saveChapterEdit`; account savers plug into the
// same `saverFor`.
import type { EditResult } from '../../story-db/index'

export interface SealedChange {
  blockId: string
  wordCount: number
  content: unknown
}

export type ChapterSaveResult = { ok: true; manifestId: string; counter: number; offline?: boolean } | { ok: false }

export interface ChapterSaver {
  save(order: string[], changed: SealedChange[], baseManifestId: string, baseCounter: number, chapterWordCount: number): Promise<ChapterSaveResult>
}

export interface GuestEdit {
  order: string[]
  changed: SealedChange[]
  baseManifestId: string
  baseCounter: number
}

export const GUEST_APPLY_NULL_MESSAGE = 'applyEdit returned null for a guest story'

/** The device saver of one segment; the chapter word count is not passed on. */
export function createGuestSaver(
  segmentId: string,
  { applyEdit }: { applyEdit: (segmentId: string, edit: GuestEdit) => Promise<EditResult | null> },
): ChapterSaver {
  return {
    async save(order, changed, baseManifestId, baseCounter) {
      const answer = await applyEdit(segmentId, { order, changed, baseManifestId, baseCounter })
      if (!answer) throw new Error(GUEST_APPLY_NULL_MESSAGE)
      if (answer.ok === true) return { ok: true, manifestId: baseManifestId, counter: answer.counter }
      return { ok: false }
    },
  }
}

export interface SaverFactories {
  isDeviceStory: () => boolean
  device: (segmentId: string) => ChapterSaver
  /** Account stories; absent until account saving is wired. */
  account?: (segmentId: string) => ChapterSaver
}

export const NO_ACCOUNT_SAVER_MESSAGE = 'account chapters cannot be saved here'

/** `saverFor`: the device saver for device stories, else the account saver. */
export function createSaverFor(factories: SaverFactories): (segmentId: string) => ChapterSaver {
  return (segmentId) => {
    if (factories.isDeviceStory()) return factories.device(segmentId)
    if (!factories.account) throw new Error(NO_ACCOUNT_SAVER_MESSAGE)
    return factories.account(segmentId)
  }
}
