import { afterEach, describe, expect, it, vi } from 'vitest'
import type { EditorState, Transaction } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import { blockContainmentPlugin, CONTAINED_CLASS, CONTAIN_AT_ONCE_BLOCKS, containsBlocks } from './block-containment'
import { nextTask } from '../../storage/index'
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
  const paragraphs = (n: number) => doc(...Array.from({ length: n }, (_, i) => p(`b${i}`, `Paragraph ${i + 1}.`)))
  /** The class the containment plugin puts on the editor in `state`. */
  const classOf = (state: EditorState) => {
    const plugin = state.plugins[0]
    const attributes = plugin.props.attributes
    return (typeof attributes === 'function' ? attributes.call(plugin, state) : attributes)?.class ?? ''
  }
  /** Appends blocks (a positive count) or takes them from the end (a negative one). */
  const resizing = (state: EditorState, by: number): Transaction => {
    const tr = state.tr
    if (by > 0) tr.insert(state.doc.content.size, Array.from({ length: by }, () => chapterSchema.nodes.paragraph.create(null, chapterSchema.text('More.'))))
    else {
      let from = 0
      for (let i = 0; i < state.doc.childCount + by; i++) from += state.doc.child(i).nodeSize
      tr.delete(from, state.doc.content.size)
    }
    return tr
  }

  /** A stand-in for the editor's view over the plugin, with the page's frames and tasks run by hand. */
  function harness(ua: string, blocks: number) {
    const plugin = blockContainmentPlugin(ua)
    const frames: Array<() => void> = []
    vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f))
    const view = {
      state: stateOf(paragraphs(blocks), [plugin]),
      dispatch(tr: Transaction) {
        view.state = view.state.apply(tr)
        shown.update(view as unknown as EditorView, view.state)
      },
    }
    const shown = plugin.spec.view!(view as unknown as EditorView) as { update: (v: EditorView, prev: EditorState) => void; destroy: () => void }
    return {
      view,
      shown,
      /** One frame painted, and the task after it run. */
      frame: async () => {
        for (const f of frames.splice(0)) f()
        await nextTask()
        await nextTask()
      },
      /** A chapter opened: a fresh state over the same plugins. */
      open: (n: number) => {
        const prev = view.state
        view.state = stateOf(paragraphs(n), [plugin])
        shown.update(view as unknown as EditorView, prev)
      },
    }
  }
  afterEach(() => vi.unstubAllGlobals())

  it('a chapter of a few hundred blocks: laid out whole for its first frame, contained after it, and again for the next chapter', async () => {
    const h = harness(CHROMIUM, 400)
    expect(classOf(h.view.state)).toBe('')
    await h.frame()
    expect(classOf(h.view.state)).toBe(CONTAINED_CLASS)
    // It stays so, whatever the chapter's length becomes.
    h.view.dispatch(resizing(h.view.state, -399))
    expect([h.view.state.doc.childCount, classOf(h.view.state)]).toEqual([1, CONTAINED_CLASS])
    h.open(300)
    expect(classOf(h.view.state)).toBe('')
    await h.frame()
    expect(classOf(h.view.state)).toBe(CONTAINED_CLASS)
  })

  it.each([
    ['opened long', CONTAIN_AT_ONCE_BLOCKS, 0],
    ['made long by a paste before its first frame', 300, CONTAIN_AT_ONCE_BLOCKS - 300],
  ])('a chapter %s is contained at once', (_, blocks, added) => {
    const h = harness(CHROMIUM, blocks)
    if (added > 0) h.view.state = h.view.state.apply(resizing(h.view.state, added))
    expect(classOf(h.view.state)).toBe(CONTAINED_CLASS)
  })

  it('a chapter one block short of that waits for its first frame', () => {
    expect(classOf(harness(CHROMIUM, CONTAIN_AT_ONCE_BLOCKS - 1).view.state)).toBe('')
  })

  it('WebKit never contains, at once or after a frame', async () => {
    const h = harness(WEBKITGTK, CONTAIN_AT_ONCE_BLOCKS + 10)
    await h.frame()
    expect(classOf(h.view.state)).toBe('')
  })

  it('a view gone before its first frame dispatches nothing', async () => {
    const h = harness(CHROMIUM, 10)
    const dispatch = vi.spyOn(h.view, 'dispatch')
    h.shown.destroy()
    await h.frame()
    expect(dispatch).not.toHaveBeenCalled()
  })
})
