// Proof operations: record or remove the proofread passes of some blocks of one chapter.
// Device stories go through the story interface, all blocks in one transaction; account
// stories mark the pack engine's copy and upload the repacked chapter once.
import type { ChapterPack, PackEngine } from '../../story-db/index'
import type { ChapterPackResult, ChapterPackUpload } from '../../storage/index'

export interface ProofBase {
  manifestId: string
  counter: number
}

export type ProofOpResult =
  | { ok: true; manifestId?: string; counter?: number; pack?: ChapterPack; everPassed: Record<string, boolean> }
  | { ok: false }

export interface ProofOps {
  record(chapterId: string, blockIds: string[], base: ProofBase, wordCount: number): Promise<ProofOpResult>
  remove(chapterId: string, blockIds: string[], base: ProofBase, wordCount: number): Promise<ProofOpResult>
}

export interface GuestProofDoors {
  recordPasses(chapterId: string, blockIds: string[]): Promise<{ manifestId: string; counter: number } | null>
  removePasses(chapterId: string, blockIds: string[]): Promise<{ manifestId: string; counter: number; everPassed: Record<string, boolean> } | null>
}

export const GUEST_PASS_NULL_MESSAGE = 'passes are kept only for device stories here'

/**
 * Device stories. The story file's active manifest having moved away from the base (another
 * copy of the chapter became active) answers not ok, so the screen reloads the chapter.
 */
export function createGuestProofOps(doors: GuestProofDoors): ProofOps {
  return {
    async record(chapterId, blockIds, base) {
      const answer = await doors.recordPasses(chapterId, blockIds)
      if (!answer) throw new Error(GUEST_PASS_NULL_MESSAGE)
      if (answer.manifestId !== base.manifestId) return { ok: false }
      const everPassed: Record<string, boolean> = {}
      for (const id of blockIds) everPassed[id] = true
      return { ok: true, manifestId: answer.manifestId, counter: answer.counter, everPassed }
    },
    async remove(chapterId, blockIds, base) {
      const answer = await doors.removePasses(chapterId, blockIds)
      if (!answer) throw new Error(GUEST_PASS_NULL_MESSAGE)
      if (answer.manifestId !== base.manifestId) return { ok: false }
      return { ok: true, manifestId: answer.manifestId, counter: answer.counter, everPassed: { ...answer.everPassed } }
    },
  }
}

export interface AccountProofDoors {
  /** The screen's pack engine holding the chapter, or null when there is none. */
  engine(): PackEngine | null
  saveChapterPack(chapterId: string, upload: ChapterPackUpload): Promise<ChapterPackResult>
}

export const NO_PACK_ENGINE_MESSAGE = 'the chapter is not open in the pack engine'

/** Account stories: the passes go into the engine's copy, then one upload of the chapter pack; a 409 answers not ok. */
export function createAccountProofOps(doors: AccountProofDoors): ProofOps {
  async function upload(chapterId: string, base: ProofBase, wordCount: number, everPassed: Record<string, boolean>): Promise<ProofOpResult> {
    const engine = doors.engine()
    if (!engine) throw new Error(NO_PACK_ENGINE_MESSAGE)
    const pack = await engine.repackChapter(chapterId)
    const answer = await doors.saveChapterPack(chapterId, { pack, base: { manifestId: base.manifestId, counter: base.counter }, word_count: wordCount })
    if (!answer.ok) return { ok: false }
    return { ok: true, manifestId: answer.manifestId, counter: answer.counter, pack, everPassed }
  }
  return {
    async record(chapterId, blockIds, base, wordCount) {
      const engine = doors.engine()
      if (!engine) throw new Error(NO_PACK_ENGINE_MESSAGE)
      const everPassed: Record<string, boolean> = {}
      for (const id of blockIds) {
        await engine.recordPass(chapterId, id)
        everPassed[id] = true
      }
      return upload(chapterId, base, wordCount, everPassed)
    },
    async remove(chapterId, blockIds, base, wordCount) {
      const engine = doors.engine()
      if (!engine) throw new Error(NO_PACK_ENGINE_MESSAGE)
      const everPassed: Record<string, boolean> = {}
      for (const id of blockIds) everPassed[id] = (await engine.removePass(chapterId, id)).everPassed
      return upload(chapterId, base, wordCount, everPassed)
    },
  }
}
