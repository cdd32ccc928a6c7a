// The node view of a `metaField` atom: an inline element showing the resolved story
// value, or "⟨field⟩" when there is nothing to show. Live views register in a set so
// the component can refresh their text.
import type { Node as PMNode } from 'prosemirror-model'
import type { NodeView } from 'prosemirror-view'

export type MetaResolver = (field: string, round: string | null) => string | null | undefined

/** The text shown for a field: the resolver's answer, or the field id in angle brackets. */
export function metaFieldText(field: string, round: string | null, resolver: MetaResolver | undefined): string {
  const text = resolver ? resolver(field, round) : null
  return typeof text === 'string' && text !== '' ? text : `\u27e8${field}\u27e9`
}

export class MetaFieldView implements NodeView {
  readonly dom: HTMLElement
  readonly field: string
  readonly round: string | null

  constructor(
    node: PMNode,
    private readonly resolver: () => MetaResolver | undefined,
    private readonly live: Set<MetaFieldView>,
  ) {
    this.field = String(node.attrs.field)
    this.round = (node.attrs.round as string | null) ?? null
    this.dom = document.createElement('span')
    this.dom.className = 'meta-field'
    this.dom.setAttribute('data-meta-field', this.field)
    if (this.round !== null) this.dom.setAttribute('data-meta-round', this.round)
    this.dom.contentEditable = 'false'
    this.refresh()
    live.add(this)
  }

  refresh(): void {
    this.dom.textContent = metaFieldText(this.field, this.round, this.resolver())
  }

  ignoreMutation(): boolean {
    return true
  }

  destroy(): void {
    this.live.delete(this)
  }
}
