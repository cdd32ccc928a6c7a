// Story-file commands answered by real SQLite (sql.js), one database per exact
// path as the host keeps them: rows with members in ascending name order,
// execute refusing statements that give rows and answering the changed-row count.
import { loadSqlEngine, type SqlEngineDatabase } from '../../story-db/index'
import type { SqlAnswer } from './fake-host'

export async function sqlJsAnswer(): Promise<{ answer: SqlAnswer; databases: Map<string, SqlEngineDatabase> }> {
  const engine = await loadSqlEngine()
  const databases = new Map<string, SqlEngineDatabase>()
  const answer: SqlAnswer = (cmd, path, sql, params) => {
    let db = databases.get(path)
    if (!db) databases.set(path, (db = new engine.Database()))
    const stmt = db.prepare(sql)
    try {
      if (params.length > 0) stmt.bind(params as (string | number | null)[])
      if (cmd === 'vorl_db_execute') {
        if (stmt.step()) throw new Error('Execute returned results - did you mean to call query?')
        return db.getRowsModified()
      }
      const rows = []
      while (stmt.step()) {
        const row = stmt.getAsObject()
        rows.push(Object.fromEntries(Object.keys(row).sort().map((k) => [k, row[k]])))
      }
      return rows
    } finally {
      stmt.free()
    }
  }
  return { answer, databases }
}
