// The chapter document schema: every node and mark a chapter may hold, in schema
// order, with their HTML parse and render rules. Top-level blocks carry `block_id`
// (added by `withBlockId`); links keep only the targets `isAllowedLinkHref` accepts.
import { Schema } from 'prosemirror-model'
import type { DOMOutputSpec, MarkSpec, Node as PMNode, NodeSpec, TagParseRule } from 'prosemirror-model'
import { isAllowedLinkHref } from './links'

const BLOCK_ID_ATTR = 'data-block-id'

/** The heading levels a chapter may hold; a level becomes a tag name (h1…h6). */
export const HEADING_LEVELS: readonly number[] = [1, 2, 3, 4, 5, 6]

export const HEADING_LEVEL_MESSAGE = 'A heading level must be a whole number from 1 to 6'

function checkHeadingLevel(value: unknown): void {
  if (!HEADING_LEVELS.includes(value as number)) throw new RangeError(`${HEADING_LEVEL_MESSAGE} (found ${JSON.stringify(value) ?? String(value)})`)
}

function readBlockId(dom: HTMLElement): string | null {
  const id = dom.getAttribute(BLOCK_ID_ATTR)
  return id ? id : null
}

function withIdAttr(spec: DOMOutputSpec, id: unknown): DOMOutputSpec {
  if (typeof id !== 'string' || id === '' || !Array.isArray(spec)) return spec
  const [tag, second, ...rest] = spec as unknown as [string, unknown, ...unknown[]]
  const isAttrs = second !== null && typeof second === 'object' && !Array.isArray(second) && !('nodeType' in (second as object))
  if (isAttrs) return [tag, { ...(second as Record<string, unknown>), [BLOCK_ID_ATTR]: id }, ...rest] as unknown as DOMOutputSpec
  const tail = second === undefined ? rest : [second, ...rest]
  return [tag, { [BLOCK_ID_ATTR]: id }, ...tail] as unknown as DOMOutputSpec
}

/**
 * The node spec with a `block_id` attribute (default null) beside its own: every
 * parse rule also reads "data-block-id", and rendering writes it when set.
 */
export function withBlockId(spec: NodeSpec): NodeSpec {
  const parseDOM = spec.parseDOM?.map((tagRule): TagParseRule => {
    const fixed = tagRule.attrs ?? {}
    const own = tagRule.getAttrs
    return {
      ...tagRule,
      attrs: undefined,
      getAttrs(dom: HTMLElement) {
        const read = own ? own(dom) : {}
        if (read === false) return false
        return { ...fixed, ...(read ?? {}), block_id: readBlockId(dom) }
      },
    }
  })
  const toDOM = spec.toDOM
  return {
    ...spec,
    attrs: { ...(spec.attrs ?? {}), block_id: { default: null, validate: 'string|null' } },
    parseDOM,
    toDOM: toDOM ? (node: PMNode) => withIdAttr(toDOM(node), node.attrs.block_id) : undefined,
  }
}

const nodes: Record<string, NodeSpec> = {
  doc: { content: 'block+' },
  paragraph: withBlockId({
    group: 'block',
    content: 'inline*',
    parseDOM: [{ tag: 'p' }],
    toDOM: () => ['p', 0],
  }),
  blockquote: withBlockId({
    group: 'block',
    content: 'block+',
    defining: true,
    parseDOM: [{ tag: 'blockquote' }],
    toDOM: () => ['blockquote', 0],
  }),
  horizontal_rule: {
    group: 'block',
    parseDOM: [{ tag: 'hr' }],
    toDOM: () => ['hr'],
  },
  heading: withBlockId({
    group: 'block',
    content: 'inline*',
    defining: true,
    attrs: { level: { default: 1, validate: checkHeadingLevel } },
    parseDOM: HEADING_LEVELS.map((level) => ({ tag: `h${level}`, attrs: { level } })),
    // The level was checked when the node was made; the tag name never takes anything else.
    toDOM: (node) => [`h${HEADING_LEVELS.includes(node.attrs.level) ? node.attrs.level : 1}`, 0],
  }),
  code_block: {
    group: 'block',
    content: 'text*',
    marks: '',
    code: true,
    defining: true,
    parseDOM: [{ tag: 'pre', preserveWhitespace: 'full' }],
    toDOM: () => ['pre', ['code', 0]],
  },
  text: { group: 'inline' },
  image: {
    group: 'inline',
    inline: true,
    draggable: true,
    attrs: { src: { validate: 'string' }, alt: { default: null, validate: 'string|null' }, title: { default: null, validate: 'string|null' } },
    parseDOM: [
      {
        tag: 'img[src]',
        getAttrs: (dom: HTMLElement) => ({
          src: dom.getAttribute('src'),
          title: dom.getAttribute('title'),
          alt: dom.getAttribute('alt'),
        }),
      },
    ],
    toDOM: (node) => ['img', { src: node.attrs.src, alt: node.attrs.alt, title: node.attrs.title }],
  },
  hard_break: {
    group: 'inline',
    inline: true,
    selectable: false,
    parseDOM: [{ tag: 'br' }],
    toDOM: () => ['br'],
  },
  metaField: {
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    attrs: { field: { validate: 'string' }, round: { default: null, validate: 'string|number|null' } },
    parseDOM: [
      {
        tag: 'span[data-meta-field]',
        getAttrs: (dom: HTMLElement) => ({
          field: dom.getAttribute('data-meta-field'),
          round: dom.getAttribute('data-meta-round') || null,
        }),
      },
    ],
    toDOM: (node) => {
      const attrs: Record<string, string> = { 'data-meta-field': String(node.attrs.field), class: 'meta-field' }
      if (node.attrs.round !== null && node.attrs.round !== undefined) attrs['data-meta-round'] = String(node.attrs.round)
      return ['span', attrs]
    },
  },
}

const marks: Record<string, MarkSpec> = {
  link: {
    attrs: { href: { validate: 'string' }, title: { default: null, validate: 'string|null' } },
    inclusive: false,
    parseDOM: [
      {
        tag: 'a[href]',
        getAttrs: (dom: HTMLElement) => {
          const href = dom.getAttribute('href')
          return isAllowedLinkHref(href) ? { href, title: dom.getAttribute('title') } : false
        },
      },
    ],
    // A stored link with another target is shown as plain text.
    toDOM: (mark) => (isAllowedLinkHref(mark.attrs.href) ? ['a', { href: mark.attrs.href, title: mark.attrs.title }, 0] : ['span', 0]),
  },
  em: {
    parseDOM: [
      { tag: 'i' },
      { tag: 'em' },
      { style: 'font-style=italic' },
      { style: 'font-style=normal', clearMark: (m) => m.type.name === 'em' },
    ],
    toDOM: () => ['em', 0],
  },
  strong: {
    parseDOM: [
      { tag: 'strong' },
      { tag: 'b', getAttrs: (dom: HTMLElement) => dom.style.fontWeight !== 'normal' && null },
      { style: 'font-weight=400', clearMark: (m) => m.type.name === 'strong' },
      { style: 'font-weight', getAttrs: (value: string) => /^(bold(er)?|[5-9]\d{2,})$/.test(value) && null },
    ],
    toDOM: () => ['strong', 0],
  },
  code: {
    code: true,
    parseDOM: [{ tag: 'code' }],
    toDOM: () => ['code', 0],
  },
  underline: {
    parseDOM: [{ tag: 'u' }, { style: 'text-decoration=underline' }],
    toDOM: () => ['u', 0],
  },
  strikethrough: {
    parseDOM: [{ tag: 's' }, { tag: 'del' }, { style: 'text-decoration=line-through' }],
    toDOM: () => ['s', 0],
  },
  subscript: {
    excludes: 'subscript superscript',
    parseDOM: [{ tag: 'sub' }],
    toDOM: () => ['sub', 0],
  },
  superscript: {
    excludes: 'superscript subscript',
    parseDOM: [{ tag: 'sup' }],
    toDOM: () => ['sup', 0],
  },
  comment: {
    attrs: { id: { validate: 'string' } },
    inclusive: false,
    parseDOM: [{ tag: 'span[data-comment-id]', getAttrs: (dom: HTMLElement) => ({ id: dom.getAttribute('data-comment-id') }) }],
    toDOM: (mark) => ['span', { 'data-comment-id': mark.attrs.id, class: 'comment-highlight' }, 0],
  },
}

/** The schema every chapter and front-matter page is built with. */
export const chapterSchema = new Schema({ nodes, marks })
