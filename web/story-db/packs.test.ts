import fc from 'fast-check'
import { describe, expect, it } from 'vitest'
import {
  activeCounter, isChapterPack, isCut, isManifestEntry, isRevision, isStoryPack, mergeConflictPack, mergeStoryPacks,
  newChapterPack, packWordCount, revisionKey, type ChapterPack, type PackBase,
} from './index'
import { altered, chapterPack, cut, manifest, pass, rev, sealedText, storyPack } from './testing/pack-fixtures'
import { idSource } from './testing/testkit'

const PACK = chapterPack(
  [manifest('old', ['A@1'], { is_active: false, name: 'draft' }), manifest('m', ['A@2', 'B@1'], { save_counter: 4 })],
  [rev('A@1'), rev('A@2', { word_count: 3 }), rev('B@1', { word_count: 5 })],
  [pass('p1', 'A@2')],
  null,
)

describe('isChapterPack', () => {
  const cases: [string, (p: any) => void, boolean][] = [
    ['a valid pack', () => {}, true],
    ['without plan', (p) => delete p.plan, true],
    ['with a plan text', (p) => (p.plan = '{"color":"red"}'), true],
    ['with unused revisions and repeated keys', (p) => p.revisions.push(rev('Z@9'), rev('A@1')), true],
    ['with settled_at 1.5', (p) => (p.revisions[0].settled_at = 1.5), true],
    ['1: format "vorl-story-pack"', (p) => (p.format = 'vorl-story-pack'), false],
    ['1: version 2', (p) => (p.version = 2), false],
    ['1: version "1"', (p) => (p.version = '1'), false],
    ['2: no manifests', (p) => (p.manifests = []), false],
    ['2: manifests a record', (p) => (p.manifests = { m: p.manifests[1] }), false],
    ['2: a manifest with an empty id', (p) => (p.manifests[0].id = ''), false],
    ['2: a manifest name that is a number', (p) => (p.manifests[0].name = 7), false],
    ['2: is_active 1', (p) => (p.manifests[1].is_active = 1), false],
    ['2: save_counter -1', (p) => (p.manifests[1].save_counter = -1), false],
    ['2: created_at 1.5', (p) => (p.manifests[1].created_at = 1.5), false],
    ['2: an entry with rev_no "1"', (p) => (p.manifests[1].entries[1].rev_no = '1'), false],
    ['2: an entry with an empty block id', (p) => (p.manifests[1].entries[1].block_id = ''), false],
    ['3: two active manifests', (p) => (p.manifests[0].is_active = true), false],
    ['3: no active manifest', (p) => (p.manifests[1].is_active = false), false],
    ['4: revisions missing', (p) => delete p.revisions, false],
    ['4: rev_no 1.5', (p) => (p.revisions[2].rev_no = 1.5), false],
    ['4: content as JSON text', (p) => (p.revisions[0].content = JSON.stringify(p.revisions[0].content)), false],
    ['4: settled_at "soon"', (p) => (p.revisions[0].settled_at = 'soon'), false],
    ['4: created_in_phase missing', (p) => delete p.revisions[0].created_in_phase, false],
    ['4: word_count -1', (p) => (p.revisions[0].word_count = -1), false],
    ['5: the inactive manifest names a missing revision', (p) => p.revisions.splice(0, 1), false],
    ['6: passes a record', (p) => (p.passes = {}), false],
    ['7: plan a record', (p) => (p.plan = { color: 'red' }), false],
  ]
  it.each(cases)('%s', (_name, change, ok) => {
    expect(isChapterPack(altered(PACK, change))).toBe(ok)
  })

  it.each([null, [], 'pack', 3])('refuses %j', (value) => expect(isChapterPack(value)).toBe(false))
})

describe('record checks', () => {
  it.each<[string, unknown, boolean]>([
    ['rev_no 1.5', { ...rev('A@1'), rev_no: 1.5 }, false],
    ['rev_no -1', { ...rev('A@1'), rev_no: -1 }, false],
    ['rev_no "1"', { ...rev('A@1'), rev_no: '1' }, false],
    ['settled_at null', { ...rev('A@1'), settled_at: null }, true],
    ['any created_in_phase text', { ...rev('A@1'), created_in_phase: 'archived' }, true],
  ])('isRevision: %s', (_n, value, ok) => expect(isRevision(value)).toBe(ok))

  it.each<[string, unknown, boolean]>([
    ['a valid entry', { block_id: 'A', rev_no: 0 }, true],
    ['an empty block id', { block_id: '', rev_no: 0 }, false],
    ['a negative number', { block_id: 'A', rev_no: -1 }, false],
  ])('isManifestEntry: %s', (_n, value, ok) => expect(isManifestEntry(value)).toBe(ok))

  const CUT = cut('c1', ['A@1'])
  it.each<[string, (c: any) => void, boolean]>([
    ['a valid cut', () => {}, true],
    ['without prev_block_id', (c) => delete c.prev_block_id, false],
    ['without next_block_id', (c) => delete c.next_block_id, false],
    ['with neighbours', (c) => { c.prev_block_id = 'X'; c.next_block_id = 'Y' }, true],
    ['source chapter null', (c) => (c.source_chapter_id = null), true],
    ['source chapter missing', (c) => delete c.source_chapter_id, false],
    ['a sealed note', (c) => (c.note = sealedText('why')), true],
    ['a note as text', (c) => (c.note = 'why'), false],
    ['position -1', (c) => (c.position = -1), false],
    ['a malformed block', (c) => (c.blocks = [{ block_id: 'A' }]), false],
  ])('isCut: %s', (_n, change, ok) => expect(isCut(altered(CUT, change))).toBe(ok))
})

describe('isStoryPack', () => {
  const SP = storyPack([cut('c1', ['A@1', 'B@2'])], [rev('A@1'), rev('B@2')], 3)
  it.each<[string, (p: any) => void, boolean]>([
    ['a valid pack', () => {}, true],
    ['1: format of a chapter pack', (p) => (p.format = 'vorl-chapter-pack'), false],
    ['1: version 2', (p) => (p.version = 2), false],
    ['2: counter -1', (p) => (p.counter = -1), false],
    ['2: counter missing', (p) => delete p.counter, false],
    ['3: cuts a record', (p) => (p.cuts = {}), false],
    ['3: a cut without next_block_id', (p) => delete p.cuts[0].next_block_id, false],
    ['4: a malformed revision', (p) => (p.revisions[0].content = null), false],
    ['5: a cut block without its revision', (p) => p.revisions.pop(), false],
  ])('%s', (_n, change, ok) => expect(isStoryPack(altered(SP, change))).toBe(ok))

  it('accepts an empty pack with counter 0', () => {
    expect(isStoryPack(storyPack([], [], 0))).toBe(true)
  })
})

describe('new packs, bases and word counts', () => {
  it('newChapterPack holds one block at revision 0 on counter 0', () => {
    const pack = newChapterPack(sealedText('all of it'), 3, 'drafting', 500, idSource('n'))
    expect(pack).toEqual({
      format: 'vorl-chapter-pack', version: 1,
      manifests: [{ id: 'n-0002', name: 'main', is_active: true, save_counter: 0, created_at: 500, entries: [{ block_id: 'n-0001', rev_no: 0 }] }],
      revisions: [{
        block_id: 'n-0001', rev_no: 0, content: sealedText('all of it'), created_in_phase: 'drafting',
        created_at: 500, last_edited_at: 500, settled_at: null, word_count: 3,
      }],
      passes: [],
    })
    expect('plan' in pack).toBe(false)
    expect(isChapterPack(pack)).toBe(true)
  })

  it('activeCounter reads the first active manifest, and fails without one', () => {
    expect(activeCounter(PACK)).toEqual({ manifestId: 'm', counter: 4 })
    expect(() => activeCounter(altered(PACK, (p) => (p.manifests[1].is_active = false)) as ChapterPack))
      .toThrow(/^ChapterPack has no active manifest$/)
  })

  it('packWordCount sums the active entries, counting 0 for a missing revision', () => {
    expect(packWordCount(PACK)).toBe(8)
    expect(packWordCount(altered(PACK, (p) => p.revisions.pop()) as ChapterPack)).toBe(3)
    expect(packWordCount(altered(PACK, (p) => (p.manifests[1].is_active = false)) as ChapterPack)).toBe(0)
  })
})

const T = Date.UTC(2025, 2, 1, 9, 30)
const texts = (pack: ChapterPack, manifestId: string) => {
  const m = pack.manifests.find((x) => x.id === manifestId)!
  return m.entries.map((e) => {
    const r = pack.revisions.find((x) => x.block_id === e.block_id && x.rev_no === e.rev_no)!
    return `${e.block_id}@${e.rev_no}:${r.content.data}`
  })
}

describe('mergeConflictPack', () => {
  it('keeps a re-ordering of unchanged blocks without adding revisions', () => {
    const server = chapterPack([manifest('m', ['A@1', 'B@1'], { save_counter: 5 })], [rev('A@1'), rev('B@1')])
    const local = chapterPack([manifest('m', ['B@1', 'A@1'], { save_counter: 5 })], [rev('A@1'), rev('B@1')])
    const merged = mergeConflictPack(server, local, T, () => 'cm')
    expect(merged.revisions).toEqual(server.revisions)
    expect(merged.manifests).toEqual([
      { ...server.manifests[0], save_counter: 6 },
      { id: 'cm', name: 'conflict 2025-03-01T09:30:00.000Z', is_active: false, save_counter: 0, created_at: T, entries: [{ block_id: 'B', rev_no: 1 }, { block_id: 'A', rev_no: 1 }] },
    ])
  })

  it('renumbers a revision both sides made past the server\'s highest, and moves its pass along', () => {
    const server = chapterPack(
      [manifest('m', ['A@1', 'B@4'], { save_counter: 7 })],
      [rev('A@1'), rev('B@3:theirs'), rev('B@4:theirs later')],
      [pass('sp', 'A@1')],
    )
    const local = chapterPack(
      [manifest('m', ['A@1', 'B@3'], { save_counter: 6 })],
      [rev('A@1'), rev('B@2'), rev('B@3:mine')],
      [pass('sp', 'A@1'), pass('lp', 'B@3')],
    )
    const merged = mergeConflictPack(server, local, T, () => 'cm')
    expect(merged.revisions).toEqual([...server.revisions, rev('B@5:mine')])
    expect(texts(merged, 'cm')).toEqual(['A@1:A1', 'B@5:mine'])
    expect(merged.passes).toEqual([pass('sp', 'A@1'), pass('lp', 'B@5')])
  })

  it('adds a block the server lacks with its own number', () => {
    const server = chapterPack([manifest('m', ['A@1'])], [rev('A@1')])
    const local = chapterPack([manifest('m', ['A@1', 'N@1'])], [rev('A@1'), rev('N@1:new')])
    const merged = mergeConflictPack(server, local, T, () => 'cm')
    expect(merged.revisions).toEqual([rev('A@1'), rev('N@1:new')])
    expect(texts(merged, 'cm')).toEqual(['A@1:A1', 'N@1:new'])
  })

  it('keeps the server version active, with its word count, and passes the validator', () => {
    const server = chapterPack([manifest('old', ['A@1'], { is_active: false }), manifest('m', ['A@2'], { save_counter: 2 })],
      [rev('A@1', { word_count: 2 }), rev('A@2', { word_count: 4 })], [], '{"synopsis":"s"}')
    const local = chapterPack([manifest('m', ['A@2'])], [rev('A@2:offline', { word_count: 9 })], [], null)
    const merged = mergeConflictPack(server, local, T)
    expect(isChapterPack(merged)).toBe(true)
    expect(activeCounter(merged)).toEqual({ manifestId: 'm', counter: 3 })
    expect(packWordCount(merged)).toBe(packWordCount(server))
    expect(merged.plan).toBe('{"synopsis":"s"}')
    expect(Object.keys(merged)).toEqual(Object.keys(server))
  })

  it('lands offline proof marks only on the text they were made on', () => {
    const server = chapterPack([manifest('m', ['A@2', 'B@1'])], [rev('A@1:server old'), rev('A@2'), rev('B@1')])
    const local = chapterPack(
      [manifest('m', ['A@2', 'B@1'])],
      [rev('A@1:local old'), rev('A@2'), rev('B@1:edited offline')],
      [pass('same', 'A@2'), pass('older', 'A@1'), pass('edited', 'B@1'), pass('dangling', 'A@0')],
    )
    const merged = mergeConflictPack(server, local, T, () => 'cm')
    // A@2 holds the same text on both sides; A@1 differs and is not carried; B@1 was renumbered to B@2.
    expect(merged.passes).toEqual([pass('same', 'A@2'), pass('edited', 'B@2')])
    expect(texts(merged, 'cm')).toEqual(['A@2:A2', 'B@2:edited offline'])
  })

  it('renumbers a key the local manifest lists twice only once', () => {
    const server = chapterPack([manifest('m', ['A@1'])], [rev('A@1:theirs')])
    const local = chapterPack([manifest('m', ['A@1', 'A@1'])], [rev('A@1:mine')])
    const merged = mergeConflictPack(server, local, T, () => 'cm')
    expect(merged.revisions).toEqual([rev('A@1:theirs'), rev('A@2:mine')])
    expect(texts(merged, 'cm')).toEqual(['A@2:mine', 'A@2:mine'])
  })

  it('fails without a local active manifest', () => {
    const server = chapterPack([manifest('m', [])], [])
    const local = chapterPack([manifest('m', [], { is_active: false })], [])
    expect(() => mergeConflictPack(server, local, T)).toThrow(/^conflict merge: local pack has no active manifest$/)
  })

  it('makes an upload on the old base differ from the stored one, so it is refused', () => {
    // The stored pack and the base check of the web API.
    let stored = chapterPack([manifest('m', ['A@1'], { save_counter: 4 })], [rev('A@1')])
    const upload = (pack: ChapterPack, base: PackBase) => {
      const now = activeCounter(stored)
      if (base.manifestId !== now.manifestId || base.counter !== now.counter) return { ok: false as const, conflict: now }
      stored = pack
      return { ok: true as const, ...activeCounter(pack) }
    }
    const onBase = (counter: number, text: string) =>
      chapterPack([manifest('m', ['A@1'], { save_counter: counter })], [rev(`A@1:${text}`)])
    // Device one saves online; device two was offline on the same base.
    expect(upload(onBase(5, 'one'), { manifestId: 'm', counter: 4 }).ok).toBe(true)
    const offline = onBase(5, 'two')
    const refused = upload(offline, { manifestId: 'm', counter: 4 })
    expect(refused).toEqual({ ok: false, conflict: { manifestId: 'm', counter: 5 } })
    const merged = mergeConflictPack(stored, offline, T, () => 'cm')
    expect(upload(merged, refused.ok ? activeCounter(stored) : refused.conflict)).toEqual({ ok: true, manifestId: 'm', counter: 6 })
    // Device one still holds base (m, 5): its next save must not replace the merge.
    expect(upload(onBase(6, 'one again'), { manifestId: 'm', counter: 5 }).ok).toBe(false)
    expect(stored.manifests.map((m) => m.id)).toEqual(['m', 'cm'])
  })

  const blockIds = fc.constantFrom('A', 'B', 'C')
  const key = fc.record({ b: blockIds, n: fc.nat(3) })
  const version = fc.record({
    revs: fc.uniqueArray(fc.record({ k: key, text: fc.constantFrom('x', 'y', 'z') }), { selector: (r) => `${r.k.b}@${r.k.n}`, maxLength: 8 }),
    pick: fc.array(fc.nat(20), { maxLength: 6 }),
    marks: fc.uniqueArray(fc.record({ k: key, id: fc.constantFrom('p1', 'p2', 'p3', 'p4') }), { selector: (m) => m.id, maxLength: 4 }),
  })
  const build = (v: any, counter: number): ChapterPack => {
    const revisions = v.revs.map((r: any) => rev(`${r.k.b}@${r.k.n}:${r.text}`))
    const entries = v.revs.length === 0 ? [] : v.pick.map((i: number) => `${v.revs[i % v.revs.length].k.b}@${v.revs[i % v.revs.length].k.n}`)
    return chapterPack([manifest('m', entries, { save_counter: counter })], revisions, v.marks.map((m: any) => pass(m.id, `${m.k.b}@${m.k.n}`)))
  }
  const find = (pack: ChapterPack, b: string, n: number) => pack.revisions.find((r) => r.block_id === b && r.rev_no === n)

  it('never drops server data or offline text, and marks keep their text (random packs)', () => {
    fc.assert(fc.property(version, version, (s, l) => {
      const server = build(s, 3)
      const local = build(l, 2)
      const merged = mergeConflictPack(server, local, T, () => 'cm')
      expect(isChapterPack(merged)).toBe(true)
      expect(merged.revisions.slice(0, server.revisions.length)).toEqual(server.revisions)
      expect(merged.passes.slice(0, server.passes.length)).toEqual(server.passes)
      expect(merged.manifests[0]).toEqual({ ...server.manifests[0], save_counter: 4 })
      const conflict = merged.manifests[1].entries.map((e) => find(merged, e.block_id, e.rev_no)!.content.data)
      const offline = local.manifests[0].entries.map((e) => find(local, e.block_id, e.rev_no)!.content.data)
      expect(conflict).toEqual(offline)
      const keys = new Set<string>()
      for (const r of merged.revisions.slice(server.revisions.length)) {
        expect(keys.has(revisionKey(r.block_id, r.rev_no))).toBe(false)
        keys.add(revisionKey(r.block_id, r.rev_no))
      }
      for (const p of merged.passes.slice(server.passes.length)) {
        const original = local.passes.find((x) => x.id === p.id)!
        expect(find(merged, p.block_id, p.rev_no)!.content).toEqual(find(local, original.block_id, original.rev_no)!.content)
      }
    }), { numRuns: 300 })
  })
})

describe('mergeStoryPacks', () => {
  it('keeps the cuts of both sides by id, in cut-time order, on the server counter', () => {
    const server = storyPack([cut('s', ['A@1'], { cut_at: 20 }), cut('both', ['B@1'], { cut_at: 40 })], [rev('A@1'), rev('B@1')], 8)
    const local = storyPack([cut('both', ['B@1'], { cut_at: 40 }), cut('l', ['C@1'], { cut_at: 30 })], [rev('B@1:mine'), rev('C@1')], 7)
    const merged = mergeStoryPacks(server, local)
    expect(merged.counter).toBe(8)
    expect(merged.cuts.map((c) => c.id)).toEqual(['s', 'l', 'both'])
    expect(merged.revisions).toEqual([rev('A@1'), rev('B@1'), rev('C@1')])
    expect(isStoryPack(merged)).toBe(true)
  })
})
