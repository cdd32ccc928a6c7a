import { describe, expect, it } from 'vitest'
import { doc, h, p, text } from '../testing/docs'
import { openingExcerpt } from './opening-excerpt'

const sentence300 = `${'Rain '.repeat(59)}fell.` // 300 characters, one sentence

describe('openingExcerpt', () => {
  it.each([
    ['two sentences of three, cut', doc(p('a', 'Rain fell. It fell all night! Nobody slept.')), 'Rain fell. It fell all night!…'],
    ['exactly two sentences: nothing left out', doc(p('a', 'Rain fell. It fell all night!')), 'Rain fell. It fell all night!'],
    ['closing quotes stay with their sentence', doc(p('a', 'He said “Go.” Then left. Again.')), 'He said “Go.” Then left.…'],
    ['closing brackets too', doc(p('a', "It ended (finally.) 'Then more.' Extra.")), "It ended (finally.) 'Then more.'…"],
    ['runs of terminators end one sentence', doc(p('a', 'What?! No... Yes.')), 'What?! No...…'],
    ['paragraphs joined with one blank, empty ones dropped', doc(p('a', '  One.  '), p('b'), h(1, 'c', 'Two.'), p('d', 'Three.')), 'One. Two.…'],
    ['text after the last terminator belongs to no sentence', doc(p('a', 'One. And then')), 'One.…'],
    ['no terminator at all: the whole paragraph', doc(p('a', 'a paragraph that never ends')), 'a paragraph that never ends'],
    ['marks and fields count only by their text', doc(p('a', text('Bold', ['strong']), { type: 'metaField', attrs: { field: 'title', round: null } }, ' move.')), 'Bold move.'],
    ['empty document', doc(p('a')), ''],
    ['no content at all', { type: 'doc' }, ''],
  ])('%s', (_name, input, expected) => expect(openingExcerpt(input)).toBe(expected))

  it('a sentence longer than the limit is cut back to a whole word', () => {
    const out = openingExcerpt(doc(p('a', sentence300)))
    expect(out.endsWith('…')).toBe(true)
    const kept = out.slice(0, -1)
    expect(kept.length).toBeLessThanOrEqual(220)
    expect(sentence300.startsWith(kept)).toBe(true)
    expect(kept).toMatch(/Rain$/)
    expect(sentence300[kept.length]).toBe(' ')
  })

  it('a text without terminators longer than the limit is cut too: a partial last word goes, a whole one stays', () => {
    const words = 'abcd '.repeat(70).trim() // word k at 5k..5k+3, a blank at 5k+4
    expect(openingExcerpt(doc(p('a', words)))).toBe(`${'abcd '.repeat(44).trim()}…`)
    expect(openingExcerpt(doc(p('a', words)), 2, 219)).toBe(`${'abcd '.repeat(44).trim()}…`)
    expect(openingExcerpt(doc(p('a', words)), 2, 218)).toBe(`${'abcd '.repeat(43).trim()}…`)
  })

  it('takes other counts and limits; one word longer than the limit keeps its hard cut', () => {
    expect(openingExcerpt(doc(p('a', 'A. B. C.')), 1)).toBe('A.…')
    expect(openingExcerpt(doc(p('a', 'x'.repeat(30))), 2, 10)).toBe(`${'x'.repeat(10)}…`)
  })
})
