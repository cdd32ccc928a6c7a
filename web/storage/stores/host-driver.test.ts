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

/** The statements the host must run, in order, when the calls run one after another. */
function expectedRun(ops: Op[]): string[] {
  const out: string[] = []
  ops.forEach((o, i) => {
    if (o.kind === 'run') return void out.push(o.fails ? `BAD ${i}` : `S ${i}`)
    // A body that fails before its end has sent nothing: its writes were still held.
    if (o.bodyFailsAfter !== null) return
    out.push('BEGIN')
    for (let k = 0; k < o.statements; k++) out.push(`T ${i}.${k}`)
    out.push('COMMIT')
    if (o.commitFails) out.push('ROLLBACK')
  })
  return out
}

/** Host commands: one per single statement, one batch per ended transaction, one more for its ROLLBACK. */
function expectedCommands(ops: Op[]): number {
  return ops.reduce((n, o) => n + (o.kind === 'run' ? 1 : o.bodyFailsAfter !== null ? 0 : o.commitFails ? 2 : 1), 0)
}

afterEach(() => vi.unstubAllGlobals())

describe('host driver queue', () => {
  it('calls made without awaiting run in the host as if made one by one, whatever fails', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(op, { maxLength: 8 }), async (ops) => {
        let commitToFail = -1
        const ran: string[] = []
        const host = createFakeHost({
          sql: (_cmd, _path, sql) => {
            ran.push(sql)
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
        expect(ran).toEqual(expectedRun(ops))
        expect(host.calls).toHaveLength(expectedCommands(ops))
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
