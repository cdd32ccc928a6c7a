// The opening lines of a chapter for its plan card: the first sentences of the text of
// its document, cut back to a whole word when too long, "…" when anything was left out.
import { WHITE_SPACE_CLASS, trimText } from '../../story-db/index'

type Node = { text?: unknown; content?: unknown }

function textOf(node: unknown): string {
  if (node === null || typeof node !== 'object') return ''
  const n = node as Node
  if (typeof n.text === 'string') return n.text
  return Array.isArray(n.content) ? n.content.map(textOf).join('') : ''
}

// Non-terminators, one or more terminators, closing quotes and brackets, then blanks.
const SENTENCE = new RegExp(`[^.!?]+[.!?]+["'\u201d\u2019)\\]]*[${WHITE_SPACE_CLASS}]*`, 'g')
const BLANK = `[${WHITE_SPACE_CLASS}]`
const TRAILING_BLANKS = new RegExp(`${BLANK}+$`)
const TRAILING_WORD = new RegExp(`[^${WHITE_SPACE_CLASS}]+$`)

export function openingExcerpt(doc: unknown, sentences = 2, maximum = 220): string {
  const blocks = Array.isArray((doc as Node | null)?.content) ? ((doc as Node).content as unknown[]) : []
  const whole = blocks
    .map((b) => trimText(textOf(b)))
    .filter((t) => t !== '')
    .join(' ')
  if (whole === '') return ''
  const found = whole.match(SENTENCE) ?? []
  let text = found.length > 0 ? trimText(found.slice(0, sentences).join('')) : whole
  let cut = text.length < whole.length
  if (text.length > maximum) {
    const kept = text.slice(0, maximum)
    const partial = TRAILING_WORD.test(kept) && !new RegExp(BLANK).test(text[maximum])
    const back = (partial ? kept.replace(TRAILING_WORD, '') : kept).replace(TRAILING_BLANKS, '')
    // A single word longer than the limit keeps its hard cut.
    text = back === '' ? kept : back
    cut = true
  }
  return cut ? text + '…' : text
}
