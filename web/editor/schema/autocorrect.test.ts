import { describe, expect, it } from 'vitest'
import { history, undo } from 'prosemirror-history'
import type { EditorState, Transaction } from 'prosemirror-state'
import { autocorrectTransaction, textBeforeCursor } from './autocorrect'
import { chapterSchema } from './chapter-schema'
import { doc, p, stateOf, text, type DocJSON } from '../testing/docs'

/** Types `typed` at the end of a one-block document; answers the block's text afterwards. */
function typeAtEnd(block: DocJSON, typed: string): { text: string; corrected: boolean; state: EditorState } {
  const state = stateOf(doc(block))
  const at = state.selection.from
  const tr = autocorrectTransaction(state, at, at, typed) ?? state.tr.insertText(typed, at, at)
  const next = state.apply(tr)
  return { text: next.doc.firstChild!.textContent, corrected: tr.docChanged && next.doc.firstChild!.textContent !== state.doc.firstChild!.textContent + typed, state: next }
}

const para = (value: string) => p('b1', ...(value ? [value] : []))

describe('autocorrect rules', () => {
  // [name, text of the block before the cursor, typed, expected block text]
  const cases: [string, string, string, string][] = [
    ['lone i then a blank at the start of a paragraph', 'i', ' ', 'I '],
    ['lone i then an apostrophe', 'i', "'", "I'"],
    ['lone i then a closing curly quote', 'So i', '\u2019', 'So I\u2019'],
    ['lone i after an opening parenthesis then a closing one', 'yes (i', ')', 'yes (I)'],
    ['lone i then a comma mid-sentence', 'And i', ',', 'And I,'],
    ['"in" is left alone', 'i', 'n', 'in'],
    ['an i inside a word is left alone', 'Hi', ' ', 'Hi '],
    ['sentence start after a full stop', 'It was late. ', 't', 'It was late. T'],
    ['sentence start after an ellipsis', 'Wait\u2026 ', 'n', 'Wait\u2026 N'],
    ['sentence start after a closing quote', 'He said "no." ', 'w', 'He said "no." W'],
    ['sentence start after an abbreviation (no exceptions)', 'See e.g. ', 't', 'See e.g. T'],
    ['sentence start needs a blank', 'It was late.', 't', 'It was late.t'],
    ['block start', '', 't', 'T'],
    ['block start after an opening parenthesis', '(', 'w', '(W'],
    ['block start after an opening curly quote', '\u201c', 'h', '\u201cH'],
    ['block start with a non-ASCII letter', '', '\u00e9', '\u00c9'],
    ['block start: a letter that upper-cases to two', '', '\u00df', 'SS'],
    ['no block start after another character', 'x', 't', 'xt'],
    ['an upper-case letter stays', '', 'T', 'T'],
  ]
  it.each(cases)('%s', (_name, before, typed, expected) => {
    expect(typeAtEnd(para(before), typed).text).toBe(expected)
  })

  it('types the whole sentence of the first-light scenario with its capitals', () => {
    let state = stateOf(doc(p('b1')))
    for (const ch of 'it was late. the rain had stopped.') {
      const at = state.selection.from
      state = state.apply(autocorrectTransaction(state, at, at, ch) ?? state.tr.insertText(ch, at, at))
    }
    expect(state.doc.textContent).toBe('It was late. The rain had stopped.')
  })
})

describe('autocorrect context', () => {
  it('reads inline leaves as U+FFFC, so a field or break is neither blank nor block start', () => {
    const field = { type: 'metaField', attrs: { field: 'title', round: null } }
    expect(typeAtEnd(p('b1', field), 't').text).toBe('t')
    expect(typeAtEnd(p('b1', 'Stop.', { type: 'hard_break' }), 't').text).toBe('Stop.t')
    const state = stateOf(doc(p('b1', 'a', { type: 'hard_break' }, 'b')))
    expect(textBeforeCursor(state, state.selection.from)).toBe('a\uFFFCb')
  })

  it('tests at most the last 500 characters before the cursor', () => {
    const long = 'x'.repeat(700) + '. '
    const state = stateOf(doc(para(long)))
    expect(textBeforeCursor(state, state.selection.from)).toHaveLength(500)
    expect(typeAtEnd(para(long), 'a').text.endsWith('. A')).toBe(true)
  })

  it.each([
    ['leaves inside the window', ['x'.repeat(600), { type: 'hard_break' }, 'ab', { type: 'hard_break' }, 'cd']],
    ['a leaf at the window edge', ['x'.repeat(499), { type: 'hard_break' }, 'y'.repeat(500)]],
    ['astral characters', ['😀'.repeat(400), 'end']],
  ] as [string, (string | Record<string, unknown>)[]][])('the last 500 characters of the whole text: %s', (_, content) => {
    const state = stateOf(doc(p('b1', ...content)))
    const whole = state.doc.firstChild!.textBetween(0, state.doc.firstChild!.content.size, undefined, '\uFFFC')
    expect(textBeforeCursor(state, state.selection.from)).toBe(whole.slice(-500))
  })

  it('does not run in a code block, but does in text with the code mark', () => {
    const code = stateOf(doc({ type: 'code_block', content: [text('x. ')] }))
    expect(autocorrectTransaction(code, code.selection.from, code.selection.from, 'a')).toBeNull()
    expect(typeAtEnd(p('b1', text('x. ', ['code'])), 'a').text).toBe('x. A')
  })

  it('replaces only the changed letter, so the marks of the matched text stay', () => {
    const { state } = typeAtEnd(p('b1', text('Now.', ['strong']), ' '), 'w')
    const runs: { text: string; marks: string[] }[] = []
    state.doc.firstChild!.forEach((n) => runs.push({ text: n.text!, marks: n.marks.map((m) => m.type.name) }))
    expect(runs.map((r) => r.text).join('')).toBe('Now. W')
    expect(runs).toEqual([
      { text: 'Now.', marks: ['strong'] },
      { text: ' W', marks: [] },
    ])
  })

  it('replaces a selection with the typed text, correcting against the text before it', () => {
    const state = stateOf(doc(para('Done. xyz')), [], 7, 10)
    const tr = autocorrectTransaction(state, 7, 10, 'n') as Transaction
    expect(state.apply(tr).doc.textContent).toBe('Done. N')
  })

  it('is one history step with the typed character', () => {
    let state = stateOf(doc(para('Yes. ')), [history()])
    const at = state.selection.from
    state = state.apply(autocorrectTransaction(state, at, at, 'n')!)
    expect(state.doc.textContent).toBe('Yes. N')
    undo(state, (tr) => {
      state = state.apply(tr)
    })
    expect(state.doc.textContent).toBe('Yes. ')
  })

  it('after a composition (nothing typed) corrects the text before the cursor', () => {
    const state = stateOf(doc(para('ok. w')))
    const tr = autocorrectTransaction(state, state.selection.from, state.selection.from, '')
    expect(tr && state.apply(tr).doc.textContent).toBe('ok. W')
    expect(chapterSchema.nodes.code_block.spec.code).toBe(true)
  })
})
