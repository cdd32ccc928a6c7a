// The SqlDriver over one story file on the desktop host: every statement is
// one host command on the file's exact path.
//
// Invariants:
// 1. Outside a transaction, `run`, `all` and `vacuum` are tasks of the driver's
//    queue: they reach the host one at a time, in call order, and a failed task
//    never blocks the next.
// 2. A transaction is one queue task: "BEGIN", the body, "COMMIT" (or
//    "ROLLBACK"). While it runs, statements go to the host at once; queued they
//    would wait for the transaction that issued them.
// 3. A failed transaction always sends "ROLLBACK" and fails with its first
//    failure (of "BEGIN", the body or "COMMIT"), never with the rollback's.
// 4. The in-transaction flag is cleared however the transaction ends.
import type { SqlDriver } from '../../story-db/index'
import { vorlDb } from '../host'
import { createSerialQueue } from '../serial-queue'

export function createHostDriver(path: string): SqlDriver {
  const enqueue = createSerialQueue()
  let inTransaction = false

  const statement = <T>(task: () => Promise<T>): Promise<T> => (inTransaction ? task() : enqueue(task))
  const execute = async (sql: string, params: Parameters<SqlDriver['run']>[1] = []) => {
    await vorlDb.execute(path, sql, params)
  }

  return {
    run: (sql, params = []) => statement(() => execute(sql, params)),
    all: (sql, params = []) => statement(() => vorlDb.query(path, sql, params)),
    vacuum: () => statement(() => execute('VACUUM')),
    transaction: <T>(body: () => Promise<T>) =>
      enqueue(async () => {
        inTransaction = true
        try {
          let result: T
          try {
            await execute('BEGIN')
            result = await body()
            await execute('COMMIT')
          } catch (failure) {
            try {
              await execute('ROLLBACK')
            } catch {
              // The first failure says what went wrong; SQLite may have ended the transaction itself.
            }
            throw failure
          }
          return result
        } finally {
          inTransaction = false
        }
      }),
  }
}
