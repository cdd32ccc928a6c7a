// Autocorrect of typed text: the three capitalisation rules, tried in order against
// the text of the block before the cursor (at most 500 characters, inline leaves as
// U+FFFC) followed by the typed text. A correction is one transaction that also
// inserts the typed text, so one undo takes both back. Not inside code blocks,
// not while an input-method composition runs.
import { Plugin, PluginKey } from 'prosemirror-state'
import type { EditorState, Transaction } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'

export interface AutocorrectRule {
  name: string
  pattern: RegExp
  /** The replacement of the whole match. */
  replace: (match: RegExpExecArray) => string
}

/** The rules, in the order they are tried. */
export const AUTOCORRECT_RULES: readonly AutocorrectRule[] = [
  {
    name: 'lone-i',
    pattern: /(^|[\s("'“‘])i([\s.,;:!?)"'”’])$/u,
    replace: (m) => `${m[1]}I${m[2]}`,
  },
  {
    name: 'sentence-start',
    pattern: /([.!?…]["'”’)]?\s+)(\p{Ll})$/u,
    replace: (m) => m[1] + m[2].toUpperCase(),
  },
  {
    name: 'block-start',
    pattern: /^(["'“‘(]?)(\p{Ll})$/u,
    replace: (m) => m[1] + m[2].toUpperCase(),
  },
]

export const AUTOCORRECT_WINDOW = 500
const LEAF_CHAR = '\uFFFC'

/** The text before `pos` in its text block, leaves read as U+FFFC, at most the last 500 characters. */
export function textBeforeCursor(state: EditorState, pos: number): string | null {
  const $pos = state.doc.resolve(pos)
  const block = $pos.parent
  if (!block.isTextblock || block.type.spec.code) return null
  // Each position of a text block's content is one character here (a letter or a leaf), so
  // the window is read alone: the whole block's text would cost a paragraph's length a key.
  return block.textBetween(Math.max(0, $pos.parentOffset - AUTOCORRECT_WINDOW), $pos.parentOffset, undefined, LEAF_CHAR)
}

/** The first rule that changes `tested`: the start of its match in `tested` and the new text. */
export function findCorrection(tested: string, typedLength: number): { start: number; matched: string; result: string } | null {
  for (const rule of AUTOCORRECT_RULES) {
    const m = rule.pattern.exec(tested)
    if (!m || m[0].length < typedLength) continue
    const result = rule.replace(m)
    if (result === m[0]) continue
    return { start: m.index, matched: m[0], result }
  }
  return null
}

/**
 * The transaction that inserts `text` over from..to with the first applicable
 * correction, or null when no rule changes anything (the text is then typed as usual).
 * Only the characters that differ are replaced, so the marks of the rest stay put.
 */
export function autocorrectTransaction(state: EditorState, from: number, to: number, text: string): Transaction | null {
  const before = textBeforeCursor(state, from)
  if (before === null) return null
  const tested = before + text
  const found = findCorrection(tested, text.length)
  if (!found) return null
  const tr = text === '' ? state.tr : state.tr.insertText(text, from, to)
  const end = from + text.length
  const matchStart = end - found.matched.length
  let prefix = 0
  while (prefix < found.matched.length && prefix < found.result.length && found.matched[prefix] === found.result[prefix]) prefix++
  let suffix = 0
  while (
    suffix < found.matched.length - prefix &&
    suffix < found.result.length - prefix &&
    found.matched[found.matched.length - 1 - suffix] === found.result[found.result.length - 1 - suffix]
  )
    suffix++
  const a = matchStart + prefix
  const b = end - suffix
  const replacement = found.result.slice(prefix, found.result.length - suffix)
  const marks = tr.doc.nodeAt(a)?.marks ?? []
  tr.replaceWith(a, b, state.schema.text(replacement, marks))
  return tr.scrollIntoView()
}

export const autocorrectPluginKey = new PluginKey('autocorrect')

function correctAfterComposition(view: EditorView): void {
  if (view.isDestroyed || view.composing) return
  const { selection } = view.state
  if (!selection.empty) return
  const tr = autocorrectTransaction(view.state, selection.from, selection.from, '')
  if (tr) view.dispatch(tr)
}

/** The editor plugin that applies `AUTOCORRECT_RULES` to typed text. */
export const autocorrectPlugin = new Plugin({
  key: autocorrectPluginKey,
  props: {
    handleTextInput(view, from, to, text) {
      if (view.composing) return false
      const tr = autocorrectTransaction(view.state, from, to, text)
      if (!tr) return false
      view.dispatch(tr)
      return true
    },
    handleDOMEvents: {
      compositionend(view) {
        // The composed text is applied after this event; look once it is in.
        setTimeout(() => correctAfterComposition(view), 0)
        return false
      },
    },
  },
})
