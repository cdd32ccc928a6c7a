// Saves write only the manifest positions that changed. The oracle below rewrites the
// whole manifest on every save; on random edit sequences across two chapters both
// must leave the same rows in every table, with the same row ids outside
// manifest_blocks, and answer the same. A save of many new blocks puts their rows in
// with a few statements; it must leave the file one statement a row leaves.
import fc from 'fast-check'
import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD, sqlEngineDriver, StoryDatabase, type SqlEngineDatabase } from './index'
import type { ManifestEntry } from './engine-base'
import type { BlockChange, PositionedEntry } from './engine-edits'
import { ChapterWriter, idSource, integrityOk, paras, rawDatabase, RecordingDriver, type Para } from './testing/testkit'

class WholeManifestDatabase extends StoryDatabase {
  protected override async writeManifest(manifestId: string, _before: PositionedEntry[], wanted: ManifestEntry[]): Promise<void> {
    await this.run('DELETE FROM manifest_blocks WHERE manifest_id = ?', [manifestId])
    for (let i = 0; i < wanted.length; i++) {
      await this.run('INSERT INTO manifest_blocks (manifest_id, position, block_id, rev_no) VALUES (?, ?, ?, ?)', [
        manifestId, i, wanted[i].block_id, wanted[i].rev_no,
      ])
    }
  }
}

/** Also each new block and its revision put in by statements of their own, in the order of the changes. */
class OneRowDatabase extends WholeManifestDatabase {
  protected override async insertNewBlocks(changes: BlockChange[], phase: string, now: number): Promise<void> {
    for (const c of changes) await this.insertBlock(c, phase, now, null)
  }
}

type Op =
  | { kind: 'edit'; chapter: number; at: number; text: string }
  | { kind: 'add'; chapter: number; at: number }
  | { kind: 'remove'; chapter: number; at: number; count: number }
  | { kind: 'move'; chapter: number; from: number; to: number }
  | { kind: 'carry'; from: number; at: number }
  | { kind: 'pass'; chapter: number; at: number }
  | { kind: 'phase'; phase: 'drafting' | 'editing' }
  | { kind: 'wait'; ms: number }

const chapter = fc.nat(1)
const at = fc.nat(40)
const op: fc.Arbitrary<Op> = fc.oneof(
  { arbitrary: fc.record({ kind: fc.constant('edit' as const), chapter, at, text: fc.constantFrom('one', 'two words', 'three more words') }), weight: 4 },
  { arbitrary: fc.record({ kind: fc.constant('add' as const), chapter, at }), weight: 3 },
  { arbitrary: fc.record({ kind: fc.constant('remove' as const), chapter, at, count: fc.integer({ min: 1, max: 3 }) }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constant('move' as const), chapter, from: at, to: at }), weight: 2 },
  { arbitrary: fc.record({ kind: fc.constant('carry' as const), from: chapter, at }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant('pass' as const), chapter, at }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant('phase' as const), phase: fc.constantFrom('drafting' as const, 'editing' as const) }), weight: 1 },
  { arbitrary: fc.record({ kind: fc.constant('wait' as const), ms: fc.constantFrom(1_000, 6_000_000) }), weight: 2 },
)

interface Side {
  raw: SqlEngineDatabase
  engine: StoryDatabase
  writers: ChapterWriter[]
}

async function side(make: (db: ReturnType<typeof sqlEngineDriver>) => StoryDatabase): Promise<Side> {
  const raw = await rawDatabase(true)
  const driver = sqlEngineDriver(raw)
  await StoryDatabase.create(driver, { title: 'Tale', now: 1000 })
  const engine = make(driver)
  const writers: ChapterWriter[] = []
  for (const title of ['One', 'Two']) {
    const w = new ChapterWriter(engine, await engine.addChapter({ kind: 'chapter', title, now: 1500 }))
    await w.load()
    writers.push(w)
  }
  return { raw, engine, writers }
}

/** Every table's rows in a stable order, with row ids except in manifest_blocks (which no query reads). */
function wholeFile(raw: SqlEngineDatabase): unknown {
  const tables = raw.exec("SELECT name, sql FROM sqlite_master ORDER BY name")[0].values
  const out: Record<string, unknown> = { schema: tables }
  for (const [name, sql] of tables) {
    if (typeof sql !== 'string' || !sql.startsWith('CREATE TABLE')) continue
    const withRowid = name !== 'manifest_blocks' && !/WITHOUT ROWID/i.test(sql)
    const res = raw.exec(`SELECT ${withRowid ? 'rowid AS _r, ' : ''}* FROM "${name}" ORDER BY 1, 2, 3`)
    out[name as string] = res[0]?.values ?? []
  }
  return out
}

describe('manifest writes against the whole-manifest oracle', () => {
  it('leave the same story file after every operation of random edit sequences', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { minLength: 1, maxLength: 25 }), async (ops) => {
        const sides = [
          await side((d) => new StoryDatabase(d, { newId: idSource() })),
          await side((d) => new WholeManifestDatabase(d, { newId: idSource() })),
        ]
        const docs: Para[][] = [[], []]
        let now = 10_000
        let fresh = 0
        for (const o of ops) {
          now += 10
          const answers: unknown[] = []
          for (const s of sides) {
            const doc = (c: number) => docs[c]
            let target: number | null = null
            let next: Para[] | null = null
            if (o.kind === 'edit' && doc(o.chapter).length > 0) {
              target = o.chapter
              next = doc(o.chapter).map((p, i) => (i === o.at % doc(o.chapter).length ? { ...p, text: `${o.text} ${now}` } : p))
            } else if (o.kind === 'add') {
              target = o.chapter
              const d = [...doc(o.chapter)]
              d.splice(o.at % (d.length + 1), 0, { id: `n${fresh}`, text: `new ${fresh}` })
              next = d
            } else if (o.kind === 'remove' && doc(o.chapter).length > 0) {
              target = o.chapter
              const d = [...doc(o.chapter)]
              d.splice(o.at % d.length, o.count)
              next = d
            } else if (o.kind === 'move' && doc(o.chapter).length > 1) {
              target = o.chapter
              const d = [...doc(o.chapter)]
              const [p] = d.splice(o.from % d.length, 1)
              d.splice(o.to % (d.length + 1), 0, p)
              next = d
            } else if (o.kind === 'carry' && doc(o.from).length > 0) {
              // cut from one chapter (saved), then pasted into the other
              const from = doc(o.from)
              const p = from[o.at % from.length]
              answers.push(await s.writers[o.from].save(from.filter((q) => q !== p), now))
              target = 1 - o.from
              next = [p, ...doc(target)]
            } else if (o.kind === 'pass' && doc(o.chapter).length > 0) {
              const p = doc(o.chapter)[o.at % doc(o.chapter).length]
              answers.push(await s.engine.recordPass(s.writers[o.chapter].chapterId, p.id, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now }).then(() => 'ok', (e: Error) => e.message))
              s.writers[o.chapter].counter = (await s.engine.getChapterDoc(s.writers[o.chapter].chapterId)).counter
            } else if (o.kind === 'phase') {
              await s.engine.updateStory({ phase: o.phase }, now)
            } else if (o.kind === 'wait') {
              now += o.ms
            }
            if (target !== null && next !== null) answers.push(await s.writers[target].save(next, now))
            answers.push(target)
            ;(s as Side & { next?: [number | null, Para[] | null] }).next = [target, next]
          }
          const [a, b] = sides as (Side & { next: [number | null, Para[] | null] })[]
          const half = answers.length / 2
          expect(answers.slice(0, half)).toEqual(answers.slice(half))
          if (o.kind === 'carry' && a.next[0] !== null) docs[1 - a.next[0]] = docs[1 - a.next[0]].filter((q) => !a.next[1]!.includes(q))
          if (a.next[0] !== null && a.next[1] !== null) docs[a.next[0]] = a.next[1]
          if (o.kind === 'add') fresh++
          expect(wholeFile(a.raw)).toEqual(wholeFile(b.raw))
        }
        expect(integrityOk(sides[0].raw)).toBe(true)
        expect((await sides[0].engine.getChapterDoc(sides[0].writers[0].chapterId)).blocks.map((x) => x.block_id)).toEqual(docs[0].map((p) => p.id))
      }),
      { numRuns: 60 },
    )
  }, 120_000)
})

describe('a save of many new blocks against one statement a row', () => {
  it('leaves the same file, new blocks around a block back from a cut and a revised one, in a few statements', async () => {
    const ids = (from: number, n: number) => Array.from({ length: n }, (_, i) => `n${from + i}:new ${from + i}`)
    const steps: [Para[], number][] = [
      [paras('a', 'b', 'c', 'd'), 2_000],
      [paras('a', 'c', 'd'), 3_000], // b becomes a cut
      [paras('a', ...ids(0, 300), 'b', ...ids(300, 300), 'c:changed', 'd', ...ids(600, 5)), 4_000],
      [paras('a', ...ids(0, 300), 'b', 'c:changed', 'd', ...ids(600, 5), ...ids(1_000, 250)), 5_000],
    ]
    const sides = await Promise.all(
      [(d: RecordingDriver) => new StoryDatabase(d, { newId: idSource() }), (d: RecordingDriver) => new OneRowDatabase(d, { newId: idSource() })].map(async (make) => {
        const raw = await rawDatabase(true)
        const driver = new RecordingDriver(sqlEngineDriver(raw), raw)
        await StoryDatabase.create(driver, { title: 'Tale', now: 1000 })
        const engine = make(driver)
        const writer = new ChapterWriter(engine, await engine.addChapter({ kind: 'chapter', title: 'One', now: 1500 }))
        await writer.load()
        return { raw, driver, writer }
      }),
    )
    for (const [doc, now] of steps) {
      const statements: number[] = []
      for (const s of sides) {
        s.driver.take()
        expect(await s.writer.save(doc, now)).toMatchObject({ ok: true })
        statements.push(s.driver.take().length)
      }
      expect(wholeFile(sides[0].raw)).toEqual(wholeFile(sides[1].raw))
      if (doc.length > 600) expect(statements[0]).toBeLessThan(40)
    }
    expect(integrityOk(sides[0].raw)).toBe(true)
  })
})
