// The account variant of the proof operations over a real pack engine, and the device
// variant's refusals; the device road itself runs in use-proofreading.test.ts.
import { describe, expect, it, vi } from 'vitest'
import { createPackEngine, openMemoryPackDb, type ChapterPack } from '../../story-db/index'
import { chapterPack, manifest, pass, rev } from '../../story-db/testing/pack-fixtures'
import type { ChapterPackResult, ChapterPackUpload } from '../../storage/index'
import { createAccountProofOps, createGuestProofOps, GUEST_PASS_NULL_MESSAGE, NO_PACK_ENGINE_MESSAGE } from './proof-ops'

// A@2 shown with a pass on A@1 only (edited since approved); B@1 not proofread.
const PACK = chapterPack([manifest('m', ['A@2', 'B@1'], { save_counter: 3 })], [rev('A@1:first'), rev('A@2:second'), rev('B@1:bee')], [pass('p1', 'A@1')])

async function accountOps(answer: (upload: ChapterPackUpload) => ChapterPackResult) {
  const engine = createPackEngine({ openDb: openMemoryPackDb })
  await engine.loadChapter('c1', PACK)
  const uploads: ChapterPackUpload[] = []
  const ops = createAccountProofOps({
    engine: () => engine,
    saveChapterPack: async (_chapterId, upload) => {
      uploads.push(upload)
      return answer(upload)
    },
  })
  return { engine, ops, uploads }
}

const passesOf = (pack: ChapterPack) => pack.passes.map((p) => `${p.block_id}@${p.rev_no}`).sort()

describe('proof operations', () => {
  it('account: marks and unmarks the engine\'s copy, then uploads the chapter once, against the base', async () => {
    const { engine, ops, uploads } = await accountOps(() => ({ ok: true, manifestId: 'm', counter: 9 }))
    const marked = await ops.record('c1', ['A', 'B'], { manifestId: 'm', counter: 3 }, 42)
    expect(marked).toMatchObject({ ok: true, manifestId: 'm', counter: 9, everPassed: { A: true, B: true } })
    expect(uploads).toHaveLength(1)
    expect(uploads[0]).toMatchObject({ base: { manifestId: 'm', counter: 3 }, word_count: 42 })
    expect(passesOf(uploads[0].pack)).toEqual(['A@1', 'A@2', 'B@1'])
    expect((await engine.chapterProgress('c1'))).toEqual({ done: 2, total: 2 })

    const removed = await ops.remove('c1', ['A', 'B'], { manifestId: 'm', counter: 9 }, 42)
    expect(removed).toMatchObject({ ok: true, everPassed: { A: true, B: false } })
    expect(uploads).toHaveLength(2)
    expect(passesOf(uploads[1].pack)).toEqual(['A@1'])
  })

  it('account: a 409 answers not ok; a network failure fails the operation, nothing queued', async () => {
    const refused = await accountOps(() => ({ ok: false, conflict: { manifestId: 'm', counter: 7 } }))
    expect(await refused.ops.record('c1', ['B'], { manifestId: 'm', counter: 3 }, 0)).toEqual({ ok: false })
    const offline = await accountOps(() => {
      throw Object.assign(new Error('Failed to fetch'), { name: 'TypeError' })
    })
    await expect(offline.ops.record('c1', ['B'], { manifestId: 'm', counter: 3 }, 0)).rejects.toThrow('Failed to fetch')
    const none = createAccountProofOps({ engine: () => null, saveChapterPack: vi.fn() })
    await expect(none.remove('c1', ['B'], { manifestId: 'm', counter: 3 }, 0)).rejects.toThrow(NO_PACK_ENGINE_MESSAGE)
  })

  it('device: one call for all blocks; an answer on another manifest is not ok; a missing answer fails', async () => {
    const recordPasses = vi.fn(async () => ({ manifestId: 'm', counter: 5 }))
    const removePasses = vi.fn(async () => ({ manifestId: 'other', counter: 6, everPassed: { A: true } }))
    const ops = createGuestProofOps({ recordPasses, removePasses })
    expect(await ops.record('c1', ['A', 'B'], { manifestId: 'm', counter: 4 }, 0)).toEqual({ ok: true, manifestId: 'm', counter: 5, everPassed: { A: true, B: true } })
    expect(recordPasses).toHaveBeenCalledWith('c1', ['A', 'B'])
    expect(await ops.remove('c1', ['A'], { manifestId: 'm', counter: 5 }, 0)).toEqual({ ok: false })
    const nulls = createGuestProofOps({ recordPasses: async () => null, removePasses: async () => null })
    await expect(nulls.record('c1', ['A'], { manifestId: 'm', counter: 4 }, 0)).rejects.toThrow(GUEST_PASS_NULL_MESSAGE)
  })
})
