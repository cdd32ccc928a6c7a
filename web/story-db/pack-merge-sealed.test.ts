import { describe, expect, it } from 'vitest'
import { mergeConflictPack } from './pack-merge'
import { chapterPack, manifest, rev } from './testing/pack-fixtures'
import type { Revision } from './packs'

const encrypted = (spec: string, data = `sealed ${spec}`): Revision =>
  rev(spec, { content: { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'aes-256-gcm', iv: 'aXY=', data } })

/** The server's pack after protection: every revision sealed, its counter moved on. */
const protectedServer = () => chapterPack([manifest('m1', ['a@1', 'b@1'], { save_counter: 5 })], [encrypted('a@1'), encrypted('b@1')])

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
})
