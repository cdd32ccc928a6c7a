// The front-matter page templates of the rail's "Add front matter" menu. Each `doc` builds a
// new chapter document on every call, without block ids: the caller stamps fresh ones.

type DocJSON = Record<string, unknown>

export interface FrontMatterTemplate {
  id: string
  /** The menu entry. */
  label: string
  /** The new page's title. */
  title: string
  doc: () => DocJSON
}

type Inline = string | DocJSON

const field = (name: string, round: string | null = null): DocJSON => ({ type: 'metaField', attrs: { field: name, round } })

function inlineOf(parts: Inline[]): DocJSON[] {
  return parts.map((part) => (typeof part === 'string' ? { type: 'text', text: part } : part))
}

function paragraph(...parts: Inline[]): DocJSON {
  const node: DocJSON = { type: 'paragraph', attrs: { block_id: null } }
  if (parts.length > 0) node.content = inlineOf(parts)
  return node
}

function heading(level: number, ...parts: Inline[]): DocJSON {
  return { type: 'heading', attrs: { level, block_id: null }, content: inlineOf(parts) }
}

const docOf = (...blocks: DocJSON[]): DocJSON => ({ type: 'doc', content: blocks })

export const FRONT_MATTER_TEMPLATES: readonly FrontMatterTemplate[] = [
  {
    id: 'title-submission',
    label: 'Title Page (submission)',
    title: 'Title Page',
    doc: () =>
      docOf(
        paragraph(field('author')),
        paragraph(field('address')),
        paragraph(field('phone')),
        paragraph(field('email')),
        paragraph(),
        heading(1, field('title')),
        paragraph('by ', field('author')),
        paragraph('about ', field('word_count', '1000'), ' words'),
      ),
  },
  {
    id: 'title-book',
    label: 'Title Page (book)',
    title: 'Title Page',
    doc: () => docOf(heading(1, field('title')), paragraph('by ', field('author'))),
  },
  {
    id: 'copyright',
    label: 'Copyright',
    title: 'Copyright',
    doc: () =>
      docOf(
        paragraph('Copyright © ', field('copyright_year'), ' ', field('author')),
        paragraph('All rights reserved.'),
        paragraph('ISBN: ', field('isbn')),
      ),
  },
  { id: 'dedication', label: 'Dedication', title: 'Dedication', doc: () => docOf(paragraph()) },
  { id: 'epigraph', label: 'Epigraph', title: 'Epigraph', doc: () => docOf(paragraph()) },
  { id: 'blank', label: 'Blank page', title: 'Untitled page', doc: () => docOf(paragraph()) },
]

export function frontMatterTemplate(id: string): FrontMatterTemplate | null {
  return FRONT_MATTER_TEMPLATES.find((t) => t.id === id) ?? null
}
