// Shaping of the profile editor's saves.

export const CONTACT_FIELDS = ['author', 'address', 'phone', 'email'] as const
export type ContactField = (typeof CONTACT_FIELDS)[number]
export type Contact = Partial<Record<ContactField, string>>

/** The contact record of the four fields: each one that is not blank, trimmed. */
export function contactRecord(fields: Readonly<Record<ContactField, string>>): Contact {
  const contact: Contact = {}
  for (const key of CONTACT_FIELDS) {
    const value = (fields[key] ?? '').trim()
    if (value !== '') contact[key] = value
  }
  return contact
}

/** The four contact fields of a stored contact record (anything else reads as empty). */
export function contactFields(stored: unknown): Record<ContactField, string> {
  const record = stored && typeof stored === 'object' ? (stored as Record<string, unknown>) : {}
  const fields = {} as Record<ContactField, string>
  for (const key of CONTACT_FIELDS) fields[key] = typeof record[key] === 'string' ? (record[key] as string) : ''
  return fields
}

/** Genre names of a stored profile value. */
export function genreList(stored: unknown): string[] {
  return Array.isArray(stored) ? stored.filter((g): g is string => typeof g === 'string') : []
}
