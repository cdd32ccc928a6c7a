// Story database: values, envelopes, SQL driver, story-file schema and the revision engine.
export type { SqlValue, RowRecord, SqlDriver } from './driver'
export * from './text'
export * from './values'
export * from './envelopes'
export { loadSqlEngine, sqlEngineDriver } from './sql-engine'
export type { SqlEngine, SqlEngineDatabase } from './sql-engine'
