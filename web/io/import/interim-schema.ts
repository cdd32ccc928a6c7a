// The chapter document's nodes and marks with their HTML parse rules, as the importer
// reads converted Word HTML. Stands in for the editor's schema until that exists.
import { Schema, type Attrs, type NodeSpec, type MarkSpec } from 'prosemirror-model'

function blockIdFrom(dom: HTMLElement): string | null {
  return dom.getAttribute('data-block-id') || null
}

function withBlockId(spec: NodeSpec): NodeSpec {
  return {
    ...spec,
    attrs: { ...(spec.attrs ?? {}), block_id: { default: null } },
    parseDOM: (spec.parseDOM ?? []).map((rule) => ({
      ...rule,
      getAttrs: (dom: HTMLElement) => ({ ...((rule.attrs as Attrs) ?? {}), block_id: blockIdFrom(dom) }),
    })),
  }
}

const nodes: Record<string, NodeSpec> = {
  doc: { content: 'block+' },
  paragraph: withBlockId({ group: 'block', content: 'inline*', parseDOM: [{ tag: 'p' }] }),
  blockquote: withBlockId({ group: 'block', content: 'block+', defining: true, parseDOM: [{ tag: 'blockquote' }] }),
  horizontal_rule: { group: 'block', parseDOM: [{ tag: 'hr' }] },
  heading: withBlockId({
    group: 'block',
    content: 'inline*',
    defining: true,
    attrs: { level: { default: 1 } },
    parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({ tag: `h${level}`, attrs: { level } })),
  }),
  code_block: { group: 'block', content: 'text*', marks: '', code: true, defining: true, parseDOM: [{ tag: 'pre', preserveWhitespace: 'full' }] },
  text: { group: 'inline' },
  image: {
    group: 'inline',
    inline: true,
    draggable: true,
    attrs: { src: {}, alt: { default: null }, title: { default: null } },
    parseDOM: [
      {
        tag: 'img[src]',
        getAttrs: (dom: HTMLElement) => ({ src: dom.getAttribute('src'), title: dom.getAttribute('title'), alt: dom.getAttribute('alt') }),
      },
    ],
  },
  hard_break: { group: 'inline', inline: true, selectable: false, parseDOM: [{ tag: 'br' }] },
  metaField: {
    group: 'inline',
    inline: true,
    atom: true,
    selectable: true,
    attrs: { field: {}, round: { default: null } },
    parseDOM: [
      {
        tag: 'span[data-meta-field]',
        getAttrs: (dom: HTMLElement) => ({ field: dom.getAttribute('data-meta-field'), round: dom.getAttribute('data-meta-round') || null }),
      },
    ],
  },
}

const marks: Record<string, MarkSpec> = {
  link: {
    attrs: { href: {}, title: { default: null } },
    inclusive: false,
    parseDOM: [{ tag: 'a[href]', getAttrs: (dom: HTMLElement) => ({ href: dom.getAttribute('href'), title: dom.getAttribute('title') }) }],
  },
  em: {
    parseDOM: [{ tag: 'i' }, { tag: 'em' }, { style: 'font-style=italic' }, { style: 'font-style=normal', clearMark: (m) => m.type.name === 'em' }],
  },
  strong: {
    parseDOM: [
      { tag: 'strong' },
      { tag: 'b', getAttrs: (dom: HTMLElement) => dom.style.fontWeight !== 'normal' && null },
      { style: 'font-weight=400', clearMark: (m) => m.type.name === 'strong' },
      { style: 'font-weight', getAttrs: (value: string) => /^(bold(er)?|[5-9]\d{2,})$/.test(value) && null },
    ],
  },
  code: { code: true, parseDOM: [{ tag: 'code' }] },
  underline: { parseDOM: [{ tag: 'u' }, { style: 'text-decoration=underline' }] },
  strikethrough: { parseDOM: [{ tag: 's' }, { tag: 'del' }, { style: 'text-decoration=line-through' }] },
  subscript: { excludes: 'superscript', parseDOM: [{ tag: 'sub' }] },
  superscript: { excludes: 'subscript', parseDOM: [{ tag: 'sup' }] },
  comment: {
    attrs: { id: {} },
    inclusive: false,
    parseDOM: [{ tag: 'span[data-comment-id]', getAttrs: (dom: HTMLElement) => ({ id: dom.getAttribute('data-comment-id') }) }],
  },
}

export const interimChapterSchema = new Schema({ nodes, marks })
