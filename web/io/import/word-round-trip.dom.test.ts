import { describe, expect, test } from 'vitest'
import { wrapContent, type DocNode } from '../../story-db/index'
import { buildDocx } from '../index'
import { blockText, splitByMode } from './chapter-split'
import { convertDocx } from './docx-convert'

const t = (text: string, ...marks: (string | { type: string; attrs: Record<string, unknown> })[]): DocNode => {
  const list = marks.map((m) => (typeof m === 'string' ? { type: m } : m))
  return list.length > 0 ? { type: 'text', text, marks: list } : { type: 'text', text }
}
const p = (...content: DocNode[]): DocNode => ({ type: 'paragraph', attrs: { block_id: null }, content })
const h = (level: number, text: string): DocNode => ({ type: 'heading', attrs: { level, block_id: null }, content: [t(text)] })
const link = (href: string) => ({ type: 'link', attrs: { href, title: null } })

const CHAPTERS: { title: string; blocks: DocNode[] }[] = [
  {
    title: 'The Letter',
    blocks: [
      p(t('It came on a '), t('Tuesday', 'strong'), t(', '), t('unopened', 'em'), t(' and '), t('stained', 'underline'), t('.')),
      p(t('Crossed out: '), t('never', 'strikethrough'), t(' — see note'), t('1', 'superscript'), t(' and CO'), t('2', 'subscript'), t('.')),
      h(2, 'Later that day'),
      p(t('Write to '), t('the office', link('mailto:office@example.com')), t(' or visit '), t('the site', link('https://example.com/letters')), t('.')),
      p(t('First line'), { type: 'hard_break' }, t('second line')),
    ],
  },
  { title: 'Silence', blocks: [p()] },
  {
    title: 'The Answer',
    blocks: [
      { type: 'blockquote', attrs: { block_id: null }, content: [p(t('Dear friend,')), p(t('Yes.'))] },
      p(t('She folded it twice.', 'em', 'strong')),
    ],
  },
]

/** Each text block as its text and the marks of each run: what a writer would see of a chapter. */
function readable(doc: DocNode): unknown[] {
  const blocks = (doc.content ?? []).flatMap((b) => (b.type === 'blockquote' ? b.content ?? [] : [b]))
  return blocks
    .filter((b) => blockText(b) !== '')
    .map((b) => [
      b.type === 'heading' ? `h${b.attrs?.level}` : 'p',
      (b.content ?? []).map((n) => (n.type === 'text' ? [n.text, ...(n.marks ?? []).map((m) => JSON.stringify(m))] : n.type)),
    ])
}

describe('Word export, then Word import', () => {
  test('gives the same chapters, text, formats and links', async () => {
    const exported = await buildDocx(
      CHAPTERS.map((c) => ({ title: c.title, front_matter: false, content: wrapContent({ type: 'doc', content: c.blocks }) })),
    )
    const drafts = splitByMode(await convertDocx(new Uint8Array(await exported.arrayBuffer())), { mode: 'heading', level: 1 })
    expect(drafts.map((d) => d.title)).toEqual(CHAPTERS.map((c) => c.title))
    drafts.forEach((draft, i) => {
      expect(readable(draft.doc)).toEqual(readable({ type: 'doc', content: CHAPTERS[i].blocks }))
    })
    expect(drafts[1].doc).toEqual({ type: 'doc', content: [{ type: 'paragraph', content: [] }] })
  })
})
