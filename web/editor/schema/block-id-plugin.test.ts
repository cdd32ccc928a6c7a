import { describe, expect, it } from 'vitest'
import { joinBackward, splitBlock } from 'prosemirror-commands'
import { Slice } from 'prosemirror-model'
import type { Command, EditorState } from 'prosemirror-state'
import { blockIdPlugin, preparePastedSlice, restampTransaction } from './block-id-plugin'
import { chapterSchema } from './chapter-schema'
import { isAllowedLinkHref } from './links'
import { setHeading, setParagraph, wrapInBlockquote } from '../component/commands'
import { blockIds, blockTexts, doc, h, p, stateOf, text } from '../testing/docs'

function run(state: EditorState, command: Command): EditorState {
  let next = state
  const handled = command(state, (tr) => {
    next = state.apply(tr)
  })
  expect(handled).toBe(true)
  return next
}

const isUuid = (id: unknown) => typeof id === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-/.test(id)

describe('blockIdPlugin', () => {
  const two = doc(p('A', 'first'), p('B', 'second'))

  it('typing keeps the ids; a repeated id that came with the document, or one set later, is still re-issued', () => {
    const typed = stateOf(two, [blockIdPlugin], 2).apply(stateOf(two, [blockIdPlugin], 2).tr.insertText('x'))
    expect(blockIds(typed)).toEqual(['A', 'B'])
    const repeated = stateOf(doc(p('A', 'first'), p('A', 'second')), [blockIdPlugin], 2)
    const fixed = repeated.apply(repeated.tr.insertText('x'))
    expect(blockIds(fixed)[0]).toBe('A')
    expect(isUuid(blockIds(fixed)[1])).toBe(true)
    const tr = typed.tr.insertText('y')
    const again = typed.apply(tr.setNodeAttribute(tr.doc.firstChild!.nodeSize, 'block_id', 'A'))
    expect(blockIds(again)[0]).toBe('A')
    expect(isUuid(blockIds(again)[1])).toBe(true)
    const more = again.apply(again.tr.insertText('z', 3))
    expect(blockIds(more)).toEqual(blockIds(again))
  })

  it('Enter in the middle keeps the id on the first half and re-issues the second', () => {
    const state = run(stateOf(two, [blockIdPlugin], 4), splitBlock)
    expect(blockTexts(state)).toEqual(['fir', 'st', 'second'])
    const [a, fresh, b] = blockIds(state)
    expect([a, b]).toEqual(['A', 'B'])
    expect(isUuid(fresh)).toBe(true)
  })

  it('Enter at the end of a block gives the new paragraph a new id', () => {
    const state = run(stateOf(two, [blockIdPlugin], 6), splitBlock)
    expect(blockIds(state)[0]).toBe('A')
    expect(isUuid(blockIds(state)[1])).toBe(true)
  })

  it('joining two blocks keeps the first block and its id', () => {
    const state = run(stateOf(two, [blockIdPlugin], 8), joinBackward)
    expect(blockTexts(state)).toEqual(['firstsecond'])
    expect(blockIds(state)).toEqual(['A'])
  })

  it('a change of type or level is a new block; asking for what a block is changes nothing', () => {
    const heading = run(stateOf(two, [blockIdPlugin], 2), setHeading(1))
    expect(heading.doc.firstChild!.type.name).toBe('heading')
    expect(blockIds(heading)[0]).not.toBe('A')
    expect(isUuid(blockIds(heading)[0])).toBe(true)
    expect(setHeading(1)(heading)).toBe(false)
    const level2 = run(heading, setHeading(2))
    expect(blockIds(level2)[0]).not.toBe(blockIds(heading)[0])
    const back = run(level2, setParagraph)
    expect(back.doc.firstChild!.type.name).toBe('paragraph')
    expect(blockIds(back)[1]).toBe('B')
  })

  it('wrapping in a blockquote gives the blockquote a new id', () => {
    const state = run(stateOf(two, [blockIdPlugin], 2), wrapInBlockquote)
    expect(state.doc.firstChild!.type.name).toBe('blockquote')
    expect(isUuid(blockIds(state)[0])).toBe(true)
    expect(blockIds(state)[1]).toBe('B')
  })

  it('a repeated or missing id is re-issued; the first holder keeps it', () => {
    const state = stateOf(doc(p('A', 'one'), p('A', 'two'), p(null, 'three'), h(2, '', 'four')))
    const next = state.apply(restampTransaction(state)!)
    const ids = blockIds(next)
    expect(ids[0]).toBe('A')
    expect(new Set(ids).size).toBe(4)
    expect(ids.slice(1).every(isUuid)).toBe(true)
    expect(restampTransaction(next)).toBeNull()
  })

  it('a transaction that leaves every id distinct appends nothing', () => {
    const state = stateOf(two, [blockIdPlugin])
    const tr = state.tr.insertText('x', 2)
    const { transactions } = state.applyTransaction(tr)
    expect(transactions).toHaveLength(1)
  })
})

describe('pasting blocks', () => {
  function paste(state: EditorState, blocks: Record<string, unknown>[], open = 0): EditorState {
    const fragment = chapterSchema.nodeFromJSON(doc(...blocks)).content
    const slice = preparePastedSlice(new Slice(fragment, open, open))
    return state.apply(state.tr.replaceSelection(slice))
  }

  it('pasted copies of blocks from this chapter get fresh ids; the source keeps its own', () => {
    const state = stateOf(doc(p('A', 'alpha'), p('B', 'beta')), [blockIdPlugin], 0 + 1)
    const next = paste(state, [p('B', 'beta'), p('A', 'alpha')])
    const ids = blockIds(next)
    expect(blockTexts(next)).toEqual(['beta', 'alpha', 'alpha', 'beta'])
    expect(ids.slice(2)).toEqual(['A', 'B'])
    expect(ids.slice(0, 2).every(isUuid)).toBe(true)
    expect(new Set(ids).size).toBe(4)
  })

  it('a block pasted from another chapter never brings its id along', () => {
    const state = stateOf(doc(p('A', 'alpha')), [blockIdPlugin])
    const next = paste(state, [p('OTHER-CHAPTER', 'foreign')], 1)
    expect(blockIds(next)).not.toContain('OTHER-CHAPTER')
  })

  it('pasted links keep only http, https, mailto, tel and anchors', () => {
    const linked = (href: string) => p('L', text('x'), { type: 'text', text: href, marks: [{ type: 'link', attrs: { href, title: null } }] })
    const hrefs = ['https://a.example/', 'http://b.example', 'mailto:me@x.example', 'tel:+1', '#ch2', 'javascript:alert(1)', 'data:text/html,x', 'file:///etc/passwd', 'vbscript:x']
    const state = stateOf(doc(p('A')), [blockIdPlugin])
    const next = paste(state, hrefs.map(linked))
    const kept: string[] = []
    next.doc.descendants((n) => {
      for (const m of n.marks) if (m.type.name === 'link') kept.push(m.attrs.href as string)
      return true
    })
    expect(kept).toEqual(['https://a.example/', 'http://b.example', 'mailto:me@x.example', 'tel:+1', '#ch2'])
    expect(next.doc.textContent).toContain('javascript:alert(1)')
  })
})

describe('isAllowedLinkHref', () => {
  it.each([
    ['https://x.example', true],
    ['HTTPS://X.EXAMPLE', true],
    ['  mailto:a@b.example', true],
    ['#anchor', true],
    ['java\tscript:alert(1)', false],
    [' javascript:alert(1)', false],
    ['\u0001javascript:alert(1)', false],
    ['JaVaScRiPt:alert(1)', false],
    ['relative/path', false],
    ['//host.example/x', false],
    ['', false],
  ])('%j → %s', (href, allowed) => {
    expect(isAllowedLinkHref(href)).toBe(allowed)
  })
})
