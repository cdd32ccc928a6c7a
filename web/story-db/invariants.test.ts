// Random sequences of edits, deletions, undos, moves, passes, forks and phase changes on one
// chapter keep the engine's invariants.
import fc from 'fast-check'
import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD } from './index'
import { FK_MODES, integrityOk, rows, storyWithChapter, type Para } from './testing/testkit'

type Op =
  | { t: 'edit'; i: number; text: string }
  | { t: 'insert'; i: number; text: string }
  | { t: 'delete'; i: number; n: number }
  | { t: 'undo'; i: number }
  | { t: 'move'; i: number; j: number }
  | { t: 'pass'; i: number }
  | { t: 'unpass'; i: number }
  | { t: 'phase'; phase: string }
  | { t: 'wait'; ms: number }
  | { t: 'stale' }
  | { t: 'fork' }

const word = fc.stringMatching(/^[a-z]{1,6}( [a-z]{1,6}){0,2}$/)
const index = fc.nat(40)
const op: fc.Arbitrary<Op> = fc.oneof(
  { arbitrary: fc.record({ t: fc.constant('edit' as const), i: index, text: word }), weight: 4 },
  { arbitrary: fc.record({ t: fc.constant('insert' as const), i: index, text: word }), weight: 3 },
  { arbitrary: fc.record({ t: fc.constant('delete' as const), i: index, n: fc.integer({ min: 1, max: 3 }) }), weight: 2 },
  { arbitrary: fc.record({ t: fc.constant('undo' as const), i: index }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('move' as const), i: index, j: index }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('pass' as const), i: index }), weight: 2 },
  { arbitrary: fc.record({ t: fc.constant('unpass' as const), i: index }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('phase' as const), phase: fc.constantFrom('drafting', 'proofreading', 'editing') }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('wait' as const), ms: fc.constantFrom(1, 60_000, 5_400_000, 5_400_001, 9_000_000) }), weight: 2 },
  { arbitrary: fc.record({ t: fc.constant('stale' as const) }), weight: 1 },
  { arbitrary: fc.record({ t: fc.constant('fork' as const) }), weight: 1 },
)

describe.each(FK_MODES)('engine invariants ($name)', ({ fk }) => {
  it('hold for random sequences of operations', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { minLength: 1, maxLength: 25 }), async (ops) => {
        const { raw, engine, chapterId, writer } = await storyWithChapter(fk)
        let now = 10_000
        let nextId = 0
        const deleted: Para[] = []
        let lastCounter = writer.counter
        const at = (doc: Para[], i: number) => doc[i % doc.length]
        for (const o of ops) {
          const doc = writer.saved.map((p) => ({ ...p }))
          now += 1
          switch (o.t) {
            case 'edit':
              if (doc.length) at(doc, o.i).text = o.text
              await writer.save(doc, now)
              break
            case 'insert':
              doc.splice(o.i % (doc.length + 1), 0, { id: `n${++nextId}`, text: o.text })
              await writer.save(doc, now)
              break
            case 'delete': {
              if (!doc.length) break
              const start = o.i % doc.length
              deleted.push(...doc.splice(start, o.n))
              await writer.save(doc, now)
              break
            }
            case 'undo': {
              const back = deleted.pop()
              if (!back || doc.some((p) => p.id === back.id)) break
              doc.splice(o.i % (doc.length + 1), 0, back)
              await writer.save(doc, now, { resend: [back.id] })
              break
            }
            case 'move': {
              if (doc.length < 2) break
              const [p] = doc.splice(o.i % doc.length, 1)
              doc.splice(o.j % (doc.length + 1), 0, p)
              await writer.save(doc, now)
              break
            }
            case 'pass':
            case 'unpass': {
              if (!doc.length) break
              const id = at(doc, o.i).id
              const r = o.t === 'pass'
                ? await engine.recordPass(chapterId, id, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
                : await engine.removePass(chapterId, id, { passType: PASS_PROOFREAD, now })
              writer.counter = r.counter
              break
            }
            case 'phase':
              await engine.updateStory({ phase: o.phase }, now)
              break
            case 'wait':
              now += o.ms
              break
            case 'fork':
              await engine.forkManifest(chapterId, `copy ${now}`, now)
              break
            case 'stale': {
              const before = JSON.stringify(rows(raw, 'SELECT * FROM revisions ORDER BY 1, 2'))
              const r = await engine.applyEdit(chapterId, {
                order: [], changed: [], baseManifestId: writer.manifestId, baseCounter: writer.counter - 1, now,
              })
              expect(r).toEqual({ ok: false, conflict: { counter: writer.counter } })
              expect(JSON.stringify(rows(raw, 'SELECT * FROM revisions ORDER BY 1, 2'))).toBe(before)
              break
            }
          }
          // 1. the active manifest reads back exactly the last saved document
          const back = await engine.getChapterDoc(chapterId)
          expect(back.blocks.map((b) => ({ id: b.block_id, text: (b.content as { data: string }).data }))).toEqual(writer.saved)
          expect(back.counter).toBe(writer.counter)
          // 2. every manifest entry and cut block names an existing revision
          expect(rows(raw, `SELECT COUNT(*) AS n FROM manifest_blocks e LEFT JOIN revisions r
                              ON r.block_id = e.block_id AND r.rev_no = e.rev_no WHERE r.block_id IS NULL`)).toEqual([{ n: 0 }])
          expect(rows(raw, `SELECT COUNT(*) AS n FROM cut_blocks e LEFT JOIN revisions r
                              ON r.block_id = e.block_id AND r.rev_no = e.rev_no WHERE r.block_id IS NULL`)).toEqual([{ n: 0 }])
          // 3. counters only grow
          expect(back.counter).toBeGreaterThanOrEqual(lastCounter)
          lastCounter = back.counter
        }
        expect(integrityOk(raw)).toBe(true)
      }),
      { numRuns: 60 },
    )
  })
})
