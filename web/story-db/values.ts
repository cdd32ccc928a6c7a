// Story values and limits: statuses, chapter kinds, book details, insertable fields,
// chapter numbering, colours, facts, page sizes and paragraph styles, with their
// sanitisers (the only place their limits are enforced) and renderings. Pure, no state.
import { isBlank, isRecord, roundHalfUp, textLength, trimText, WHITE_SPACE_CLASS } from './text'

// ---- statuses ----

export const StoryStatus = {
  DRAFTING: 'drafting',
  PROOFREADING: 'proofreading',
  EDITING: 'editing',
  REVIEWING: 'reviewing',
  FINISHED: 'finished',
  SHELVED: 'shelved',
} as const
export type StoryStatus = (typeof StoryStatus)[keyof typeof StoryStatus]

/** Every status in list order. */
export const STORY_STATUSES: readonly StoryStatus[] = Object.values(StoryStatus)

export const STORY_STATUS_LABELS: Readonly<Record<StoryStatus, string>> = {
  drafting: 'Drafting',
  proofreading: 'Proofreading',
  editing: 'Editing',
  reviewing: 'Reviewing',
  finished: 'Finished',
  shelved: 'Shelved',
}

export const LEGACY_STATUSES: Readonly<Record<string, StoryStatus>> = { 'in-progress': 'drafting' }

function isStatusValue(value: unknown): value is StoryStatus {
  return typeof value === 'string' && (STORY_STATUSES as readonly string[]).includes(value)
}

function isLegacyStatus(value: string): boolean {
  return Object.prototype.hasOwnProperty.call(LEGACY_STATUSES, value)
}

export function isStoryStatus(value: unknown): boolean {
  return typeof value === 'string' && (isStatusValue(value) || isLegacyStatus(value))
}

/** Legacy values map through LEGACY_STATUSES; anything unknown reads as "drafting". */
export function normalizeStoryStatus(value: unknown): StoryStatus {
  if (typeof value !== 'string') return 'drafting'
  if (isLegacyStatus(value)) return LEGACY_STATUSES[value]
  return isStatusValue(value) ? value : 'drafting'
}

export function isSelectableStatus(status: StoryStatus | string): boolean {
  return status !== 'reviewing'
}

export interface StoryStatusOption {
  value: StoryStatus
  title: string
  selectable: boolean
}

export const storyStatusOptions: readonly StoryStatusOption[] = STORY_STATUSES.map((value) => ({
  value,
  title: STORY_STATUS_LABELS[value],
  selectable: isSelectableStatus(value),
}))

export function isWorkInProgress(status: StoryStatus | string): boolean {
  return status !== 'finished' && status !== 'shelved'
}

/** done ÷ total × 100, nearest integer with halves up, capped at 100; 0 when total ≤ 0. */
export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(100, roundHalfUp(done * 100, total))
}

// ---- chapter kinds ----

export const ChapterKind = {
  CHAPTER: 'chapter',
  SCENE: 'scene',
  FRONT_MATTER: 'front-matter',
  STORY_PACK: 'story-pack',
} as const
export type ChapterKind = (typeof ChapterKind)[keyof typeof ChapterKind]
export const CHAPTER_KINDS: readonly ChapterKind[] = Object.values(ChapterKind)

export function isChapterKind(value: unknown): value is ChapterKind {
  return typeof value === 'string' && (CHAPTER_KINDS as readonly string[]).includes(value)
}

// ---- book meta ----

export const BOOK_META_KEYS = ['author', 'address', 'phone', 'email', 'genre', 'copyright_year', 'isbn'] as const
export type BookMetaKey = (typeof BOOK_META_KEYS)[number]
export type BookMeta = Partial<Record<BookMetaKey, string>>
export const BOOK_META_ADDRESS_MAX = 500
export const BOOK_META_VALUE_MAX = 200
export const CONTACT_KEYS = ['author', 'address', 'phone', 'email'] as const
export type ContactKey = (typeof CONTACT_KEYS)[number]
export type Contact = Partial<Record<ContactKey, string>>

function isBookMetaKey(key: string): key is BookMetaKey {
  return (BOOK_META_KEYS as readonly string[]).includes(key)
}

/** A clean book meta record, or null when any member is refused. */
export function sanitizeBookMeta(value: unknown): BookMeta | null {
  if (!isRecord(value)) return null
  const kept = new Map<string, string>()
  for (const [key, raw] of Object.entries(value)) {
    if (!isBookMetaKey(key) || typeof raw !== 'string') return null
    const text = trimText(raw)
    if (text === '') continue
    const max = key === 'address' ? BOOK_META_ADDRESS_MAX : BOOK_META_VALUE_MAX
    if (textLength(text) > max) return null
    kept.set(key, text)
  }
  return Object.fromEntries(kept) as BookMeta
}

// ---- insertable fields ----

export interface MetaFieldInfo {
  id: string
  label: string
}

export const META_FIELDS: readonly MetaFieldInfo[] = [
  { id: 'title', label: 'Story title' },
  { id: 'author', label: 'Author' },
  { id: 'address', label: 'Address' },
  { id: 'phone', label: 'Phone' },
  { id: 'email', label: 'Email' },
  { id: 'genre', label: 'Genre' },
  { id: 'copyright_year', label: 'Copyright year' },
  { id: 'isbn', label: 'ISBN' },
  { id: 'word_count', label: 'Word count' },
]

export interface MetaFieldContext {
  title: string
  totalWords: number
  bookMeta: Record<string, unknown>
  contact: Record<string, unknown> | null
}

const ROUND_STEPS: Readonly<Record<string, number>> = { '100': 100, '500': 500, '1000': 1000 }

export function roundWordCount(words: number, round: unknown): number {
  const step = typeof round === 'string' && Object.prototype.hasOwnProperty.call(ROUND_STEPS, round) ? ROUND_STEPS[round] : 0
  if (!step) return words
  return roundHalfUp(words, step) * step
}

/** Digits grouped by threes with commas, as the US English locale writes integers. */
export function groupDigits(n: number): string {
  const sign = n < 0 ? '-' : ''
  const digits = String(Math.trunc(Math.abs(n)))
  return sign + digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',')
}

export function resolveMetaField(field: string, round: unknown, context: MetaFieldContext): string {
  if (field === 'title') return context.title
  if (field === 'word_count') return groupDigits(roundWordCount(context.totalWords, round))
  const own = isRecord(context.bookMeta) ? context.bookMeta[field] : undefined
  if (typeof own === 'string' && own !== '') return own
  if ((CONTACT_KEYS as readonly string[]).includes(field)) {
    const fromContact = context.contact ? context.contact[field] : undefined
    return typeof fromContact === 'string' ? fromContact : ''
  }
  return ''
}

// ---- chapter numbering ----

export const NUMBERING_FORMAT_MAX = 60
const SEPARATOR_CLASS = `${WHITE_SPACE_CLASS}:;,\\u2014\\u2013\\-`
const TRAILING_SEPARATORS = new RegExp(`[${SEPARATOR_CLASS}]+$`)

export function isNumberingFormat(value: unknown): value is string {
  return typeof value === 'string' && !isBlank(value) && textLength(value) <= NUMBERING_FORMAT_MAX
}

/** The text without its trailing run of white space, ":", ";", ",", "—", "–" and "-". */
export function trimTitleSeparators(text: string): string {
  return text.replace(TRAILING_SEPARATORS, '')
}

function noFormat(format: string | null | undefined): format is null | undefined {
  return format == null || isBlank(format)
}

export function formatChapterTitle(format: string | null | undefined, number: number, title: string): string {
  if (noFormat(format)) return title
  const numbered = format.split('##').join(String(number))
  if (numbered.includes('{title}')) {
    const text = trimText(numbered.split('{title}').join(title))
    return title !== '' ? text : trimTitleSeparators(text)
  }
  return trimText(trimTitleSeparators(numbered))
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&')
}

/** Pattern source for literal text in which each "##" matches one or more ASCII digits. */
function literalWithNumbers(text: string): string {
  return text.split('##').map(escapeRegExp).join('[0-9]+')
}

/** The title part of a heading written in the format, or null when it does not match. */
export function parseChapterTitle(format: string | null | undefined, heading: string): string | null {
  if (noFormat(format)) return null
  const f = trimText(format)
  const sepRun = `[${SEPARATOR_CLASS}]+`
  let source: string
  if (f.endsWith('{title}')) {
    const before = trimTitleSeparators(f.slice(0, f.length - '{title}'.length))
    source = `${literalWithNumbers(before)}(?:${sepRun}(.*))?`
  } else if (f.includes('{title}')) {
    const parts = f.split('{title}').map(literalWithNumbers)
    source = parts[0] + '(.*)' + parts.slice(1).join('(?:.*)')
  } else {
    source = `${literalWithNumbers(f)}(?:${sepRun}(.*))?`
  }
  const match = new RegExp(`^${source}$`).exec(trimText(heading))
  if (!match) return null
  // The optional group did not match: a heading without a title.
  return match[1] === undefined ? '' : trimText(match[1])
}

export interface ChapterHeadingParts {
  pre: string
  suf: string
  showTitle: boolean
}

export function chapterHeadingParts(format: string | null | undefined, number: number): ChapterHeadingParts | null {
  if (noFormat(format)) return null
  const numbered = format.split('##').join(String(number))
  const at = numbered.indexOf('{title}')
  if (at < 0) return { pre: trimTitleSeparators(numbered), suf: '', showTitle: false }
  return { pre: numbered.slice(0, at), suf: numbered.slice(at + '{title}'.length), showTitle: true }
}

// One formatter for every line: toLocaleString makes a new one per call, which the rail
// paid for each row at each render.
let wordFormat: Intl.NumberFormat | null = null

/** "1,204 words · PoV: the narrator · Day: 3" (digits grouped as the user's locale does). */
export function chapterSummaryLine(segment: { word_count?: number; meta?: Record<string, string> | null }): string {
  const parts = [`${(wordFormat ??= new Intl.NumberFormat()).format(segment.word_count ?? 0)} words`]
  for (const [key, value] of Object.entries(segment.meta ?? {})) parts.push(`${key}: ${value}`)
  return parts.join(' \u00b7 ')
}

// ---- colours ----

export interface ChapterColor {
  id: string
  label: string
  hex: string
}

export const CHAPTER_COLORS: readonly ChapterColor[] = [
  { id: 'gold', label: 'Gold', hex: '#eba92a' },
  { id: 'ember', label: 'Ember', hex: '#e07a5f' },
  { id: 'moss', label: 'Moss', hex: '#81b29a' },
  { id: 'sky', label: 'Sky', hex: '#64b5f6' },
  { id: 'violet', label: 'Violet', hex: '#b39ddb' },
  { id: 'rose', label: 'Rose', hex: '#f48fb1' },
  { id: 'sand', label: 'Sand', hex: '#d7ccc8' },
  { id: 'slate', label: 'Slate', hex: '#90a4ae' },
]

export function isChapterColor(value: unknown): value is string {
  return typeof value === 'string' && CHAPTER_COLORS.some((c) => c.id === value)
}

export function chapterColor(id: unknown): ChapterColor | null {
  return CHAPTER_COLORS.find((c) => c.id === id) ?? null
}

// ---- chapter facts ----

export const FACTS_MAX = 12
export const FACT_KEY_MAX = 40
export const FACT_VALUE_MAX = 200
export type ChapterFacts = Record<string, string>

export interface ChapterPlan {
  synopsis?: unknown
  notes?: unknown
  meta?: ChapterFacts
  color?: string | null
}

export function sanitizeFacts(value: unknown): ChapterFacts | null {
  if (!isRecord(value)) return null
  const entries = Object.entries(value)
  if (entries.length > FACTS_MAX) return null
  const kept = new Map<string, string>()
  for (const [rawKey, rawValue] of entries) {
    if (typeof rawValue !== 'string') return null
    const key = trimText(rawKey)
    const text = trimText(rawValue)
    if (key === '' || text === '') continue
    if (textLength(key) > FACT_KEY_MAX || textLength(text) > FACT_VALUE_MAX) return null
    kept.set(key, text)
  }
  return Object.fromEntries(kept)
}

// ---- page sizes ----

export interface PageSize {
  id: string
  label: string
  width: string
  height: string
  aspect: string
}

export const PAGE_SIZES: readonly PageSize[] = [
  { id: 'letter', label: 'Letter (8.5 \u00d7 11 in)', width: '8.5in', height: '11in', aspect: '8.5 / 11' },
  { id: 'legal', label: 'Legal (8.5 \u00d7 14 in)', width: '8.5in', height: '14in', aspect: '8.5 / 14' },
  { id: 'digest', label: 'Digest (5.5 \u00d7 8.5 in)', width: '5.5in', height: '8.5in', aspect: '5.5 / 8.5' },
  { id: 'a4', label: 'A4 (210 \u00d7 297 mm)', width: '210mm', height: '297mm', aspect: '210 / 297' },
  { id: 'a5', label: 'A5 (148 \u00d7 210 mm)', width: '148mm', height: '210mm', aspect: '148 / 210' },
]
export const DEFAULT_PAGE_SIZE = 'letter'

export function isPageSize(value: unknown): value is string {
  return typeof value === 'string' && PAGE_SIZES.some((p) => p.id === value)
}

/** The page size with that id, or Letter for an unknown id. */
export function pageSizeById(id: unknown): PageSize {
  return PAGE_SIZES.find((p) => p.id === id) ?? PAGE_SIZES[0]
}

// ---- paragraph styles ----

export const PARAGRAPH_STYLE_OPTIONS = {
  indent: ['none', 'small', 'normal'],
  line_spacing: ['single', 'relaxed', 'oneandhalf', 'double'],
  paragraph_spacing: ['none', 'half', 'full'],
  align: ['left', 'justify', 'center', 'right'],
} as const

export interface ParagraphStyle {
  indent: (typeof PARAGRAPH_STYLE_OPTIONS.indent)[number]
  line_spacing: (typeof PARAGRAPH_STYLE_OPTIONS.line_spacing)[number]
  paragraph_spacing: (typeof PARAGRAPH_STYLE_OPTIONS.paragraph_spacing)[number]
  align: (typeof PARAGRAPH_STYLE_OPTIONS.align)[number]
}

export const DEFAULT_PARAGRAPH_STYLE: Readonly<ParagraphStyle> = Object.freeze({
  indent: 'normal',
  line_spacing: 'single',
  paragraph_spacing: 'half',
  align: 'left',
})

export interface ParagraphStylePreset {
  id: string
  label: string
  style: ParagraphStyle
}

export const PARAGRAPH_STYLE_PRESETS: readonly ParagraphStylePreset[] = [
  { id: 'book', label: 'Book', style: { indent: 'normal', line_spacing: 'single', paragraph_spacing: 'none', align: 'justify' } },
  { id: 'manuscript', label: 'Manuscript', style: { indent: 'normal', line_spacing: 'double', paragraph_spacing: 'none', align: 'left' } },
  { id: 'block', label: 'Block', style: { indent: 'none', line_spacing: 'single', paragraph_spacing: 'full', align: 'left' } },
]

export function sanitizeParagraphStyle(value: unknown): ParagraphStyle | null {
  if (!isRecord(value)) return null
  const style: Record<string, string> = { ...DEFAULT_PARAGRAPH_STYLE }
  for (const [key, raw] of Object.entries(value)) {
    if (!Object.prototype.hasOwnProperty.call(PARAGRAPH_STYLE_OPTIONS, key)) return null
    const options = PARAGRAPH_STYLE_OPTIONS[key as keyof ParagraphStyle] as readonly string[]
    if (typeof raw !== 'string' || !options.includes(raw)) return null
    style[key] = raw
  }
  return style as unknown as ParagraphStyle
}

export function resolveParagraphStyle(storyStyle: unknown, profileStyle: unknown): ParagraphStyle {
  return sanitizeParagraphStyle(storyStyle) ?? sanitizeParagraphStyle(profileStyle) ?? { ...DEFAULT_PARAGRAPH_STYLE }
}

export interface ParagraphStyleCss {
  indent: string
  lineHeight: string
  spacing: string
  align: string
}

const CSS_INDENT = { none: '0', small: '1.8em', normal: '3em' } as const
const CSS_LINE = { single: '1.5', relaxed: '1.7', oneandhalf: '1.9', double: '2.4' } as const
const CSS_SPACING = { none: '0', half: '0.5em', full: '1em' } as const

export function paragraphStyleCss(style: ParagraphStyle): ParagraphStyleCss {
  return {
    indent: CSS_INDENT[style.indent],
    lineHeight: CSS_LINE[style.line_spacing],
    spacing: CSS_SPACING[style.paragraph_spacing],
    align: style.align,
  }
}

export interface ParagraphStyleDocx {
  indentTwips: number
  lineTwips: number
  afterTwips: number
  alignment: string
}

const DOCX_INDENT = { none: 0, small: 320, normal: 720 } as const
const DOCX_LINE = { single: 240, relaxed: 276, oneandhalf: 360, double: 480 } as const
const DOCX_AFTER = { none: 0, half: 120, full: 240 } as const

export function paragraphStyleDocx(style: ParagraphStyle): ParagraphStyleDocx {
  return {
    indentTwips: DOCX_INDENT[style.indent],
    lineTwips: DOCX_LINE[style.line_spacing],
    afterTwips: DOCX_AFTER[style.paragraph_spacing],
    alignment: style.align === 'justify' ? 'both' : style.align,
  }
}
