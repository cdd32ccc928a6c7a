// The SqlDriver over one story file on the desktop host, on the file's exact path.
//
// Invariants:
// 1. Outside a transaction, `run`, `all` and `vacuum` are tasks of the driver's
//    queue: they reach the host one at a time, in call order, and a failed task
//    never blocks the next.
// 2. A transaction is one queue task. Its writes are held and sent as one batch,
//    "BEGIN" first, when the body reads (the read goes right behind the batch, both
//    in flight; the host runs one file's commands in the order sent) or ends
//    ("COMMIT" last in the batch). So a write-only transaction is one host command.
// 3. A failed write fails the transaction at its next read or at its end: the read
//    rejects with the write's text, and no statement after the failing one runs.
// 4. A failed transaction sends "ROLLBACK" when anything was sent, and fails with
//    its first failure (of "BEGIN", a write, the body or "COMMIT"), never with the
//    rollback's: SQLite itself ends a transaction on some failures (an interrupt, a
//    full disk, an I/O error, no memory), and then "ROLLBACK" has nothing to end.
// 5. Once a statement sent in a transaction failed, nothing more of it is sent but
//    "ROLLBACK": a later call in the body rejects with the first failure, and the
//    transaction fails with it even when the body caught it. (SQLite may have ended
//    the transaction, so later writes would otherwise be committed one by one.)
import type { RowRecord, SqlDriver, SqlValue } from '../../story-db/index'
import { vorlDb } from '../host'
import { createSerialQueue } from '../serial-queue'

interface Transaction {
  held: { sql: string; params: SqlValue[] }[]
  sent: boolean
  /** The first failure of a statement sent in it. */
  failed: { reason: unknown } | null
}

export function createHostDriver(path: string): SqlDriver {
  const enqueue = createSerialQueue()
  let open: Transaction | null = null

  const execute = async (sql: string, params: SqlValue[] = []) => {
    await vorlDb.execute(path, sql, params)
  }
  /** Sends the held writes (if any) as one batch; the promise settles with its outcome. */
  const flush = (tx: Transaction): Promise<unknown> => {
    if (tx.held.length === 0) return Promise.resolve()
    const statements = tx.held
    tx.held = []
    tx.sent = true
    return vorlDb.batch(path, statements)
  }
  const fail = (tx: Transaction, reason: unknown): never => {
    tx.failed ??= { reason }
    throw tx.failed.reason
  }
  const readInTransaction = async (tx: Transaction, sql: string, params: SqlValue[]): Promise<RowRecord[]> => {
    if (tx.failed) throw tx.failed.reason
    const writes = flush(tx)
    const rows = vorlDb.query(path, sql, params)
    const [w, r] = await Promise.allSettled([writes, rows])
    if (w.status === 'rejected') fail(tx, w.reason)
    if (r.status === 'rejected') fail(tx, r.reason)
    return (r as PromiseFulfilledResult<RowRecord[]>).value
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
        const tx: Transaction = { held: [{ sql: 'BEGIN', params: [] }], sent: false, failed: null }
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
