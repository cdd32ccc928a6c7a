// Long tab-free top-level blocks get the class that lays them out on WebKit's fast path; short
// blocks and blocks holding a tab are left as they are.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import type { Command } from 'prosemirror-state'
import ProseMirror from './ProseMirror.vue'
import { LONG_BLOCK_CLASS, LONG_BLOCK_MIN } from './long-block'
import { doc, h, p, type DocJSON } from '../testing/docs'

const mounted: VueWrapper[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) if (w.exists()) w.unmount()
  document.body.innerHTML = ''
})

const long = 'word '.repeat(Math.ceil(LONG_BLOCK_MIN / 5))
const tabbed = long.slice(0, 200) + '\t' + long.slice(200)
const short = 'A short paragraph.'

function editorOf(content: DocJSON) {
  const wrapper = mount(ProseMirror, { props: { content }, attachTo: document.body, global: { plugins: [createVuetify()] } })
  mounted.push(wrapper)
  return { wrapper, editor: wrapper.vm as unknown as { runCommand(c: Command): void; getContent(): DocJSON | null } }
}

/** Whether each top-level block carries the class. */
const marked = (wrapper: VueWrapper) => [...wrapper.find('.ProseMirror').element.children].map((el) => el.classList.contains(LONG_BLOCK_CLASS))

describe('layout class of long blocks', () => {
  it.each([
    ['short blocks', doc(p('A', short), h(2, 'B', short)), [false, false]],
    ['a long paragraph among short ones', doc(p('A', short), p('B', long), p('C', short)), [false, true, false]],
    ['a long heading', doc(h(2, 'A', long)), [true]],
    ['a long paragraph holding a tab', doc(p('A', tabbed), p('B', long)), [false, true]],
    ['a block of exactly the limit', doc(p('A', 'x'.repeat(LONG_BLOCK_MIN - 2))), [false]],
    ['a block one position over it', doc(p('A', 'x'.repeat(LONG_BLOCK_MIN - 1))), [true]],
  ] as [string, DocJSON, boolean[]][])('%s', (_name, content, expected) => {
    const { wrapper, editor } = editorOf(content)
    expect(marked(wrapper)).toEqual(expected)
    // The class is the view's alone: the document keeps its text and attributes.
    expect(editor.getContent()).toEqual(content)
  })

  it('follows the block as it grows past the limit, takes a tab, loses it and shrinks back', () => {
    const { wrapper, editor } = editorOf(doc(p('A', short), p('B', short)))
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.insertText(long, 2)), true))
    expect(marked(wrapper)).toEqual([true, false])
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.insertText('\t', 5)), true))
    expect(marked(wrapper)).toEqual([false, false])
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.delete(5, 6)), true))
    expect(marked(wrapper)).toEqual([true, false])
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.delete(2, 2 + long.length)), true))
    expect(marked(wrapper)).toEqual([false, false])
    expect(wrapper.find('.ProseMirror').element.children[0].textContent).toBe(short)
  })
})
