import { describe, expect, it } from 'vitest'
import type { EditorState } from 'prosemirror-state'
import { blockContainmentPlugin, CONTAINED_CLASS, CONTAIN_DOWN_TO_BLOCKS, CONTAIN_FROM_BLOCKS, containsBlocks, keepsContained } from './block-containment'
import { PASTE_PART_BLOCKS, PASTE_PART_BLOCKS_CONTAINED, partBlocks } from './big-paste'
import { chapterSchema } from '../schema/chapter-schema'
import { doc, p, stateOf } from '../testing/docs'

const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36'
const WEBKITGTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15'

describe('containsBlocks', () => {
  it.each([
    ['Chromium', CHROMIUM, true],
    ['Edge', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36 Edg/156.0.0.0', true],
    ['Firefox', 'Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0', true],
    ['WebKitGTK', WEBKITGTK, false],
    ['Safari', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', false],
    ['unknown', '', true],
  ])('%s', (_, ua, expected) => {
    expect(containsBlocks(ua)).toBe(expected)
    // Where blocks are contained a paste goes in bigger parts.
    expect(partBlocks(ua)).toBe(expected ? PASTE_PART_BLOCKS_CONTAINED : PASTE_PART_BLOCKS)
  })
})

describe('which chapters are contained', () => {
  it.each([
    [false, 1, false],
    [false, CONTAIN_FROM_BLOCKS - 1, false],
    [false, CONTAIN_FROM_BLOCKS, true],
    [true, CONTAIN_FROM_BLOCKS - 1, true],
    [true, CONTAIN_DOWN_TO_BLOCKS, true],
    [true, CONTAIN_DOWN_TO_BLOCKS - 1, false],
    [false, CONTAIN_DOWN_TO_BLOCKS, false],
  ])('contained before: %s, %i blocks -> %s', (was, blocks, expected) => {
    expect(keepsContained(was, blocks)).toBe(expected)
  })

  const paragraphs = (n: number) => doc(...Array.from({ length: n }, (_, i) => p(`b${i}`, `Paragraph ${i + 1}.`)))
  /** The class the containment plugin puts on the editor in `state`. */
  const classOf = (state: EditorState) => {
    const attributes = state.plugins[0].props.attributes
    const attrs = typeof attributes === 'function' ? attributes.call(state.plugins[0], state) : attributes
    return attrs?.class ?? ''
  }
  /** Blocks appended (a positive count) or taken from the end (a negative one). */
  const resized = (state: EditorState, by: number) => {
    const tr = state.tr
    if (by > 0) tr.insert(state.doc.content.size, Array.from({ length: by }, () => chapterSchema.nodes.paragraph.create(null, chapterSchema.text('More.'))))
    else {
      let from = 0
      for (let i = 0; i < state.doc.childCount + by; i++) from += state.doc.child(i).nodeSize
      tr.delete(from, state.doc.content.size)
    }
    return state.apply(tr)
  }

  it('a chapter grows into containment and leaves it only well below where it came in', () => {
    let state = stateOf(paragraphs(300), [blockContainmentPlugin(CHROMIUM)])
    const seen: Array<[number, string]> = [[state.doc.childCount, classOf(state)]]
    for (const by of [CONTAIN_FROM_BLOCKS - 301, 1, -100, -(CONTAIN_FROM_BLOCKS - 100 - CONTAIN_DOWN_TO_BLOCKS), -1, 150]) {
      state = resized(state, by)
      seen.push([state.doc.childCount, classOf(state)])
    }
    expect(seen).toEqual([
      [300, ''],
      [CONTAIN_FROM_BLOCKS - 1, ''],
      [CONTAIN_FROM_BLOCKS, CONTAINED_CLASS],
      [CONTAIN_FROM_BLOCKS - 100, CONTAINED_CLASS],
      [CONTAIN_DOWN_TO_BLOCKS, CONTAINED_CLASS],
      [CONTAIN_DOWN_TO_BLOCKS - 1, ''],
      [CONTAIN_DOWN_TO_BLOCKS + 149, ''],
    ])
  })

  it.each([
    ['Chromium', CHROMIUM, CONTAINED_CLASS],
    ['WebKitGTK', WEBKITGTK, ''],
  ])('a chapter opened long in %s', (_, ua, expected) => {
    expect(classOf(stateOf(paragraphs(CONTAIN_FROM_BLOCKS + 50), [blockContainmentPlugin(ua)]))).toBe(expected)
  })
})
