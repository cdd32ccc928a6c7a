import { describe, expect, it } from 'vitest'
import { createPackEngine, isChapterPack, mergeConflictPack, type ChapterPack, type PackEdit, type StoryPack } from './index'
import { chapterPack, cut, manifest, pass, rev, sealedText, storyPack } from './testing/pack-fixtures'
import { sqlEngineDriver } from './sql-engine'
import { FK_MODES, idSource, integrityOk, rawDatabase, RecordingDriver, rows, snapshot } from './testing/testkit'

const HOUR = 3_600_000

async function packEngine(fk: boolean, options: { phase?: string } = {}) {
  const clock = { t: 1_000_000 }
  const opened: { raw: Awaited<ReturnType<typeof rawDatabase>>; driver: RecordingDriver; closed: number }[] = []
  const engine = createPackEngine({
    openDb: async () => {
      const raw = await rawDatabase(fk)
      const entry = { raw, driver: new RecordingDriver(sqlEngineDriver(raw), raw), closed: 0 }
      opened.push(entry)
      return { driver: entry.driver, close: () => { entry.closed++; raw.close() } }
    },
    now: () => clock.t,
    newId: idSource('e'),
    ...options,
  })
  await engine.setPhase(options.phase ?? 'drafting')
  const db = () => opened[0]
  return { engine, clock, db, opened }
}

/** Chapter "m": A@1 settled with A@2 shown, B@1 open; a pass on A@2. */
const PACK = chapterPack(
  [manifest('m', ['A@2', 'B@1'], { save_counter: 3 })],
  [rev('A@1:first'), rev('A@2:second'), rev('B@1:bee', { settled_at: null, last_edited_at: 999_000 })],
  [pass('p1', 'A@2')],
  '{"synopsis":"s"}',
)

const edit = (base: { manifestId: string; counter: number }, order: string[], changed: [string, string][] = []): PackEdit => ({
  order, changed: changed.map(([blockId, text]) => ({ blockId, content: sealedText(text), wordCount: 1 })),
  baseManifestId: base.manifestId, baseCounter: base.counter,
})

const shown = async (engine: ReturnType<typeof createPackEngine>, seg: string) =>
  (await engine.getChapterDoc(seg)).blocks.map((b) => `${b.blockId}@${b.revNo}:${(b.content as { data: string }).data}`)

describe.each(FK_MODES)('pack engine ($name)', ({ fk }) => {
  it('loads a pack once per version and replaces the copy for another version', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    db().driver.take()
    await engine.loadChapter('s1', PACK)
    expect(db().driver.take()).toEqual([])
    const later = chapterPack([manifest('m', ['A@2'], { save_counter: 4 })], [rev('A@2:second')], [])
    await engine.loadChapter('s1', later)
    expect(await shown(engine, 's1')).toEqual(['A@2:second'])
    expect(rows(db().raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1, 2')).toEqual([{ block_id: 'A', rev_no: 2 }])
    const other = chapterPack([manifest('n', ['C@1'])], [rev('C@1:see')], [])
    await engine.loadChapter('s1', other)
    expect(rows(db().raw, 'SELECT id, chapter_id FROM manifests')).toEqual([{ id: 'n', chapter_id: 's1' }])
    expect(rows(db().raw, 'SELECT id, kind, title, position, active_manifest_id, plan FROM chapters')).toEqual([
      { id: 's1', kind: 'chapter', title: '', position: 2, active_manifest_id: 'n', plan: null },
    ])
    expect(integrityOk(db().raw)).toBe(true)
  })

  it('answers the chapter in the editor\'s names and its progress', async () => {
    const { engine } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    expect(await engine.getChapterDoc('s1')).toEqual({
      manifestId: 'm', counter: 3,
      blocks: [
        { blockId: 'A', content: sealedText('second'), revNo: 2, settled: true, createdInPhase: 'editing', passed: true, everPassed: true },
        { blockId: 'B', content: sealedText('bee'), revNo: 1, settled: false, createdInPhase: 'editing', passed: false, everPassed: false },
      ],
    })
    expect(await engine.chapterProgress('s1')).toEqual({ done: 1, total: 2 })
  })

  it('edits, answers the upload-ready pack, and then holds that version', async () => {
    const { engine, db, clock } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    clock.t += 1000
    const out = await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 3 }, ['A', 'B'], [['B', 'bee two']]))
    expect(out.result).toEqual({ ok: true, counter: 4 })
    expect(out.cutOccurred).toBe(false)
    expect(isChapterPack(out.pack)).toBe(true)
    expect(out.pack!.plan).toBe('{"synopsis":"s"}')
    expect(out.pack!.manifests[0].save_counter).toBe(4)
    expect(await shown(engine, 's1')).toEqual(['A@2:second', 'B@1:bee two'])
    db().driver.take()
    await engine.loadChapter('s1', out.pack!)
    expect(db().driver.take()).toEqual([])
    expect(await engine.repackChapter('s1')).toEqual(out.pack)
  })

  it('refuses an outdated base without changing anything', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    const before = snapshot(db().raw)
    const out = await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 2 }, ['A'], [['A', 'x']]))
    expect(out).toEqual({ result: { ok: false, conflict: { counter: 3 } }, pack: null, cutOccurred: false })
    expect(snapshot(db().raw)).toEqual(before)
  })

  it.each([
    ['a paragraph with history', ['B'], true],
    ['a paragraph without history or marks', ['A'], false],
  ])('removing %s answers cutOccurred %s', async (_name, order, cutOccurred) => {
    const { engine } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    const out = await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 3 }, order))
    expect(out.cutOccurred).toBe(cutOccurred)
  })

  it.each([
    ['drafting at creation, no status given', undefined, undefined, false],
    ['"editing" given by setPhase', undefined, 'editing', true],
    ['"editing" known at creation', 'editing', undefined, true],
    ['"drafting" given by setPhase', 'editing', 'drafting', false],
  ])('history of a replaced revision: %s', async (_name, phase, setPhase, kept) => {
    const clock = { t: 1_000_000 }
    const engine = createPackEngine({ openDb: async () => ({ driver: sqlEngineDriver(await rawDatabase(fk)), close: () => {} }), now: () => clock.t, phase })
    if (setPhase) await engine.setPhase(setPhase)
    await engine.loadChapter('s1', PACK)
    clock.t += 2 * HOUR
    const out = await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 3 }, ['A', 'B'], [['B', 'later']]))
    expect(out.pack!.revisions.map((r) => `${r.block_id}@${r.rev_no}`)).toEqual(['A@1', 'A@2', ...(kept ? ['B@1'] : []), 'B@2'])
    expect(out.pack!.revisions.at(-1)!.created_in_phase).toBe(phase === undefined && setPhase === undefined ? 'drafting' : setPhase ?? phase)
  })

  it('marks and unmarks a block; the held version follows the counter', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    await engine.recordPass('s1', 'B')
    expect(await engine.chapterProgress('s1')).toEqual({ done: 2, total: 2 })
    expect(await engine.removePass('s1', 'A')).toEqual({ everPassed: false })
    const pack = await engine.repackChapter('s1')
    expect(pack.manifests[0].save_counter).toBe(5)
    expect(pack.passes.map((p) => `${p.block_id}@${p.rev_no}:${p.agent}`)).toEqual(['B@1:author'])
    db().driver.take()
    await engine.loadChapter('s1', pack)
    expect(db().driver.take()).toEqual([])
    await engine.loadChapter('s1', PACK)
    expect((await engine.repackChapter('s1')).passes).toEqual(PACK.passes)
  })

  it('fails for a segment that is not loaded, with the revision engine\'s messages', async () => {
    const { engine } = await packEngine(fk)
    await expect(engine.getChapterDoc('s9')).rejects.toThrow(/^No active manifest for chapter s9$/)
    await expect(engine.applyEdit('s9', edit({ manifestId: 'm', counter: 0 }, []))).rejects.toThrow(/^No active manifest for chapter s9$/)
    await expect(engine.recordPass('s9', 'A')).rejects.toThrow(/^No active manifest for chapter s9$/)
    await expect(engine.removePass('s9', 'A')).rejects.toThrow(/^No active manifest for chapter s9$/)
    await expect(engine.repackChapter('s9')).rejects.toThrow(/^Chapter not found: s9$/)
  })

  it('refuses a pack without an active manifest before anything changes', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    const before = snapshot(db().raw)
    const none = chapterPack([manifest('x', [], { is_active: false })], [])
    await expect(engine.loadChapter('s1', none)).rejects.toThrow(/^ChapterPack has no active manifest$/)
    expect(snapshot(db().raw)).toEqual(before)
    expect(await shown(engine, 's1')).toEqual(['A@2:second', 'B@1:bee'])
  })

  it('after a failed insertion the segment counts as not loaded and loads again', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    const clash = chapterPack([manifest('m', ['C@1'])], [rev('C@1')])
    await expect(engine.loadChapter('s2', clash)).rejects.toThrow(/UNIQUE constraint failed: manifests.id/)
    expect(rows(db().raw, "SELECT id FROM chapters WHERE id = 's2'")).toEqual([])
    await engine.evictChapter('s1')
    await engine.loadChapter('s2', clash)
    expect(await shown(engine, 's2')).toEqual(['C@1:C1'])
  })

  it('evicts a copy but keeps what a loaded cut or another chapter still holds', async () => {
    const { engine, db } = await packEngine(fk)
    await engine.loadStoryPack(storyPack([cut('c1', ['A@1'])], [rev('A@1:first')], 5))
    await engine.loadChapter('s1', PACK)
    await engine.loadChapter('s2', chapterPack([manifest('k', ['B@1'])], [rev('B@1:bee', { settled_at: null, last_edited_at: 999_000 })]))
    await engine.evictChapter('s1')
    await engine.evictChapter('s1')
    expect(rows(db().raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1, 2')).toEqual([
      { block_id: 'A', rev_no: 1 }, { block_id: 'A', rev_no: 2 }, { block_id: 'B', rev_no: 1 },
    ])
    expect(rows(db().raw, 'SELECT id FROM passes')).toEqual([{ id: 'p1' }])
    const sp = await engine.repackStoryPack()
    expect(sp).toEqual(storyPack([cut('c1', ['A@1'])], [rev('A@1:first'), rev('A@2:second')], 5))
    expect(integrityOk(db().raw)).toBe(true)
  })

  it('loads the story pack only before cuts exist', async () => {
    const { engine } = await packEngine(fk)
    await engine.loadStoryPack(null)
    expect(await engine.repackStoryPack()).toEqual(storyPack([], [], 0))
    await engine.loadStoryPack(storyPack([], [], 2))
    await engine.loadStoryPack(storyPack([cut('c1', ['Z@1'])], [rev('Z@1')], 3))
    await expect(engine.loadStoryPack(null)).rejects.toThrow(
      /^loadStoryPack must run before any edits — same-session cuts would be wiped$/,
    )
    expect((await engine.repackStoryPack()).counter).toBe(3)
  })

  it('refuses to load the story pack after an edit that made a cut', async () => {
    const { engine } = await packEngine(fk)
    await engine.loadChapter('s1', PACK)
    expect((await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 3 }, ['B']))).cutOccurred).toBe(true)
    await expect(engine.loadStoryPack(storyPack([], [], 0))).rejects.toThrow(/same-session cuts would be wiped/)
    const sp = await engine.repackStoryPack()
    expect(sp.cuts.map((c) => [c.source_chapter_id, c.source_title, c.blocks])).toEqual([['s1', '', [{ block_id: 'A', rev_no: 2 }]]])
  })

  it('takes in the server\'s cuts after a refused story-pack upload, keeping its own', async () => {
    const { engine } = await packEngine(fk)
    await engine.loadStoryPack(storyPack([cut('old', ['Z@1'], { cut_at: 10 })], [rev('Z@1')], 3))
    await engine.loadChapter('s1', PACK)
    await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 3 }, ['B']))
    const server: StoryPack = storyPack([cut('old', ['Z@1'], { cut_at: 10 }), cut('theirs', ['Y@1'], { cut_at: 20 })], [rev('Z@1'), rev('Y@1')], 4)
    await engine.mergeStoryPack(server)
    const sp = await engine.repackStoryPack()
    expect(sp.counter).toBe(4)
    expect(sp.cuts.map((c) => c.id)).toEqual(['old', 'theirs', 'e-0001'])
  })

  it('keeps a failed creation: every operation fails with it, and nothing is opened twice', async () => {
    let calls = 0
    const engine = createPackEngine({ openDb: async () => { calls++; throw new Error('no engine') } })
    await expect(engine.loadChapter('s1', PACK)).rejects.toThrow('no engine')
    await expect(engine.getChapterDoc('s1')).rejects.toThrow('no engine')
    await engine.close()
    expect(calls).toBe(1)
  })

  it('closes its database once, and opens none just to close', async () => {
    const { engine, opened } = await packEngine(fk)
    await engine.close()
    expect(opened.map((o) => o.closed)).toEqual([1])
    let calls = 0
    await createPackEngine({ openDb: async () => { calls++; throw new Error('unused') } }).close()
    expect(calls).toBe(0)
  })
})

describe.each(FK_MODES)('pack engine after a kept conflict copy ($name)', ({ fk }) => {
  // Both sides made B@2 after the common base; the offline copy became B@3 of the conflict manifest,
  // so the next new revision of B in the active version must skip 3.
  const server = chapterPack([manifest('m', ['A@1', 'B@2'], { save_counter: 6 })], [rev('A@1'), rev('B@1'), rev('B@2:server', { settled_at: null, last_edited_at: 1_000_000 })])
  const offline = chapterPack([manifest('m', ['A@1', 'B@2'], { save_counter: 6 })], [rev('A@1'), rev('B@1'), rev('B@2:offline')])
  const merged: ChapterPack = mergeConflictPack(server, offline, 5_000, () => 'conflict-copy')

  it.each([
    ['in its session window', 0, 'drafting'],
    ['past the window, keeping history', 2 * HOUR, 'editing'],
  ])('editing the same paragraph again saves (%s)', async (_name, wait, phase) => {
    const { engine, clock } = await packEngine(fk, { phase })
    await engine.loadChapter('s1', merged)
    clock.t += wait
    const base = { manifestId: 'm', counter: 7 }
    const first = await engine.applyEdit('s1', edit(base, ['A', 'B'], [['B', 'again']]))
    expect(first.result).toEqual({ ok: true, counter: 8 })
    clock.t += 2 * HOUR
    const second = await engine.applyEdit('s1', edit({ manifestId: 'm', counter: 8 }, ['A', 'B'], [['B', 'and again']]))
    expect(second.result).toEqual({ ok: true, counter: 9 })
    const pack = second.pack!
    expect(isChapterPack(pack)).toBe(true)
    expect(pack.manifests.map((m) => [m.id, m.is_active])).toEqual([['m', true], ['conflict-copy', false]])
    const texts = new Map(pack.revisions.map((r) => [`${r.block_id}@${r.rev_no}`, r.content.data]))
    expect(texts.get('B@3')).toBe('offline')
    expect(pack.manifests[1].entries).toEqual([{ block_id: 'A', rev_no: 1 }, { block_id: 'B', rev_no: 3 }])
    expect(await shown(engine, 's1')).toEqual(['A@1:A1', `B@${phase === 'editing' ? 5 : 4}:and again`])
  })
})
