// Pasted HTML in the real editor ends as a document the save accepts: the chapter's top
// level holds only paragraphs, headings and blockquotes.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { TextSelection, type Command } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import ProseMirror from './ProseMirror.vue'
import { diffChapter } from '../save/chapter-diff'
import { SCENE_BREAK_TEXT } from '../schema/savable-blocks'
import { chapterSchema } from '../schema/chapter-schema'
import { doc, p, type DocJSON } from '../testing/docs'

type Editor = { runCommand(c: Command): void; getContent(): DocJSON | null }

const mounted: VueWrapper[] = []
afterEach(() => {
  for (const w of mounted.splice(0)) if (w.exists()) w.unmount()
  document.body.innerHTML = ''
})

function editorWith(content: DocJSON): Editor {
  const wrapper = mount(ProseMirror, { props: { content }, attachTo: document.body, global: { plugins: [createVuetify()] } })
  mounted.push(wrapper)
  return wrapper.vm as unknown as Editor
}

function withView(editor: Editor, fn: (view: EditorView) => void): void {
  editor.runCommand((_s, _d, view) => {
    fn(view!)
    return true
  })
}

/** Top-level blocks as "type: text" (a blockquote shows its children's types). */
function outline(json: DocJSON | null): string[] {
  const textOf = (n: DocJSON): string => ((n.content as DocJSON[]) ?? []).map((c) => (c.text as string) ?? textOf(c)).join('')
  return ((json?.content as DocJSON[]) ?? []).map((n) =>
    n.type === 'blockquote' ? `blockquote: ${((n.content as DocJSON[]) ?? []).map((c) => `${c.type as string} ${textOf(c)}`).join(', ')}` : `${n.type as string}: ${textOf(n)}`,
  )
}

/** What the save does first with a document: it fails on a top-level node it refuses. */
const saves = (json: DocJSON | null) => () => diffChapter(null, json!)

const RULE = `paragraph: ${SCENE_BREAK_TEXT}`

const PASTES: [string, string, string[]][] = [
  ['a rule between paragraphs, from a web page', '<p>Before</p><hr><p>After</p>', ['paragraph: Before', RULE, 'paragraph: After']],
  [
    'a rule from Word',
    '<div class="WordSection1"><p class="MsoNormal">One</p><hr size="2" width="100%" align="center"><p class="MsoNormal">Two</p></div>',
    ['paragraph: One', RULE, 'paragraph: Two'],
  ],
  ['a lone rule', '<hr>', [RULE]],
  ['a code block, one paragraph a line', '<pre><code>let a = 1\n\nlet b = 2</code></pre>', ['paragraph: let a = 1', 'paragraph: ', 'paragraph: let b = 2']],
  ['a code block between paragraphs', '<p>See:</p><pre>x = 1</pre><p>Done.</p>', ['paragraph: See:', 'paragraph: x = 1', 'paragraph: Done.']],
  ['lists', '<ul><li>Apples</li><li>Pears</li></ul><ol><li>First</li></ol>', ['paragraph: Apples', 'paragraph: Pears', 'paragraph: First']],
  ['a table', '<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>', ['paragraph: a', 'paragraph: b', 'paragraph: c']],
  ['a code block inside a quote stays in the quote', '<blockquote><p>Said</p><pre>x</pre></blockquote>', ['blockquote: paragraph Said, code_block x']],
]

describe('pasted HTML always saves', () => {
  it.each(PASTES)('%s', (_, html, expected) => {
    const editor = editorWith(doc(p('A')))
    withView(editor, (view) => view.pasteHTML(html))
    const content = editor.getContent()
    expect(outline(content)).toEqual(expected)
    expect(saves(content)).not.toThrow()
  })

  it('a rule pasted in the middle of a paragraph splits it around a scene break', () => {
    const editor = editorWith(doc(p('A', 'herethere')))
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.setSelection(TextSelection.create(state.doc, 5))), true))
    withView(editor, (view) => view.pasteHTML('<hr>'))
    expect(outline(editor.getContent())).toEqual(['paragraph: here', RULE, 'paragraph: there'])
    expect(saves(editor.getContent())).not.toThrow()
  })

  it('part of a code line pasted into a paragraph joins its text', () => {
    const editor = editorWith(doc(p('A', 'say ')))
    withView(editor, (view) => view.pasteHTML('<pre>hello</pre>'))
    expect(outline(editor.getContent())[0]).toContain('say ')
    expect(saves(editor.getContent())).not.toThrow()
  })
})

describe('other input', () => {
  it('a rule or code block inserted by any transaction is replaced before the save sees it', () => {
    const editor = editorWith(doc(p('A', 'one')))
    editor.runCommand((state, dispatch) => {
      const code = chapterSchema.nodes.code_block.create(null, chapterSchema.text('a\nb'))
      dispatch!(state.tr.insert(state.doc.content.size, [chapterSchema.nodes.horizontal_rule.create(), code]))
      return true
    })
    expect(outline(editor.getContent())).toEqual(['paragraph: one', RULE, 'paragraph: a', 'paragraph: b'])
    expect(saves(editor.getContent())).not.toThrow()
  })

  it('a stored chapter with a top-level rule saves after the first keystroke', () => {
    const editor = editorWith(doc(p('A', 'one'), { type: 'horizontal_rule' }, p('B', 'two')))
    editor.runCommand((state, dispatch) => (dispatch!(state.tr.insertText('!', 4)), true))
    expect(outline(editor.getContent())).toEqual(['paragraph: one!', RULE, 'paragraph: two'])
    expect(saves(editor.getContent())).not.toThrow()
  })
})
