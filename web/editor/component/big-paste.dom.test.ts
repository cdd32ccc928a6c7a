// A paste of thousands of blocks is taken in a part at a time behind a progress note, and
// ends as the same document the toolkit's own paste gives, emitted for its save once it is
// in, undone in one step.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { undo } from 'prosemirror-history'
import { TextSelection, type Command, type EditorState } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import ProseMirror from './ProseMirror.vue'
import { BIG_PASTE_HTML, PASTE_PART_BLOCKS, textParts } from './big-paste'
import { doc, p, type DocJSON } from '../testing/docs'

type Editor = { runCommand(c: Command): void; getContent(): DocJSON | null; flush(): void; editorState: EditorState }

const mounted: VueWrapper[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) if (w.exists()) w.unmount()
  document.body.innerHTML = ''
})

const START = doc(p('A', 'Before the cut|after it'), p('B', 'Untouched'))

function editorAt(cursor: number) {
  const wrapper = mount(ProseMirror, { props: { content: START }, attachTo: document.body, global: { plugins: [createVuetify()] } })
  mounted.push(wrapper)
  const editor = wrapper.vm as unknown as Editor
  editor.runCommand((state, dispatch) => (dispatch!(state.tr.setSelection(TextSelection.create(state.doc, cursor))), true))
  return { wrapper, editor }
}

function withView<T>(editor: Editor, fn: (view: EditorView) => T): T {
  let out!: T
  editor.runCommand((_s, _d, view) => ((out = fn(view!)), true))
  return out
}

/** A paste event as the browser sends it. */
function paste(wrapper: VueWrapper, text: string, html: string): void {
  const data = { getData: (type: string) => (type === 'text/plain' ? text : type === 'text/html' ? html : '') }
  const event = new Event('paste', { bubbles: true, cancelable: true })
  Object.defineProperty(event, 'clipboardData', { value: data })
  wrapper.find('.ProseMirror').element.dispatchEvent(event)
}

const progress = (wrapper: VueWrapper) => wrapper.find('[data-testid="paste-progress"]')

/** The document without block identities, and whether every top-level block has a distinct one. */
function shape(json: DocJSON | null): { doc: string; distinctIds: boolean } {
  const ids = ((json?.content as DocJSON[]) ?? []).map((b) => (b.attrs as { block_id?: string } | undefined)?.block_id)
  const doc = JSON.stringify(json, (k, v) => (k === 'block_id' ? undefined : v))
  return { doc, distinctIds: ids.every((id) => typeof id === 'string' && id !== '') && new Set(ids).size === ids.length }
}

const lines = (n: number, word = 'Line') => Array.from({ length: n }, (_, i) => `${word} ${i + 1} of the pasted text`)
// Past one part of parsing and one part of blocks.
const many = PASTE_PART_BLOCKS + 1_700

const CASES: [string, string, string][] = [
  ['plain text lines', lines(many).join('\n'), ''],
  ['plain text with blank runs, Windows breaks, and breaks at both ends', `\r\n${lines(many).join('\r\n\r\n')}\n\n\n`, ''],
  ['HTML paragraphs', '', lines(Math.ceil(BIG_PASTE_HTML / 25)).map((l) => `<p>${l}</p>`).join('')],
  [
    'mixed HTML: headings, quotes, marks, lists, a rule, a code block',
    '',
    Array.from(
      { length: Math.ceil(BIG_PASTE_HTML / 100) },
      (_, i) => `<h2>Part ${i}</h2><p>Some <strong>bold</strong> and <em>slanted</em> words</p><blockquote><p>Quoted ${i}</p></blockquote><ul><li>Item</li></ul>${i % 50 === 0 ? '<hr><pre>a\nb</pre>' : ''}`,
    ).join(''),
  ],
]

describe('a big paste', () => {
  it.each(CASES)('%s: the document of the toolkit paste, a progress note meanwhile, one undo', async (_, text, html) => {
    const reference = editorAt(10)
    withView(reference.editor, (view) => (html ? view.pasteHTML(html) : view.pasteText(text)))
    const expected = shape(reference.editor.getContent())

    const { wrapper, editor } = editorAt(10)
    paste(wrapper, text, html)
    await wrapper.vm.$nextTick()
    expect(progress(wrapper).exists()).toBe(true)
    expect(progress(wrapper).text()).toMatch(/^Pasting… \d+%$/)
    await vi.waitFor(() => expect(progress(wrapper).exists()).toBe(false), { timeout: 20_000, interval: 20 })
    // Emitted for its save once it is in, not after the pause for typing.
    const emitted = wrapper.emitted('change') as DocJSON[][] | undefined
    expect(emitted && shape(emitted.at(-1)![0]).doc).toBe(expected.doc)

    const got = shape(editor.getContent())
    expect(got.doc).toBe(expected.doc)
    expect(got.distinctIds).toBe(true)
    expect(editor.editorState.selection.toJSON()).toEqual(reference.editor.editorState.selection.toJSON())
    editor.runCommand(undo)
    expect(editor.getContent()).toEqual(START)
  })

  it('is whole in the document read or emitted while it is taken in', async () => {
    const text = lines(many).join('\n')
    const reference = editorAt(10)
    withView(reference.editor, (view) => view.pasteText(text))
    const { wrapper, editor } = editorAt(10)
    paste(wrapper, text, '')
    await new Promise((r) => setTimeout(r, 0))
    editor.flush()
    const emitted = wrapper.emitted('change') as DocJSON[][]
    expect(shape(emitted.at(-1)![0]).doc).toBe(shape(reference.editor.getContent()).doc)
    await wrapper.vm.$nextTick()
    expect(progress(wrapper).exists()).toBe(false)
  })

  it('keys wait while it is taken in', async () => {
    const { wrapper, editor } = editorAt(10)
    paste(wrapper, lines(many).join('\n'), '')
    const key = new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true, cancelable: true })
    wrapper.find('.ProseMirror').element.dispatchEvent(key)
    expect(key.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(progress(wrapper).exists()).toBe(false), { timeout: 20_000, interval: 20 })
    expect((editor.getContent()!.content as DocJSON[]).length).toBe(many + 1)
  })

  it('a short paste goes the ordinary way', async () => {
    const { wrapper, editor } = editorAt(10)
    paste(wrapper, lines(3).join('\n'), '')
    expect(progress(wrapper).exists()).toBe(false)
    expect((editor.getContent()!.content as DocJSON[]).length).toBe(4)
  })
})

describe('textParts', () => {
  it.each([
    ['a\nb\nc\nd\ne', 2, ['a\nb', 'c\nd', 'e']],
    ['a\r\n\r\nb\n\nc', 2, ['a\nb', 'c']],
    ['\na\nb\n', 2, ['\na', 'b\n']],
    ['a\nb\n', 2, ['a\nb\n']],
  ] as [string, number, string[]][])('%j in parts of %i', (text, size, parts) => {
    expect(textParts(text, size)).toEqual(parts)
  })
})
