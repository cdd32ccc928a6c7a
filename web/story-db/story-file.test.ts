import { describe, expect, it } from 'vitest'
import {
  agentText, AUTHOR_AGENT, buildPlanText, isEmptyDatabase, keepsHistory, readPlanFields, sqlEngineDriver,
  StoryDatabase, STORY_SCHEMA,
} from './index'
import { rawDatabase, RecordingDriver, rows } from './testing/testkit'

async function fresh() {
  const raw = await rawDatabase(true)
  const driver = sqlEngineDriver(raw)
  return { raw, driver }
}

// name, type, notnull, default, pk order
type Col = [string, string, number, string | null, number]
const EXPECTED: Record<string, Col[]> = {
  meta: [['key', 'TEXT', 0, null, 1], ['value', 'TEXT', 1, null, 0]],
  story: [
    ['id', 'INTEGER', 0, null, 1], ['title', 'TEXT', 1, null, 0], ['phase', 'TEXT', 1, null, 0],
    ['created_at', 'INTEGER', 1, null, 0], ['updated_at', 'INTEGER', 1, null, 0], ['encryption', 'TEXT', 0, null, 0],
    ['book_meta', 'TEXT', 0, null, 0], ['paragraph_style', 'TEXT', 0, null, 0], ['page_size', 'TEXT', 0, null, 0],
    ['chapter_numbering', 'TEXT', 0, null, 0], ['target_wordcount', 'INTEGER', 0, null, 0],
  ],
  chapters: [
    ['id', 'TEXT', 0, null, 1], ['kind', 'TEXT', 1, null, 0], ['title', 'TEXT', 1, null, 0], ['position', 'INTEGER', 1, null, 0],
    ['active_manifest_id', 'TEXT', 1, null, 0], ['plan', 'TEXT', 0, null, 0], ['deleted_at', 'INTEGER', 0, null, 0],
  ],
  manifests: [
    ['id', 'TEXT', 0, null, 1], ['chapter_id', 'TEXT', 1, null, 0], ['name', 'TEXT', 1, null, 0],
    ['is_active', 'INTEGER', 1, '0', 0], ['save_counter', 'INTEGER', 1, '0', 0], ['created_at', 'INTEGER', 1, null, 0],
  ],
  manifest_blocks: [
    ['manifest_id', 'TEXT', 1, null, 1], ['position', 'INTEGER', 1, null, 2], ['block_id', 'TEXT', 1, null, 0], ['rev_no', 'INTEGER', 1, null, 0],
  ],
  blocks: [['id', 'TEXT', 0, null, 1], ['created_at', 'INTEGER', 1, null, 0]],
  revisions: [
    ['block_id', 'TEXT', 1, null, 1], ['rev_no', 'INTEGER', 1, null, 2], ['content', 'TEXT', 1, null, 0],
    ['created_in_phase', 'TEXT', 1, null, 0], ['created_at', 'INTEGER', 1, null, 0], ['last_edited_at', 'INTEGER', 1, null, 0],
    ['settled_at', 'INTEGER', 0, null, 0], ['word_count', 'INTEGER', 1, '0', 0],
  ],
  passes: [
    ['id', 'TEXT', 0, null, 1], ['block_id', 'TEXT', 1, null, 0], ['rev_no', 'INTEGER', 1, null, 0], ['pass_type', 'TEXT', 1, null, 0],
    ['agent', 'TEXT', 1, null, 0], ['notes', 'TEXT', 0, null, 0], ['created_at', 'INTEGER', 1, null, 0],
  ],
  cuts: [
    ['id', 'TEXT', 0, null, 1], ['source_chapter_id', 'TEXT', 0, null, 0], ['source_title', 'TEXT', 1, null, 0],
    ['source_manifest_name', 'TEXT', 1, null, 0], ['position', 'INTEGER', 1, null, 0], ['prev_block_id', 'TEXT', 0, null, 0],
    ['next_block_id', 'TEXT', 0, null, 0], ['note', 'TEXT', 0, null, 0], ['cut_at', 'INTEGER', 1, null, 0],
  ],
  cut_blocks: [
    ['cut_id', 'TEXT', 1, null, 1], ['position', 'INTEGER', 1, null, 2], ['block_id', 'TEXT', 1, null, 0], ['rev_no', 'INTEGER', 1, null, 0],
  ],
  comments: [
    ['id', 'TEXT', 0, null, 1], ['chapter_id', 'TEXT', 1, null, 0], ['block_id', 'TEXT', 0, null, 0], ['author', 'TEXT', 1, null, 0],
    ['body', 'TEXT', 1, null, 0], ['quote', 'TEXT', 0, null, 0], ['resolved', 'INTEGER', 1, '0', 0], ['replies', 'TEXT', 0, null, 0],
    ['created_at', 'INTEGER', 1, null, 0],
  ],
}
const REFERENCES: Record<string, [string, string, string][]> = {
  manifests: [['chapter_id', 'chapters', 'id']],
  manifest_blocks: [['manifest_id', 'manifests', 'id']],
  revisions: [['block_id', 'blocks', 'id']],
  cut_blocks: [['cut_id', 'cuts', 'id']],
}

describe('a new story file', () => {
  it('holds exactly the eleven tables with their columns, references and marks', async () => {
    const { raw, driver } = await fresh()
    await StoryDatabase.create(driver, { title: 'Tale', now: 1234 })
    const objects = rows(raw, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%' ORDER BY rowid")
    expect(objects).toEqual(Object.keys(EXPECTED).map((name) => ({ type: 'table', name })))
    // the only indexes are SQLite's own for primary keys
    const autos = rows(raw, "SELECT tbl_name FROM sqlite_master WHERE type = 'index'").map((r) => r.tbl_name)
    expect(autos.every((t) => t !== 'story')).toBe(true)
    expect(rows(raw, "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")).toEqual([{ n: 0 }])
    for (const [table, cols] of Object.entries(EXPECTED)) {
      const info = rows(raw, `PRAGMA table_info(${table})`).map((c) => [c.name, c.type, c.notnull, c.dflt_value, c.pk])
      expect(info, table).toEqual(cols)
      const refs = rows(raw, `PRAGMA foreign_key_list(${table})`).map((f) => [f.from, f.table, f.to])
      expect(refs, table).toEqual(REFERENCES[table] ?? [])
    }
    expect(rows(raw, 'SELECT sql FROM sqlite_master WHERE name = ?', ['story'])[0].sql).toMatch(/CHECK \(id = 1\)/)
    expect(rows(raw, 'SELECT key, value FROM meta ORDER BY rowid')).toEqual([
      { key: 'format', value: 'quorvel-sqlite' }, { key: 'format_version', value: '1' },
    ])
    expect(rows(raw, 'SELECT * FROM story')).toEqual([{
      id: 1, title: 'Tale', phase: 'drafting', created_at: 1234, updated_at: 1234, encryption: null, book_meta: null,
      paragraph_style: null, page_size: null, chapter_numbering: null, target_wordcount: null,
    }])
    expect(rows(raw, 'SELECT COUNT(*) AS n FROM chapters')).toEqual([{ n: 0 }])
    expect(await isEmptyDatabase(driver)).toBe(false)
  })

  it('creates one statement per table inside one transaction', async () => {
    const raw = await rawDatabase(false)
    const rec = new RecordingDriver(sqlEngineDriver(raw), raw)
    await StoryDatabase.create(rec, { title: 'Tale', now: 1 })
    const sqls = rec.log.map((s) => s.sql)
    expect(sqls[0]).toBe('BEGIN')
    expect(sqls.slice(1, 12)).toEqual([...STORY_SCHEMA])
    expect(sqls.slice(12, 14).every((s) => s.startsWith('INSERT INTO meta'))).toBe(true)
    expect(sqls[14]).toBe('COMMIT')
    expect(sqls[15]).toMatch(/^INSERT INTO story/)
    expect(sqls).toHaveLength(16)
  })

  it('a failed schema leaves an empty file; create on a file with tables fails with SQLite\'s message', async () => {
    const raw = await rawDatabase(false)
    const rec = new RecordingDriver(sqlEngineDriver(raw), raw)
    rec.failWhen = (sql) => (sql.startsWith('CREATE TABLE cuts') ? new Error('disk I/O error') : null)
    await expect(StoryDatabase.create(rec, { title: 'Tale', now: 1 })).rejects.toThrow('disk I/O error')
    expect(await isEmptyDatabase(rec)).toBe(true)
    rec.failWhen = null
    await StoryDatabase.create(rec, { title: 'Tale', now: 1 })
    await expect(StoryDatabase.create(rec, { title: 'Tale', now: 1 })).rejects.toThrow(/table meta already exists/)
  })

  it('a missing story row reads as "Story not found"', async () => {
    const { raw, driver } = await fresh()
    const engine = await StoryDatabase.create(driver, { title: 'Tale', now: 1 })
    raw.exec('DELETE FROM story')
    await expect(engine.getStory()).rejects.toThrow(new Error('Story not found'))
  })
})

describe('opening a story file', () => {
  it.each<[string, (raw: any) => void, string]>([
    ['no meta table', (raw) => raw.exec('CREATE TABLE other (x)'), 'Not a .vorl file (no meta table)'],
    ['empty database', () => {}, 'Not a .vorl file (no meta table)'],
    ['foreign format', (raw) => raw.exec("UPDATE meta SET value = 'sqlite-notes' WHERE key = 'format'"), 'Not a .vorl file'],
    ['no format mark', (raw) => raw.exec("DELETE FROM meta WHERE key = 'format'"), 'Not a .vorl file'],
    ['newer version', (raw) => raw.exec("UPDATE meta SET value = '2' WHERE key = 'format_version'"),
      'This .vorl file is version 2, newer than this app supports (1)'],
    ['newer version as written', (raw) => raw.exec("UPDATE meta SET value = '1.5' WHERE key = 'format_version'"),
      'This .vorl file is version 1.5, newer than this app supports (1)'],
  ])('refuses: %s', async (name, spoil, message) => {
    const { raw, driver } = await fresh()
    if (name !== 'no meta table' && name !== 'empty database') await StoryDatabase.create(driver, { title: 'T', now: 1 })
    spoil(raw)
    const before = raw.export()
    await expect(StoryDatabase.open(driver)).rejects.toThrow(new Error(message))
    expect(raw.export()).toEqual(before)
  })

  it.each(['database is locked', 'disk I/O error', 'database disk image is malformed', 'file is not a database'])(
    'a first read failing with "%s" passes that failure on, not "not a story file"',
    async (message) => {
      const { driver } = await fresh()
      await StoryDatabase.create(driver, { title: 'T', now: 1 })
      const failing = { ...driver, all: async () => Promise.reject(new Error(message)) }
      await expect(StoryDatabase.open(failing)).rejects.toThrow(new Error(message))
    },
  )

  it.each([
    ['version 1', "UPDATE meta SET value = '1' WHERE key = 'format_version'"],
    ['no version row', "DELETE FROM meta WHERE key = 'format_version'"],
    ['version not a number', "UPDATE meta SET value = 'one' WHERE key = 'format_version'"],
  ])('opens: %s', async (_n, sql) => {
    const { raw, driver } = await fresh()
    await StoryDatabase.create(driver, { title: 'T', now: 1 })
    raw.exec(sql)
    const engine = await StoryDatabase.open(driver, { sessionWindowMs: 60_000 })
    expect(engine.sessionWindowMs).toBe(60_000)
    expect((await engine.getStory()).title).toBe('T')
  })

  it('migrates a file without deleted_at once, keeping its chapters live', async () => {
    const { raw, driver } = await fresh()
    for (const sql of STORY_SCHEMA) raw.exec(sql.replace(',\n  deleted_at INTEGER', ''))
    raw.exec("INSERT INTO meta VALUES ('format', 'quorvel-sqlite'), ('format_version', '1')")
    raw.exec("INSERT INTO story (id, title, phase, created_at, updated_at) VALUES (1, 'Old', 'in-progress', 5, 5)")
    raw.exec("INSERT INTO chapters VALUES ('c1', 'chapter', 'One', 0, 'm1', NULL)")
    raw.exec("INSERT INTO manifests VALUES ('m1', 'c1', 'main', 1, 0, 5)")
    expect(rows(raw, 'PRAGMA table_info(chapters)').map((c) => c.name)).not.toContain('deleted_at')
    const engine = await StoryDatabase.open(driver)
    const schemaAfterFirst = rows(raw, 'SELECT sql FROM sqlite_master')
    await StoryDatabase.open(driver)
    expect(rows(raw, 'SELECT sql FROM sqlite_master')).toEqual(schemaAfterFirst)
    expect(rows(raw, 'PRAGMA table_info(chapters)').filter((c) => c.name === 'deleted_at')).toHaveLength(1)
    expect((await engine.listChapters()).map((c) => c.id)).toEqual(['c1'])
    expect(await engine.listDeletedChapters()).toEqual([])
    expect((await engine.getStory()).phase).toBe('drafting')
    expect(rows(raw, "SELECT value FROM meta WHERE key = 'format_version'")).toEqual([{ value: '1' }])
  })

  it('isEmptyDatabase answers true only for a database without objects, false on failure', async () => {
    const { driver } = await fresh()
    expect(await isEmptyDatabase(driver)).toBe(true)
    const broken = { ...driver, all: async () => { throw new Error('locked') } }
    expect(await isEmptyDatabase(broken)).toBe(false)
    expect(await isEmptyDatabase({ ...driver, all: async () => [] })).toBe(true)
  })
})

describe('plan and agent texts', () => {
  it('builds and reads plan text', () => {
    expect(buildPlanText({ color: 'moss' })).toBe('{"color":"moss"}')
    expect(buildPlanText({})).toBeNull()
    expect(buildPlanText({ synopsis: 'S', meta: { PoV: 'Ann' }, color: null })).toBe('{"synopsis":"S","meta":{"PoV":"Ann"},"color":null}')
    expect(readPlanFields('{not json')).toEqual({})
    expect(readPlanFields(null)).toEqual({})
    expect(readPlanFields('[1]')).toEqual({})
    expect(readPlanFields('{"notes":"N","other":1}')).toEqual({ notes: 'N' })
  })

  it('writes agents and knows which phases keep history', () => {
    expect(agentText(AUTHOR_AGENT)).toBe('author')
    expect(agentText({ kind: 'tool', name: 'spell' })).toBe('tool:spell')
    expect(agentText({ kind: 'llm', model: 'm1' })).toBe('llm:m1')
    expect(agentText({ kind: 'reviewer', uid: 'u9' })).toBe('reviewer:u9')
    expect(['drafting', 'proofreading', 'editing', 'reviewing', 'finished', 'shelved'].map(keepsHistory))
      .toEqual([false, true, true, true, true, true])
  })
})
