// Book details as the story record stores them: a record, or in a protected story the
// sealed JSON text of one.
import { isRecord, isSealedEnvelope, trimText, type BookMeta } from '../../story-db/index'

/** The opened book details: {} for nothing stored or anything that cannot be opened and read. */
export async function readBookMeta(stored: unknown, openText: (value: unknown) => Promise<unknown>): Promise<BookMeta> {
  if (stored === null || stored === undefined) return {}
  if (!isSealedEnvelope(stored)) return isRecord(stored) ? (stored as BookMeta) : {}
  try {
    const text = await openText(stored)
    const parsed: unknown = typeof text === 'string' ? JSON.parse(text) : null
    return isRecord(parsed) ? (parsed as BookMeta) : {}
  } catch {
    return {}
  }
}

/** The value to store: sealed JSON text for a protected story, else the record, or null without keys. */
export async function writeBookMeta(meta: BookMeta, isProtected: boolean, sealText: (text: string) => Promise<unknown>): Promise<unknown> {
  if (isProtected) return sealText(JSON.stringify(meta))
  return Object.keys(meta).length > 0 ? meta : null
}

export interface BookMetaCardField {
  key: keyof BookMeta
  label: string
  fromContact: boolean
}

export const BOOK_META_CARD_FIELDS: readonly BookMetaCardField[] = [
  { key: 'author', label: 'Author / pen name', fromContact: true },
  { key: 'address', label: 'Address', fromContact: true },
  { key: 'phone', label: 'Phone', fromContact: true },
  { key: 'email', label: 'Email', fromContact: true },
  { key: 'genre', label: 'Genre', fromContact: false },
  { key: 'copyright_year', label: 'Copyright year', fromContact: false },
  { key: 'isbn', label: 'ISBN', fromContact: false },
]

/** The fields whose trimmed text is not empty, trimmed. */
export function bookMetaFromDrafts(drafts: Partial<Record<keyof BookMeta, string>>): BookMeta {
  const out: BookMeta = {}
  for (const { key } of BOOK_META_CARD_FIELDS) {
    const value = trimText(drafts[key] ?? '')
    if (value !== '') out[key] = value
  }
  return out
}
