// Small builders for export hand-offs: documents as JSON trees, entries and stories
// with something of every node and mark.
import { wrapContent, type DocNode } from '../../../story-db/index'
import type { ExportChapter, ExportMeta } from '../../export/types'

type Mark = { type: string; attrs?: Record<string, unknown> }

export const strong: Mark = { type: 'strong' }
export const em: Mark = { type: 'em' }
export const underline: Mark = { type: 'underline' }
export const strike: Mark = { type: 'strikethrough' }
export const sub: Mark = { type: 'subscript' }
export const sup: Mark = { type: 'superscript' }
export const code: Mark = { type: 'code' }
export const link = (href: string, title: string | null = null): Mark => ({ type: 'link', attrs: { href, title } })
export const comment = (id = 'c1'): Mark => ({ type: 'comment', attrs: { id } })

export function t(text: string, ...marks: Mark[]): DocNode {
  return marks.length > 0 ? { type: 'text', text, marks } : { type: 'text', text }
}

const inline = (parts: (DocNode | string)[]): DocNode[] => parts.map((x) => (typeof x === 'string' ? t(x) : x))
const withContent = (node: DocNode, content: DocNode[]): DocNode => (content.length > 0 ? { ...node, content } : node)

let ids = 0
const nextId = () => `b${++ids}`

export const p = (...parts: (DocNode | string)[]): DocNode => withContent({ type: 'paragraph', attrs: { block_id: nextId() } }, inline(parts))
export const h = (level: number, ...parts: (DocNode | string)[]): DocNode =>
  withContent({ type: 'heading', attrs: { level, block_id: nextId() } }, inline(parts))
export const quote = (...blocks: DocNode[]): DocNode => ({ type: 'blockquote', attrs: { block_id: nextId() }, content: blocks })
export const pre = (text: string): DocNode => withContent({ type: 'code_block' }, text === '' ? [] : [t(text)])
export const hr: DocNode = { type: 'horizontal_rule' }
export const br: DocNode = { type: 'hard_break' }
export const img = (src: string, alt: string | null = null, title: string | null = null): DocNode => ({ type: 'image', attrs: { src, alt, title } })

export function doc(...blocks: DocNode[]): DocNode {
  return { type: 'doc', content: blocks }
}

export function chapter(title: string, ...blocks: DocNode[]): ExportChapter {
  return { title, front_matter: false, content: wrapContent(doc(...(blocks.length > 0 ? blocks : [p()]))) }
}

export function frontPage(title: string, ...blocks: DocNode[]): ExportChapter {
  return { ...chapter(title, ...blocks), front_matter: true }
}

/** A one-pixel PNG as a data address. */
export const PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

/** A story with every kind of node and mark, a front-matter page first and one later. */
export function richChapters(): ExportChapter[] {
  return [
    frontPage('Title page', p('The Lighthouse'), p(), p('by Ann Example')),
    chapter(
      'One & "Only"',
      p('It was ', t('late', strong), ', ', t('very', em), ' ', t('late', underline), ' and ', t('wrong', strike), '.'),
      p('H', t('2', sub), 'O and x', t('2', sup), ' and ', t('let x', code), '.'),
      p('See ', t('the site', link('https://example.com/a?b=1&c=2')), ' or ', t('this', link('javascript:alert(1)')), ' or ', t('a note', comment()), '.'),
      p('First line', br, 'second line'),
      p('A literal * star and snake_case and [brackets]', img(PIXEL, 'a dot')),
      p(t('an anchor', link('#later')), ', ', t('a spaced address', link(' https://example.com/a b ')), ', ', t('mail', link('mailto:ann@example.com')), ' and ', img('https://example.com/far.png', 'a far picture'), img('near.png'), '.'),
      h(2, 'A scene'),
      h(0, 'Level zero'),
      h(7, 'Level seven'),
      quote(p('Quoted words'), pre('a\nb'), h(3, 'Quoted heading'), quote(p('Deeper'))),
      pre('let a = 1\n\nlet b = 2'),
      hr,
      p('After the rule.'),
    ),
    chapter('', p('A chapter without a title.')),
    frontPage('', p('Afterword text.')),
  ]
}

export function richMeta(overrides: Partial<ExportMeta> = {}): ExportMeta {
  return {
    title: 'Tides & "Tales"',
    author: 'Ann <Example>',
    paragraph_style: { indent: 'normal', line_spacing: 'double', paragraph_spacing: 'half', align: 'justify' },
    ...overrides,
  }
}
