import fc from 'fast-check'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createHostDriver } from './host-driver'
import { createFakeHost } from '../testing/fake-host'

type Op = { kind: 'run'; fails: boolean } | { kind: 'tx'; statements: number; bodyFailsAfter: number | null; commitFails: boolean }

const op: fc.Arbitrary<Op> = fc.oneof(
  fc.record({ kind: fc.constant('run' as const), fails: fc.boolean() }),
  fc.record({
    kind: fc.constant('tx' as const),
    statements: fc.integer({ min: 0, max: 3 }),
    bodyFailsAfter: fc.option(fc.integer({ min: 0, max: 3 })),
    commitFails: fc.boolean(),
  }),
)

/** What the host must receive when the calls run one after another. */
function expectedLog(ops: Op[]): string[] {
  const out: string[] = []
  ops.forEach((o, i) => {
    if (o.kind === 'run') return void out.push(o.fails ? `BAD ${i}` : `S ${i}`)
    out.push('BEGIN')
    const upTo = o.bodyFailsAfter === null ? o.statements : Math.min(o.bodyFailsAfter, o.statements)
    for (let k = 0; k < upTo; k++) out.push(`T ${i}.${k}`)
    if (o.bodyFailsAfter === null) out.push('COMMIT')
    if (o.bodyFailsAfter !== null || o.commitFails) out.push('ROLLBACK')
  })
  return out
}

afterEach(() => vi.unstubAllGlobals())

describe('host driver queue', () => {
  it('calls made without awaiting reach the host as if made one by one, whatever fails', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { maxLength: 8 }), async (ops) => {
        let commitToFail = -1
        const host = createFakeHost({
          sql: (_cmd, _path, sql) => {
            if (sql.startsWith('BAD')) throw new Error(sql)
            if (sql === 'COMMIT' && commitToFail >= 0) throw new Error(`commit ${commitToFail}`)
            return undefined
          },
        })
        host.openPaths.add('/p')
        vi.stubGlobal('window', { __QV_HOST__: host.bridge })
        const d = createHostDriver('/p')
        const outcomes = ops.map((o, i) => {
          if (o.kind === 'run') return d.run(o.fails ? `BAD ${i}` : `S ${i}`)
          return d.transaction(async () => {
            for (let k = 0; k < o.statements; k++) {
              if (o.bodyFailsAfter === k) throw new Error(`body ${i}`)
              await d.run(`T ${i}.${k}`)
            }
            if (o.bodyFailsAfter !== null && o.bodyFailsAfter >= o.statements) throw new Error(`body ${i}`)
            commitToFail = o.commitFails ? i : -1
            return i
          })
        })
        const settled = await Promise.allSettled(outcomes)
        expect(host.calls.map((c) => String(c.args.sql))).toEqual(expectedLog(ops))
        settled.forEach((r, i) => {
          const o = ops[i]
          const fails = o.kind === 'run' ? o.fails : o.bodyFailsAfter !== null || o.commitFails
          expect(r.status).toBe(fails ? 'rejected' : 'fulfilled')
          if (r.status === 'rejected' && o.kind === 'tx') {
            expect((r.reason as Error).message).toBe(o.bodyFailsAfter !== null ? `body ${i}` : `commit ${i}`)
          }
        })
      }),
      { numRuns: 150 },
    )
  })
})
