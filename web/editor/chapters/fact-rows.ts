// The details dialog's fact rows: from a chapter's stored facts, and back to the facts
// object it saves (trimmed, rows with an empty key or value dropped, a repeated key in
// its first place with the last value).

export interface FactRow {
  key: string
  value: string
}

export function rowsFromFacts(meta: unknown): FactRow[] {
  const rows: FactRow[] = []
  if (meta !== null && typeof meta === 'object' && !Array.isArray(meta)) {
    for (const [key, value] of Object.entries(meta as Record<string, unknown>)) rows.push({ key, value: typeof value === 'string' ? value : String(value) })
  }
  return rows.length > 0 ? rows : [{ key: '', value: '' }]
}

export function factsFromRows(rows: readonly FactRow[], trim: (text: string) => string): Record<string, string> {
  const facts: Record<string, string> = {}
  for (const row of rows) {
    const key = trim(row.key)
    const value = trim(row.value)
    if (key !== '' && value !== '') facts[key] = value
  }
  return facts
}
