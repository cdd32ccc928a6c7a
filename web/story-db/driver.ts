// The SQL driver contract: the only way the revision engine reaches a database.
// Provided by the device driver and the browser driver (web/storage) and by
// `sqlEngineDriver` over an in-web-view SQLite database.

/** A bound parameter or column value. Story files hold no BLOB values. */
export type SqlValue = null | number | string

/** One result row keyed by the column names the statement gives. */
export type RowRecord = Record<string, SqlValue>

/**
 * Four asynchronous operations over one database.
 * - `run`: execute the first statement of `sql` (params bound by position to "?"); no rows.
 * - `all`: every row of the first statement of `sql`, in order.
 * - `transaction`: "BEGIN", the body, then "COMMIT" and its result; on failure
 *   "ROLLBACK" and fail with the body's own failure. Transactions do not nest.
 * - `vacuum`: "VACUUM" outside any transaction.
 * Failures carry the SQL engine's message text.
 */
export interface SqlDriver {
  run(sql: string, params?: SqlValue[]): Promise<void>
  all(sql: string, params?: SqlValue[]): Promise<RowRecord[]>
  transaction<T>(body: () => Promise<T>): Promise<T>
  vacuum(): Promise<void>
}
