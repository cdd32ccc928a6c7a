import fc from 'fast-check'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { createHostDriver } from './host-driver'
import { createFakeHost } from '../testing/fake-host'
import { sqlJsAnswer } from '../testing/sql-host'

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

describe('a transaction that fails where SQLite may end it by itself', () => {
  const DEADLINE = 'interrupted: the statement ran longer than 30 s, the limit for one statement on a story file'
  // How the host answers: real SQLite (sql.js). A full disk is real (a page budget); a
  // deadline, an I/O error or no memory during a write are answered as SQLite leaves
  // them: the transaction rolled back, the statement's own text. BUSY at COMMIT keeps it.
  const writeCauses = [
    { cause: 'the deadline stops a write', text: DEADLINE },
    { cause: 'the disk is full', text: 'database or disk is full' },
    { cause: 'an I/O error', text: 'disk I/O error' },
    { cause: 'no memory', text: 'out of memory' },
  ]
  const bodies = ['the body passes the failure on', 'the body catches the failed read and writes on'] as const
  const cases = [
    ...writeCauses.flatMap((c) => (['before the read', 'after the read'] as const).map((at) => ({ ...c, at }))),
    { cause: 'the file is busy', text: 'database is locked', at: 'at COMMIT' as const },
  ].flatMap((c) => bodies.map((body) => ({ ...c, body })))

  it.each(cases)("$cause, $at, $body: the first failure's text, no rollback error, the file unchanged", async ({ cause, text, at, body }) => {
    const { answer, databases } = await sqlJsAnswer()
    const ran: string[] = []
    const host = createFakeHost({
      sql: (cmd, p, sql, params) => {
        ran.push(sql)
        if (sql === 'FAILING' && cause === 'the disk is full') return answer(cmd, p, 'INSERT INTO t VALUES (?)', ['x'.repeat(200_000)])
        if (sql === 'FAILING') {
          databases.get(p)!.exec('ROLLBACK')
          throw new Error(text)
        }
        if (sql === 'COMMIT' && at === 'at COMMIT') throw new Error(text)
        return answer(cmd, p, sql, params)
      },
    })
    host.openPaths.add('/p')
    vi.stubGlobal('window', { __QV_HOST__: host.bridge })
    const d = createHostDriver('/p')
    await d.run('CREATE TABLE t(v)')
    await d.run("INSERT INTO t VALUES ('kept')")
    const [{ pages }] = await d.all('SELECT page_count AS pages FROM pragma_page_count()')
    await d.all(`PRAGMA max_page_count = ${pages}`)
    const dump = () => databases.get('/p')!.exec('SELECT v FROM t')[0]?.values
    const before = dump()
    ran.length = 0

    const write = "INSERT INTO t VALUES ('written')"
    const outcome = d.transaction(async () => {
      await d.run("UPDATE t SET v = 'lost'")
      await d.run(at === 'before the read' ? 'FAILING' : write)
      try {
        await d.all('SELECT count(*) AS n FROM t')
      } catch (e) {
        if (body === 'the body passes the failure on') throw e
        await d.run("INSERT INTO t VALUES ('after the catch')").catch(() => undefined)
        await d.all('SELECT 1 AS one').catch(() => undefined)
      }
      await d.run(at === 'after the read' ? 'FAILING' : write)
      return 'done'
    })
    expect((await outcome.then(() => null, (e: Error) => e))?.message).toBe(text)
    expect(dump()).toEqual(before)
    // Nothing ran after the failure but the read already in flight behind it, and ROLLBACK.
    const failedAt = ran.findIndex((s) => s === 'FAILING' || (s === 'COMMIT' && at === 'at COMMIT'))
    expect(ran.slice(failedAt + 1).filter((s) => s !== 'SELECT count(*) AS n FROM t')).toEqual(['ROLLBACK'])
    // The file takes the next save.
    await d.all('PRAGMA max_page_count = 1000')
    const fine = createFakeHost({ sql: answer })
    fine.openPaths.add('/p')
    vi.stubGlobal('window', { __QV_HOST__: fine.bridge })
    await d.transaction(async () => d.run("INSERT INTO t VALUES ('next')"))
    expect(dump()).toEqual([...before!, ['next']])
  })
})

describe('host driver trace', () => {
  it('with the trace key, each queued task measures its wait for the ones before it', async () => {
    vi.resetModules()
    vi.stubGlobal('localStorage', { getItem: (k: string) => (k === 'qv-trace-host' ? '1' : null) })
    let release: () => void = () => undefined
    const first = new Promise<void>((r) => (release = r))
    vi.stubGlobal('window', { __QV_HOST__: { invoke: async (_cmd: string, args: { sql: string }) => (args.sql === 'SLOW' ? first.then(() => []) : []) } })
    performance.clearMeasures()
    const { createHostDriver: fresh } = await import('./host-driver')
    const driver = fresh('p')
    const slow = driver.all('SLOW')
    const next = driver.all('SELECT 2')
    await new Promise((r) => setTimeout(r, 5))
    const released = performance.now()
    release()
    await Promise.all([slow, next])
    const waits = performance.getEntriesByType('measure').filter((e) => e.name === 'qv-host-wait')
    expect(waits).toHaveLength(2)
    // The first started at once; the second only once the slow first one had answered.
    expect(waits[0].startTime + waits[0].duration).toBeLessThan(released)
    expect(waits[1].startTime + waits[1].duration).toBeGreaterThanOrEqual(released)
    vi.unstubAllGlobals()
  })
})
