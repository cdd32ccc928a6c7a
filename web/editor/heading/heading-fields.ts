// The chapter heading's "Insert field" menu on front-matter pages: every story field but
// the word count, then the word count exact and rounded.
import { META_FIELDS } from '../../story-db/index'

export interface HeadingField {
  key: string
  field: string
  label: string
  round: string | null
}

export const HEADING_FIELDS: readonly HeadingField[] = [
  ...META_FIELDS.filter((f) => f.id !== 'word_count').map((f) => ({ key: f.id, field: f.id, label: f.label, round: null })),
  { key: 'wc-exact', field: 'word_count', label: 'Word count (exact)', round: 'exact' },
  { key: 'wc-100', field: 'word_count', label: 'Word count (nearest 100)', round: '100' },
  { key: 'wc-500', field: 'word_count', label: 'Word count (nearest 500)', round: '500' },
  { key: 'wc-1000', field: 'word_count', label: 'Word count (nearest 1,000)', round: '1000' },
]
