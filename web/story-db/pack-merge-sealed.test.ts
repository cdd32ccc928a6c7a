import { describe, expect, it } from 'vitest'
import { createPackEngine, openMemoryPackDb } from './pack-engine'
import { CONFLICT_UNSEALED_MESSAGE, mergeConflictPack, mergeStoryPacks, STORY_PACK_UNSEALED_MESSAGE } from './pack-merge'
import { chapterPack, cut, manifest, rev, storyPack } from './testing/pack-fixtures'
import type { Revision, StoryPack } from './packs'

const encrypted = (spec: string, data = `sealed ${spec}`): Revision =>
  rev(spec, { content: { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'aes-256-gcm', iv: 'aXY=', data } })

/** The server's pack after protection: every revision sealed, its counter moved on. */
const protectedServer = () => chapterPack([manifest('m1', ['a@1', 'b@1'], { save_counter: 5 })], [encrypted('a@1'), encrypted('b@1')])

/** A chapter with no text: its pack shows no sign of protection. */
const emptyServer = () => chapterPack([manifest('m1', [], { save_counter: 5 })], [])

describe('the conflict merge of a protected chapter', () => {
  it('refuses an offline version written before protection, readable text and all', () => {
    // A tab on the old base: the same blocks readable, one of them edited.
    const stale = chapterPack([manifest('m1', ['a@1', 'b@1'], { save_counter: 4 })], [rev('a@1:old a'), rev('b@1:edited b')])
    expect(() => mergeConflictPack(protectedServer(), stale, 1000)).toThrow('the chapter was protected meanwhile')
  })

  it('keeps a sealed offline version, and a readable one of a readable chapter, as a conflict copy', () => {
    const cases = [
      { server: protectedServer(), local: chapterPack([manifest('m1', ['a@1', 'b@1'])], [encrypted('a@1'), encrypted('b@1', 'sealed edited b')]) },
      { server: chapterPack([manifest('m1', ['a@1', 'b@1'], { save_counter: 5 })], [rev('a@1'), rev('b@1')]), local: chapterPack([manifest('m1', ['a@1', 'b@1'])], [rev('a@1'), rev('b@1:edited b')]) },
    ]
    for (const { server, local } of cases) {
      const merged = mergeConflictPack(server, local, 1000, () => 'm2')
      expect(merged.manifests.map((m) => [m.id, m.is_active, m.save_counter])).toEqual([['m1', true, 6], ['m2', false, 0]])
      expect(merged.revisions).toHaveLength(3)
    }
  })

  it('into an empty chapter, refuses readable text only when told the story is protected', () => {
    const cases = [
      { name: 'readable text, the story protected', local: [rev('n@1:stale words')], sealed: true, refused: true },
      { name: 'readable text, the story readable', local: [rev('n@1:stale words')], sealed: false, refused: false },
      { name: 'sealed text, the story protected', local: [encrypted('n@1')], sealed: true, refused: false },
    ]
    for (const { name, local, sealed, refused } of cases) {
      const offline = chapterPack([manifest('m1', ['n@1'], { save_counter: 1 })], local)
      const merge = () => mergeConflictPack(emptyServer(), offline, 1000, () => 'm2', sealed)
      if (refused) expect(merge, name).toThrow(CONFLICT_UNSEALED_MESSAGE)
      else expect(merge().revisions, name).toEqual(local)
    }
  })
})

/** The server's story pack after protection: the earlier cut sealed, counter moved on. */
const sealedCuts = () => storyPack([cut('old', ['z@1'], { cut_at: 10 })], [encrypted('z@1')], 4)

describe('the story-pack merges of a protected story', () => {
  // A stale tab's own side: the earlier cut as it loaded it, maybe a new cut of its own.
  const cases: { name: string; server: StoryPack; local: StoryPack; sealed: boolean; pure: boolean; engine: boolean }[] = [
    {
      name: 'a readable new cut, a sealed server pack',
      server: sealedCuts(),
      local: storyPack([cut('old', ['z@1'], { cut_at: 10 }), cut('mine', ['n@1'], { cut_at: 20 })], [rev('z@1:old words'), rev('n@1:new words')], 3),
      sealed: false, pure: true, engine: true,
    },
    {
      name: 'a readable new cut, an empty server pack of a protected story',
      server: storyPack([], [], 1),
      local: storyPack([cut('mine', ['n@1'], { cut_at: 20 })], [rev('n@1:new words')], 0),
      sealed: true, pure: true, engine: true,
    },
    {
      // the engine keeps its own copy under a shared key, so it would upload the readable one
      name: 'only a readable copy of a sealed revision',
      server: sealedCuts(),
      local: storyPack([cut('old', ['z@1'], { cut_at: 10 }), cut('again', ['z@1'], { cut_at: 20 })], [rev('z@1:old words')], 3),
      sealed: true, pure: false, engine: true,
    },
    {
      name: 'a sealed new cut, the story protected',
      server: sealedCuts(),
      local: storyPack([cut('old', ['z@1'], { cut_at: 10 }), cut('mine', ['n@1'], { cut_at: 20 })], [encrypted('z@1'), encrypted('n@1')], 3),
      sealed: true, pure: false, engine: false,
    },
    {
      name: 'a readable new cut, the story readable',
      server: storyPack([cut('old', ['z@1'], { cut_at: 10 })], [rev('z@1:old words')], 4),
      local: storyPack([cut('old', ['z@1'], { cut_at: 10 }), cut('mine', ['n@1'], { cut_at: 20 })], [rev('z@1:old words'), rev('n@1:new words')], 3),
      sealed: false, pure: false, engine: false,
    },
  ]

  const ids = (...packs: StoryPack[]) => [...new Set(packs.flatMap((p) => p.cuts.map((c) => c.id)))].sort()

  it('mergeStoryPacks refuses a readable revision the server lacks', () => {
    for (const { name, server, local, sealed, pure: refused } of cases) {
      const merge = () => mergeStoryPacks(server, local, sealed)
      if (refused) expect(merge, name).toThrow(STORY_PACK_UNSEALED_MESSAGE)
      else expect(ids(merge()), name).toEqual(ids(server, local))
    }
  })

  it('the pack engine refuses a readable revision it would upload, and then keeps what it held', async () => {
    for (const { name, server, local, sealed, engine: refused } of cases) {
      const engine = createPackEngine({ openDb: openMemoryPackDb, now: () => 5 })
      await engine.loadStoryPack(local)
      const merge = engine.mergeStoryPack(server, sealed)
      if (refused) await expect(merge, name).rejects.toThrow(STORY_PACK_UNSEALED_MESSAGE)
      else await merge
      const held = await engine.repackStoryPack()
      const [counter, cuts] = refused ? [local.counter, ids(local)] : [server.counter, ids(server, local)]
      expect({ counter: held.counter, cuts: ids(held) }, name).toEqual({ counter, cuts })
      await engine.close()
    }
  })
})
