// A chapter document built and checked against the schema as it was loaded: the editor takes
// that node instead of building the same one again from the JSON (a long chapter's worth).
import type { Node } from 'prosemirror-model'

const built = new WeakMap<object, Node>()

export function rememberBuilt(json: object, node: Node): void {
  built.set(json, node)
}

/** The node built from this very JSON object when it was loaded, taken once; null otherwise. */
export function takeBuilt(json: object): Node | null {
  const node = built.get(json) ?? null
  built.delete(json)
  return node
}
