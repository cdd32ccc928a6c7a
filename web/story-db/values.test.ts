import { describe, expect, it } from 'vitest'
import {
  chapterColor, chapterHeadingParts, chapterSummaryLine, formatChapterTitle, isChapterColor, isNumberingFormat,
  isPageSize, isStoryStatus, isWorkInProgress, normalizeStoryStatus, pageSizeById, PARAGRAPH_STYLE_PRESETS,
  paragraphStyleCss, paragraphStyleDocx, parseChapterTitle, progressPercent, resolveMetaField,
  resolveParagraphStyle, roundWordCount, sanitizeBookMeta, sanitizeFacts, sanitizeParagraphStyle,
  storyStatusOptions, trimTitleSeparators, DEFAULT_PARAGRAPH_STYLE, type MetaFieldContext,
} from './index'

const EMOJI = '\u{1F600}' // two UTF-16 code units

describe('statuses', () => {
  it.each([
    ['in-progress', 'drafting', true],
    ['Drafting', 'drafting', false],
    ['', 'drafting', false],
    [null, 'drafting', false],
    [3, 'drafting', false],
    ['shelved', 'shelved', true],
    ['reviewing', 'reviewing', true],
  ])('%j normalises to %s (is a status: %s)', (value, normal, known) => {
    expect(normalizeStoryStatus(value)).toBe(normal)
    expect(isStoryStatus(value)).toBe(known)
  })

  it('lists six options in order, reviewing not selectable', () => {
    expect(storyStatusOptions.map((o) => [o.value, o.title, o.selectable])).toEqual([
      ['drafting', 'Drafting', true], ['proofreading', 'Proofreading', true], ['editing', 'Editing', true],
      ['reviewing', 'Reviewing', false], ['finished', 'Finished', true], ['shelved', 'Shelved', true],
    ])
    expect([isWorkInProgress('finished'), isWorkInProgress('shelved'), isWorkInProgress('reviewing')]).toEqual([false, false, true])
  })

  it.each([
    [3, 0, 0], [1, 3, 33], [1, 200, 1], [5, 4, 100], [23, 40, 58], [2, 3, 67], [0, 7, 0], [1, -1, 0],
  ])('progressPercent(%i, %i) = %i', (done, total, pct) => expect(progressPercent(done, total)).toBe(pct))
})

describe('book meta', () => {
  it.each<[string, unknown, unknown]>([
    ['trims and drops empties', { author: '  Ann  ', genre: '' }, { author: 'Ann' }],
    ['unknown key refuses all', { author: 'Ann', publisher: 'X' }, null],
    ['address at 500', { address: 'a'.repeat(500) }, { address: 'a'.repeat(500) }],
    ['address at 501', { address: 'a'.repeat(501) }, null],
    ['phone at 200', { phone: 'p'.repeat(200) }, { phone: 'p'.repeat(200) }],
    ['phone at 201', { phone: 'p'.repeat(201) }, null],
    ['emoji counts two units', { genre: EMOJI.repeat(100) }, { genre: EMOJI.repeat(100) }],
    ['emoji past the limit', { genre: 'x' + EMOJI.repeat(100) }, null],
    ['limit counts after trimming', { isbn: `  ${'9'.repeat(200)}\u3000` }, { isbn: '9'.repeat(200) }],
    ['numeric isbn', { isbn: 978 }, null],
    ['empty record', {}, {}],
    ['a list', ['author'], null],
    ['null', null, null],
    ['__proto__ key', JSON.parse('{"__proto__": "x"}'), null],
  ])('%s', (_name, input, out) => expect(sanitizeBookMeta(input)).toEqual(out))
})

describe('meta fields', () => {
  const ctx = (over: Partial<MetaFieldContext> = {}): MetaFieldContext =>
    ({ title: 'The Tale', totalWords: 12499, bookMeta: {}, contact: null, ...over })

  it.each([
    [149, '100', 100], [150, '100', 200], [1499, '1000', 1000], [1500, '1000', 2000], [1234, 'exact', 1234], [250, '500', 500], [249, '500', 0],
  ])('roundWordCount(%i, %s) = %i', (w, r, out) => expect(roundWordCount(w, r)).toBe(out))

  it.each<[string, string, Partial<MetaFieldContext>, string]>([
    ['word_count', '1000', {}, '12,000'],
    ['word_count', 'exact', { totalWords: 1234567 }, '1,234,567'],
    ['title', 'exact', {}, 'The Tale'],
    ['email', 'exact', { contact: { email: 'me@x.org' } }, 'me@x.org'],
    ['email', 'exact', { bookMeta: { email: 'book@x.org' }, contact: { email: 'me@x.org' } }, 'book@x.org'],
    ['email', 'exact', {}, ''],
    ['genre', 'exact', { contact: { genre: 'Noir' } }, ''],
    ['genre', 'exact', { bookMeta: { genre: 'Noir' } }, 'Noir'],
  ])('%s (%s)', (field, round, over, out) => expect(resolveMetaField(field, round, ctx(over))).toBe(out))
})

describe('chapter numbering', () => {
  it.each<[unknown, boolean]>([
    ['x'.repeat(60), true], ['x'.repeat(61), false], ['   ', false], ['  Chapter ##  ', true],
    [EMOJI.repeat(30), true], [EMOJI.repeat(30) + 'x', false], [null, false], [7, false],
  ])('isNumberingFormat(%j) = %s', (v, ok) => expect(isNumberingFormat(v)).toBe(ok))

  it.each<[string | null, number, string, string]>([
    ['Chapter ##: {title}', 3, 'The Letter', 'Chapter 3: The Letter'],
    ['Chapter ##: {title}', 3, '', 'Chapter 3'],
    ['Part ##', 2, 'The Letter', 'Part 2'],
    [null, 4, 'The Letter', 'The Letter'],
    ['   ', 4, 'The Letter', 'The Letter'],
    ['{title} (##)', 5, 'Home', 'Home (5)'],
    ['{title} ##', 1, 'a {title}', 'a {title} 1'],
    ['## {title}', 1, 'costs $& $1 ##', '1 costs $& $1 ##'],
    ['Chapter ## \u2014', 7, 'x', 'Chapter 7'],
  ])('formatChapterTitle(%j, %i, %j) = %j', (f, n, t, out) => expect(formatChapterTitle(f, n, t)).toBe(out))

  it.each<[string | null, string, string | null]>([
    ['Chapter ##: {title}', 'Chapter 12: The Letter', 'The Letter'],
    ['Chapter ##: {title}', 'Chapter 12', ''],
    ['Chapter ##: {title}', 'Chapter 12 \u2014 The Letter', 'The Letter'],
    ['Chapter ##: {title}', 'The Letter', null],
    ['Chapter ##: {title}', 'chapter 12: The Letter', null],
    ['##. {title}', '3. Home', 'Home'],
    ['Part ##', 'Part 4', ''],
    ['Part ##', 'Part four', null],
    ['(##) {title}', '(2) Home', 'Home'],
    ['(##) {title}', 'x2) Home', null],
    ['{title} (##)', 'Home (5)', 'Home'],
    ['Chapter ##: {title}', 'Chapter 1: two\nlines', null],
    [null, 'Chapter 1', null],
  ])('parseChapterTitle(%j, %j) = %j', (f, h, out) => expect(parseChapterTitle(f, h)).toBe(out))

  it.each<[string | null, number, unknown]>([
    ['Chapter ##: {title}', 7, { pre: 'Chapter 7: ', suf: '', showTitle: true }],
    ['Chapter ## \u2014', 7, { pre: 'Chapter 7', suf: '', showTitle: false }],
    ['{title} / {title}', 2, { pre: '', suf: ' / {title}', showTitle: true }],
    ['', 1, null],
  ])('chapterHeadingParts(%j, %i)', (f, n, out) => expect(chapterHeadingParts(f, n)).toEqual(out))

  it('trims trailing separators and builds the summary line', () => {
    expect(trimTitleSeparators('Chapter 3 :;,\u2014\u2013- ')).toBe('Chapter 3')
    expect(chapterSummaryLine({ word_count: 1204, meta: { PoV: 'the narrator', Day: '3' } }))
      .toBe(`${(1204).toLocaleString()} words \u00b7 PoV: the narrator \u00b7 Day: 3`)
  })
})

describe('colours, facts, page sizes', () => {
  it('knows the eight colours', () => {
    expect(isChapterColor('moss')).toBe(true)
    expect(isChapterColor('Moss')).toBe(false)
    expect(chapterColor('slate')).toEqual({ id: 'slate', label: 'Slate', hex: '#90a4ae' })
    expect(chapterColor('teal')).toBeNull()
  })

  const thirteen = Object.fromEntries(Array.from({ length: 13 }, (_, i) => [i < 3 ? ` ${i} ` : `k${i}`, i < 3 ? '' : 'v']))
  it.each<[string, unknown, unknown]>([
    ['13 pairs even with blanks', thirteen, null],
    ['12 pairs', Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`k${i}`, 'v'])), Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`k${i}`, 'v']))],
    ['blank key dropped', { '  ': 'x', PoV: ' Ann ' }, { PoV: 'Ann' }],
    ['key of 40', { ['k'.repeat(40)]: 'v' }, { ['k'.repeat(40)]: 'v' }],
    ['key of 41', { ['k'.repeat(41)]: 'v' }, null],
    ['value of 201', { k: 'v'.repeat(201) }, null],
    ['numeric value', { Day: 3 }, null],
    ['later trimmed key wins', { Day: '1', ' Day ': '2' }, { Day: '2' }],
    ['a list', [], null],
  ])('sanitizeFacts: %s', (_n, input, out) => expect(sanitizeFacts(input)).toEqual(out))

  it('page sizes', () => {
    expect(pageSizeById('b5').id).toBe('letter')
    expect(pageSizeById('a5')).toEqual({ id: 'a5', label: 'A5 (148 \u00d7 210 mm)', width: '148mm', height: '210mm', aspect: '148 / 210' })
    expect(isPageSize('LETTER')).toBe(false)
    expect(isPageSize('legal')).toBe(true)
  })
})

describe('paragraph styles', () => {
  it.each<[string, unknown, unknown]>([
    ['one member', { align: 'justify' }, { ...DEFAULT_PARAGRAPH_STYLE, align: 'justify' }],
    ['empty record', {}, DEFAULT_PARAGRAPH_STYLE],
    ['unknown value', { align: 'justified' }, null],
    ['unknown key', { font: 'serif' }, null],
    ['non-text value', { indent: 1 }, null],
    ['null', null, null],
  ])('sanitizeParagraphStyle: %s', (_n, input, out) => expect(sanitizeParagraphStyle(input)).toEqual(out))

  it('resolves story, then profile, then default', () => {
    expect(resolveParagraphStyle(null, null)).toEqual(DEFAULT_PARAGRAPH_STYLE)
    expect(resolveParagraphStyle({ align: 'x' }, { align: 'right' }).align).toBe('right')
    expect(resolveParagraphStyle({ align: 'center' }, { align: 'right' }).align).toBe('center')
  })

  it('renders the presets for screen and Word', () => {
    const [book, manuscript, block] = PARAGRAPH_STYLE_PRESETS.map((p) => p.style)
    expect(paragraphStyleDocx(book)).toEqual({ indentTwips: 720, lineTwips: 240, afterTwips: 0, alignment: 'both' })
    expect(paragraphStyleDocx(manuscript)).toEqual({ indentTwips: 720, lineTwips: 480, afterTwips: 0, alignment: 'left' })
    expect(paragraphStyleCss(block)).toEqual({ indent: '0', lineHeight: '1.5', spacing: '1em', align: 'left' })
    expect(paragraphStyleCss({ indent: 'small', line_spacing: 'oneandhalf', paragraph_spacing: 'half', align: 'right' }))
      .toEqual({ indent: '1.8em', lineHeight: '1.9', spacing: '0.5em', align: 'right' })
    expect(paragraphStyleDocx({ indent: 'small', line_spacing: 'relaxed', paragraph_spacing: 'full', align: 'center' }))
      .toEqual({ indentTwips: 320, lineTwips: 276, afterTwips: 240, alignment: 'center' })
  })
})
