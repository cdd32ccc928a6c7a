// A paragraph too long to spell-check as one types is left unchecked; every other one is checked.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import type { Command } from 'prosemirror-state'
import ProseMirror from './ProseMirror.vue'
import { SPELLCHECK_MAX_BLOCK } from './spellcheck-limit'
import { doc, h, p, type DocJSON } from '../testing/docs'

const mounted: VueWrapper[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) if (w.exists()) w.unmount()
  document.body.innerHTML = ''
})

const long = 'word '.repeat(Math.ceil(SPELLCHECK_MAX_BLOCK / 5))
const short = 'A short paragraph.'

function editorOf(content: DocJSON) {
  const wrapper = mount(ProseMirror, { props: { content }, attachTo: document.body, global: { plugins: [createVuetify()] } })
  mounted.push(wrapper)
  return { wrapper, editor: wrapper.vm as unknown as { runCommand(c: Command): void } }
}

/** Each top-level block's own spellcheck attribute (null: inherited from the editor). */
const checks = (wrapper: VueWrapper) => [...wrapper.find('.ProseMirror').element.children].map((el) => el.getAttribute('spellcheck'))

describe('spell checking of long blocks', () => {
  it.each([
    ['short blocks', doc(p('A', short), h(2, 'B', short)), [null, null]],
    ['a long paragraph among short ones', doc(p('A', short), p('B', long), p('C', short)), [null, 'false', null]],
    ['a long heading', doc(h(2, 'A', long)), ['false']],
  ] as [string, DocJSON, (string | null)[]][])('%s', (_name, content, expected) => {
    const { wrapper } = editorOf(content)
    expect(wrapper.find('.ProseMirror').attributes('spellcheck')).toBe('true')
    expect(checks(wrapper)).toEqual(expected)
  })

  it('follows the block as it grows past the limit and shrinks back', async () => {
    const { wrapper, editor } = editorOf(doc(p('A', short), p('B', short)))
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.insertText(long, 2)), true))
    expect(checks(wrapper)).toEqual(['false', null])
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.delete(2, 2 + long.length)), true))
    expect(checks(wrapper)).toEqual([null, null])
    expect(wrapper.find('.ProseMirror').element.children[0].textContent).toBe(short)
  })
})
