import { describe, expect, it } from 'vitest'
import {
  buildStoryBundle, composeVorl, createPackEngine, exportStoryBundle, importBundleChapter, importStoryPackRows,
  loadSqlEngine, readStoryBundle, readStoryFileImage, sqlEngineDriver, StoryDatabase, type StoryBundle,
} from './index'
import { chapterPack, cut, manifest, pass, rev, sealedText, storyPack } from './testing/pack-fixtures'
import { LATER, richStory } from './testing/rich-story'
import { FK_MODES, integrityOk, newStory, rows } from './testing/testkit'

const NOW = 5_000_000

async function openBytes(bytes: Uint8Array) {
  const engine = await loadSqlEngine()
  return new engine.Database(bytes)
}

/** Every row of the tables that packs carry, without the chapter ids a bundle does not keep. */
async function contentRows(bytes: Uint8Array) {
  const db = await openBytes(bytes)
  try {
    const q = (sql: string) => rows(db, sql).map((r) => JSON.stringify(r))
    return {
      manifests: q('SELECT id, name, is_active, save_counter, created_at FROM manifests ORDER BY id'),
      manifest_blocks: q('SELECT * FROM manifest_blocks ORDER BY manifest_id, position'),
      blocks: q('SELECT * FROM blocks ORDER BY id'),
      revisions: q('SELECT * FROM revisions ORDER BY block_id, rev_no'),
      passes: q('SELECT * FROM passes ORDER BY id'),
      cuts: q('SELECT id, source_title, source_manifest_name, position, prev_block_id, next_block_id, note, cut_at FROM cuts ORDER BY id'),
      cut_blocks: q('SELECT * FROM cut_blocks ORDER BY cut_id, position'),
      chapters: q('SELECT kind, title, position, plan, deleted_at FROM chapters ORDER BY position'),
    }
  } finally {
    db.close()
  }
}

async function sqliteBytes(setup: string): Promise<Uint8Array> {
  const engine = await loadSqlEngine()
  const db = new engine.Database()
  db.exec(setup)
  const bytes = db.export()
  db.close()
  return bytes
}

describe.each(FK_MODES)('story-file images ($name)', ({ fk }) => {
  it('reads a story file into a bundle and composes it back: story file → bundle → story file → bundle is stable', async () => {
    const s = await richStory(fk)
    const original = s.raw.export()
    const first = await readStoryFileImage(original, NOW)
    expect(readStoryBundle(first).chapters.map((c) => c.title)).toEqual(['One', 'Two'])
    const composed = await composeVorl(first, NOW)
    const second = await readStoryFileImage(composed, NOW)
    expect(second).toEqual(first)
    // the binned chapter (and its empty manifest) stays out
    const binned = rows(s.raw, 'SELECT id FROM manifests WHERE chapter_id = ?', [s.binnedId]).map((r) => r.id)
    const kept = await contentRows(original)
    expect(await contentRows(composed)).toEqual({
      ...kept,
      manifests: kept.manifests.filter((m) => !binned.includes(JSON.parse(m).id)),
      chapters: [
        JSON.stringify({ kind: 'chapter', title: 'One', position: 0, plan: null, deleted_at: null }),
        JSON.stringify({ kind: 'front-matter', title: 'Two', position: 1, plan: '{"synopsis":"opening","meta":{"pov":"Ann"},"color":"gold"}', deleted_at: null }),
      ],
    })
    const db = await openBytes(composed)
    expect(integrityOk(db)).toBe(true)
    db.close()
  })

  it('gives back the same story fields, with new chapter ids, a null book_meta and encryption absent', async () => {
    const bundle = buildStoryBundle(
      { title: 'Tale', status: 'reviewing', book_meta: null, page_size: 'a4', chapter_numbering: null, target_wordcount: 10 },
      [{ kind: 'scene', title: 'S', pack: chapterPack([manifest('m1', ['A@0'])], [rev('A@0')], [pass('p', 'A@0')]), notes: 'n' }],
      1, storyPack([cut('c', ['Z@1'])], [rev('Z@1')], 9),
    )
    const back = await readStoryFileImage(await composeVorl(bundle, NOW, { newId: () => 'new-chapter' }), NOW)
    expect(back.story).toEqual({ title: 'Tale', status: 'reviewing', page_size: 'a4', chapter_numbering: null, target_wordcount: 10 })
    expect(back.chapters).toEqual([{ ...bundle.chapters[0], pack: { ...bundle.chapters[0].pack, plan: '{"notes":"n"}' } }])
    expect(back.story_pack).toEqual({ ...bundle.story_pack, counter: 0 })
    expect(back.exported_at).toBe(NOW)
    const enc = { mode: 'password', kdf: { algo: 'PBKDF2-SHA256', iterations: 100_000, salt: 's' }, wrapped_pw: { iv: 'i', data: 'd' } } as StoryBundle['encryption']
    const sealedMeta = sealedText('meta')
    const protectedBack = await readStoryFileImage(await composeVorl({ ...bundle, story: { ...bundle.story, book_meta: sealedMeta }, encryption: enc }))
    expect(protectedBack.encryption).toEqual(enc)
    expect(protectedBack.story.book_meta).toEqual(sealedMeta)
  })

  it('composes a bundle without chapters into a story file that opens', async () => {
    const bytes = await composeVorl(buildStoryBundle({ title: 'Empty', status: 'drafting' }, [], 1), NOW)
    const db = await openBytes(bytes)
    const story = await StoryDatabase.open(sqlEngineDriver(db))
    expect(await story.listChapters()).toEqual([])
    expect((await story.getStory()).title).toBe('Empty')
    expect(rows(db, 'SELECT key, value FROM meta ORDER BY key')).toEqual([{ key: 'format', value: 'quorvel-sqlite' }, { key: 'format_version', value: '1' }])
    db.close()
  })

  it('keeps every revision, pass, cut and manifest through packs, a pack-engine edit and back to a story file', async () => {
    const s = await richStory(fk)
    const original = s.raw.export()
    const bundle = await exportStoryBundle(s.engine, NOW)
    let clock = s.now + LATER
    const engine = createPackEngine({
      openDb: async () => { const db = new (await loadSqlEngine()).Database(); if (fk) db.exec('PRAGMA foreign_keys = ON'); return { driver: sqlEngineDriver(db), close: () => db.close() } },
      now: () => clock, phase: bundle.story.status,
    })
    await engine.loadStoryPack(bundle.story_pack ?? null)
    for (let i = 0; i < bundle.chapters.length; i++) await engine.loadChapter(`seg-${i}`, bundle.chapters[i].pack)
    const doc = await engine.getChapterDoc('seg-0')
    // edit a, remove b (which has history: a cut)
    const out = await engine.applyEdit('seg-0', {
      order: ['a', 'd'], changed: [{ blockId: 'a', content: sealedText('It was very late'), wordCount: 4 }],
      baseManifestId: doc.manifestId, baseCounter: doc.counter,
    })
    expect(out.result.ok && out.cutOccurred).toBe(true)
    const chapters = [
      { ...bundle.chapters[0], pack: out.pack! },
      { ...bundle.chapters[1], pack: await engine.repackChapter('seg-1') },
    ]
    const after = buildStoryBundle(bundle.story, chapters, NOW, await engine.repackStoryPack())
    await engine.close()
    const before = await contentRows(original)
    const rebuilt = await contentRows(await composeVorl(JSON.parse(JSON.stringify(after)), NOW))
    for (const table of ['revisions', 'passes', 'blocks'] as const) {
      for (const row of before[table]) expect(rebuilt[table]).toContain(row)
    }
    const ids = (list: string[]) => list.map((r) => JSON.parse(r).id)
    const binned = rows(s.raw, 'SELECT id FROM manifests WHERE chapter_id = ?', [s.binnedId]).map((r) => r.id)
    expect(ids(rebuilt.manifests)).toEqual(ids(before.manifests).filter((id) => !binned.includes(id)))
    expect(ids(rebuilt.cuts)).toEqual(expect.arrayContaining(ids(before.cuts)))
    expect(rebuilt.cuts.length).toBe(before.cuts.length + 1)
    expect(rebuilt.revisions.map((r) => JSON.parse(r)).find((r) => r.block_id === 'a' && r.rev_no === 2)?.content)
      .toBe(JSON.stringify(sealedText('It was very late')))
  })
})

describe('story-file image refusals', () => {
  const STORY = 'CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);'
  it.each<[string, () => Promise<Uint8Array>, string]>([
    ['bytes that are not SQLite', async () => new TextEncoder().encode('this is not a database, just text '.repeat(40)), 'Not a .vorl file (no meta table)'],
    ['no bytes at all', async () => new Uint8Array(0), 'Not a .vorl file (no meta table)'],
    ['a database without meta', () => sqliteBytes('CREATE TABLE notes (x TEXT);'), 'Not a .vorl file (no meta table)'],
    ['another format', () => sqliteBytes(`${STORY} INSERT INTO meta VALUES ('format', 'other-app');`), 'Not a .vorl file'],
    ['another format with a trigger', () => sqliteBytes(`${STORY} CREATE TABLE t (x); CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END;`), 'Not a .vorl file'],
    ['format_version "2"', async () => {
      const f = await newStory(false)
      f.raw.exec("UPDATE meta SET value = '2' WHERE key = 'format_version'")
      return f.raw.export()
    }, 'This .vorl file is version 2, newer than this app supports (1)'],
  ])('%s', async (_name, bytes, message) => {
    await expect(readStoryFileImage(await bytes())).rejects.toThrow(new Error(message))
  })

  it.each<[string, string, string]>([
    ['a view', 'CREATE VIEW v AS SELECT * FROM chapters', 'Not a .vorl file (unexpected view "v")'],
    ['a trigger', "CREATE TRIGGER tr AFTER INSERT ON chapters BEGIN UPDATE story SET title = 'x'; END", 'Not a .vorl file (unexpected trigger "tr")'],
    ['an index of its own', 'CREATE INDEX ix ON passes(block_id)', 'Not a .vorl file (unexpected index "ix")'],
    ['a foreign table', 'CREATE TABLE extra (x)', 'Not a .vorl file (unexpected table "extra")'],
  ])('refuses a story file holding %s', async (_name, sql, message) => {
    const f = await newStory(false)
    f.raw.exec(sql)
    await expect(readStoryFileImage(f.raw.export())).rejects.toThrow(new Error(message))
  })

  it.each<[string, string, string]>([
    ['meta as an endless view', `DROP TABLE meta; CREATE VIEW meta AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
       SELECT 'format' AS key, 'quorvel-sqlite' AS value FROM r`, 'Not a .vorl file (no meta table)'],
    ['a generated column', 'ALTER TABLE story ADD COLUMN g TEXT GENERATED ALWAYS AS (upper(title)) VIRTUAL', 'Not a .vorl file (unexpected columns in table "story")'],
    ['a generated column in meta', 'ALTER TABLE meta ADD COLUMN g INTEGER GENERATED ALWAYS AS (length(value)) VIRTUAL', 'Not a .vorl file (unexpected columns in table "meta")'],
    ['a column of its own', 'ALTER TABLE passes ADD COLUMN extra TEXT', 'Not a .vorl file (unexpected columns in table "passes")'],
    ['a table with another column type', 'DROP TABLE comments; CREATE TABLE comments (id BLOB PRIMARY KEY)', 'Not a .vorl file (unexpected columns in table "comments")'],
    ['bytes in a text column', "UPDATE story SET title = X'00ff'", 'Not a .vorl file (unexpected bytes in story.title)'],
    ['bytes in a revision', "UPDATE revisions SET content = X'7b7d'", 'Not a .vorl file (unexpected bytes in revisions.content)'],
  ])('refuses, before reading any row, a story file with %s', async (_name, sql, message) => {
    const f = await richStory(false)
    f.raw.exec(sql)
    await expect(readStoryFileImage(f.raw.export())).rejects.toThrow(new Error(message))
  })

  it('drops a plan member nested past any stored value, and the rest of the chapter reads', async () => {
    const f = await richStory(false)
    const deep = '['.repeat(200_000) + ']'.repeat(200_000)
    f.raw.exec(`UPDATE chapters SET plan = '{"synopsis":${deep},"color":"gold"}'`)
    const read = await readStoryFileImage(f.raw.export(), NOW)
    expect(read.chapters.map((c) => [c.synopsis, c.color])).toEqual([[undefined, 'gold'], [undefined, 'gold']])
    expect((await readStoryFileImage(await composeVorl(read, NOW), NOW)).chapters.length).toBe(2)
  })

  it('migrates an old file on the copy only', async () => {
    const f = await newStory(false)
    f.raw.exec('CREATE TABLE chapters2 AS SELECT id, kind, title, position, active_manifest_id, plan FROM chapters; DROP TABLE chapters; ALTER TABLE chapters2 RENAME TO chapters')
    f.raw.exec('DROP TABLE chapters; CREATE TABLE chapters (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT NOT NULL, position INTEGER NOT NULL, active_manifest_id TEXT NOT NULL, plan TEXT)')
    const bytes = f.raw.export()
    const copy = bytes.slice()
    expect((await readStoryFileImage(bytes, NOW)).chapters).toEqual([])
    expect(bytes).toEqual(copy)
  })

  it('fails a composition part-way with the database closed and no bytes', async () => {
    const chapter = { kind: 'chapter', title: 'C', pack: chapterPack([manifest('same', ['A@1'])], [rev('A@1')]) }
    await expect(composeVorl(buildStoryBundle({ title: 'T', status: 'drafting' }, [chapter, chapter], 1)))
      .rejects.toThrow(/UNIQUE constraint failed: manifests.id/)
  })
})

describe.each(FK_MODES)('row importers ($name)', ({ fk }) => {
  it('imports a chapter with the pack\'s own ids under the caller\'s chapter id', async () => {
    const { raw, driver } = await newStory(fk)
    const pack = chapterPack(
      [manifest('old', ['A@1'], { is_active: false, created_at: 50 }), manifest('m', ['A@2', 'B@0'], { save_counter: 3 })],
      [rev('A@2', { created_at: 90 }), rev('A@1', { created_at: 70 }), rev('B@0')],
      [pass('p1', 'A@2')],
    )
    await driver.transaction(() => importBundleChapter(driver, 'ch', { kind: 'scene', title: 'S', pack, color: 'gold', synopsis: 'syn' }, 0))
    expect(rows(raw, 'SELECT * FROM chapters')).toEqual([
      { id: 'ch', kind: 'scene', title: 'S', position: 0, active_manifest_id: 'm', plan: '{"synopsis":"syn","color":"gold"}', deleted_at: null },
    ])
    expect(rows(raw, 'SELECT id, chapter_id, is_active, save_counter FROM manifests ORDER BY id')).toEqual([
      { id: 'm', chapter_id: 'ch', is_active: 1, save_counter: 3 }, { id: 'old', chapter_id: 'ch', is_active: 0, save_counter: 0 },
    ])
    expect(rows(raw, "SELECT position, block_id, rev_no FROM manifest_blocks WHERE manifest_id = 'm' ORDER BY position"))
      .toEqual([{ position: 0, block_id: 'A', rev_no: 2 }, { position: 1, block_id: 'B', rev_no: 0 }])
    expect(rows(raw, 'SELECT * FROM blocks ORDER BY id')).toEqual([{ id: 'A', created_at: 70 }, { id: 'B', created_at: 100 }])
    expect(rows(raw, 'SELECT id, block_id, rev_no FROM passes')).toEqual([{ id: 'p1', block_id: 'A', rev_no: 2 }])
    expect(integrityOk(raw)).toBe(true)
  })

  it('inserts a shared block\'s revisions and passes once, and fails on another pass with a known id', async () => {
    const { raw, driver } = await newStory(fk)
    const shared = [rev('S@1'), rev('S@2')]
    const one = chapterPack([manifest('m1', ['S@1'])], shared, [pass('p', 'S@1')])
    const two = chapterPack([manifest('m2', ['S@2'])], shared, [pass('p', 'S@1')])
    await driver.transaction(() => importBundleChapter(driver, 'c1', { kind: 'chapter', title: '1', pack: one }, 0))
    await driver.transaction(() => importBundleChapter(driver, 'c2', { kind: 'chapter', title: '2', pack: two }, 1))
    expect(rows(raw, 'SELECT block_id, rev_no FROM revisions ORDER BY 1, 2')).toEqual([{ block_id: 'S', rev_no: 1 }, { block_id: 'S', rev_no: 2 }])
    expect(rows(raw, 'SELECT id FROM passes')).toEqual([{ id: 'p' }])
    const three = chapterPack([manifest('m3', ['S@2'])], shared, [pass('p', 'S@2')])
    await expect(driver.transaction(() => importBundleChapter(driver, 'c3', { kind: 'chapter', title: '3', pack: three }, 2)))
      .rejects.toThrow(/UNIQUE constraint failed: passes.id/)
    expect(rows(raw, "SELECT id FROM chapters WHERE id = 'c3'")).toEqual([])
  })

  it('imports a story pack\'s cuts with their blocks and notes, without its counter', async () => {
    const { raw, driver } = await newStory(fk)
    const sp = storyPack([cut('c1', ['A@1', 'B@1'], { note: sealedText('why'), prev_block_id: 'X' })], [rev('A@1'), rev('B@1')], 12)
    await driver.transaction(() => importStoryPackRows(driver, sp))
    expect(rows(raw, 'SELECT id, prev_block_id, next_block_id, note FROM cuts')).toEqual([
      { id: 'c1', prev_block_id: 'X', next_block_id: null, note: JSON.stringify(sealedText('why')) },
    ])
    expect(rows(raw, 'SELECT cut_id, position, block_id, rev_no FROM cut_blocks ORDER BY position')).toEqual([
      { cut_id: 'c1', position: 0, block_id: 'A', rev_no: 1 }, { cut_id: 'c1', position: 1, block_id: 'B', rev_no: 1 },
    ])
    expect(JSON.stringify(rows(raw, 'SELECT * FROM story'))).not.toContain('12')
  })
})
