// The SqlDriver over one story file on the desktop host, on the file's exact path.
//
// Invariants:
// 1. Outside a transaction, `run`, `all` and `vacuum` are tasks of the driver's
//    queue: they reach the host one at a time, in call order, and a failed task
//    never blocks the next.
// 2. A transaction is one queue task. Its statements are held, "BEGIN" first, and
//    sent in call order as one batch when the body reads (the reads it makes in one
//    turn go together, each answering its rows) or ends ("COMMIT" last in the batch).
//    So a write-only transaction is one host command, and a save's writes and the
//    reads behind them cross to the host and back once.
// 3. A failed statement fails the transaction at its next read or at its end: the
//    reads of its batch and every later one reject with its text, and no statement
//    after the failing one runs.
// 4. A failed transaction sends "ROLLBACK" when anything was sent, and fails with
//    its first failure (of "BEGIN", a write, the body or "COMMIT"), never with the
//    rollback's: SQLite itself ends a transaction on some failures (an interrupt, a
//    full disk, an I/O error, no memory), and then "ROLLBACK" has nothing to end.
// 5. Once a statement sent in a transaction failed, nothing more of it is sent but
//    "ROLLBACK": a later call in the body rejects with the first failure, and the
//    transaction fails with it even when the body caught it. (SQLite may have ended
//    the transaction, so later writes would otherwise be committed one by one.)
import type { RowRecord, SqlDriver, SqlValue } from '../../story-db/index'
import { hostTrace, hostTraceStart, hostTracing, vorlDb } from '../host'
import { createSerialQueue } from '../serial-queue'

interface Held {
  sql: string
  params: SqlValue[]
  /** Set for a read: how its rows are handed back. */
  read?: { resolve(rows: RowRecord[]): void; reject(reason: unknown): void }
}

interface Transaction {
  held: Held[]
  sent: boolean
  /** The first failure of a statement sent in it. */
  failed: { reason: unknown } | null
  /** A send of the held reads is due at the end of this turn. */
  due: boolean
}

export function createHostDriver(path: string): SqlDriver {
  const serial = createSerialQueue()
  // Traced: how long a task waited for the ones before it.
  const enqueue = !hostTracing
    ? serial
    : <T>(task: () => Promise<T>): Promise<T> => {
        const asked = hostTraceStart()
        return serial(() => {
          hostTrace('qv-host-wait', asked)
          return task()
        })
      }
  let open: Transaction | null = null

  const execute = async (sql: string, params: SqlValue[] = []) => {
    await vorlDb.execute(path, sql, params)
  }
  const fail = (tx: Transaction, reason: unknown): never => {
    tx.failed ??= { reason }
    throw tx.failed.reason
  }
  /** Sends the held statements (if any) as one batch; settles once the reads in it have. */
  const flush = async (tx: Transaction): Promise<void> => {
    const statements = tx.held
    tx.held = []
    const reads = statements.filter((s) => s.read)
    try {
      if (tx.failed) throw tx.failed.reason
      if (statements.length === 0) return
      tx.sent = true
      if (reads.length === 0) {
        await vorlDb.batch(path, statements.map(({ sql, params }) => ({ sql, params })))
        return
      }
      const answers = await vorlDb
        .batch(path, statements.map(({ sql, params, read }) => (read ? { sql, params, rows: true } : { sql, params })))
        .catch((reason: unknown) => fail(tx, reason))
      statements.forEach((s, i) => s.read?.resolve(answers[i] as RowRecord[]))
    } catch (reason) {
      const first = tx.failed ? tx.failed.reason : reason
      for (const s of reads) s.read!.reject(first)
      throw first
    }
  }
  const readInTransaction = (tx: Transaction, sql: string, params: SqlValue[]): Promise<RowRecord[]> => {
    if (tx.failed) return Promise.reject(tx.failed.reason)
    const rows = new Promise<RowRecord[]>((resolve, reject) => tx.held.push({ sql, params, read: { resolve, reject } }))
    if (!tx.due) {
      tx.due = true
      // Every read the body makes before it next waits goes in the same batch.
      queueMicrotask(() => {
        tx.due = false
        flush(tx).catch(() => undefined) // each read rejects with the failure itself
      })
    }
    return rows
  }

  return {
    run: (sql, params = []) => {
      if (open) {
        if (open.failed) return Promise.reject(open.failed.reason)
        open.held.push({ sql, params })
        return Promise.resolve()
      }
      return enqueue(() => execute(sql, params))
    },
    all: (sql, params = []) => (open ? readInTransaction(open, sql, params) : enqueue(() => vorlDb.query(path, sql, params))),
    vacuum: () => (open ? execute('VACUUM') : enqueue(() => execute('VACUUM'))),
    transaction: <T>(body: () => Promise<T>) =>
      enqueue(async () => {
        const tx: Transaction = { held: [{ sql: 'BEGIN', params: [] }], sent: false, failed: null, due: false }
        open = tx
        try {
          let result: T
          try {
            result = await body()
            if (tx.failed) throw tx.failed.reason
            tx.held.push({ sql: 'COMMIT', params: [] })
            await flush(tx).catch((reason: unknown) => fail(tx, reason))
          } catch (failure) {
            if (tx.sent) {
              try {
                await execute('ROLLBACK')
              } catch {
                // The first failure says what went wrong; SQLite may have ended the transaction itself.
              }
            }
            throw tx.failed ? tx.failed.reason : failure
          }
          return result
        } finally {
          open = null
        }
      }),
  }
}
