import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { TextSelection, type Command, type EditorState } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import { undo } from 'prosemirror-history'
import ProseMirror from './ProseMirror.vue'
import { doc, h, p, type DocJSON } from '../testing/docs'

type Editor = {
  runCommand(c: Command): void
  flush(): void
  cancelPending(): void
  getContent(): DocJSON | null
  splitAtCursor(): { before: DocJSON; after: DocJSON } | null
  refreshMetaFields(): void
  editorState: EditorState
}

const mounted: VueWrapper[] = []
function mountEditor(props: Record<string, unknown>) {
  const wrapper = mount(ProseMirror, { props, attachTo: document.body, global: { plugins: [createVuetify()] } })
  mounted.push(wrapper)
  return { wrapper, editor: wrapper.vm as unknown as Editor }
}

afterEach(() => {
  for (const w of mounted.splice(0)) if (w.exists()) w.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

/** Types through the view's text-input handlers, as a keystroke does. */
function typeText(editor: Editor, text: string): void {
  editor.runCommand((state, dispatch, view) => {
    const { from, to } = state.selection
    const handled = view!.someProp('handleTextInput', (f) => f(view!, from, to, text, () => state.tr.insertText(text, from, to)))
    if (!handled) dispatch!(state.tr.insertText(text, from, to))
    return true
  })
}

function withView<T>(editor: Editor, fn: (view: EditorView) => T): T {
  let out!: T
  editor.runCommand((_s, _d, view) => {
    out = fn(view!)
    return true
  })
  return out
}

function placeCursor(editor: Editor, pos: number): void {
  editor.runCommand((state, dispatch) => {
    dispatch!(state.tr.setSelection(TextSelection.create(state.doc, pos)))
    return true
  })
}

function key(wrapper: VueWrapper, init: KeyboardEventInit & { keyCode?: number }): void {
  const dom = wrapper.find('.ProseMirror').element
  dom.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))
}

const texts = (json: DocJSON | null) => ((json?.content as DocJSON[]) ?? []).map((n) => ((n.content as DocJSON[]) ?? []).map((t) => t.text ?? '').join(''))

describe('change debounce', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })

  it('ten seconds of typing emit one change, two seconds after the last key', () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A')) })
    for (let t = 0; t < 10_000; t += 200) {
      typeText(editor, 'x')
      vi.advanceTimersByTime(200)
    }
    expect(wrapper.emitted('change')).toBeUndefined()
    vi.advanceTimersByTime(1_799)
    expect(wrapper.emitted('change')).toBeUndefined()
    vi.advanceTimersByTime(1)
    expect(wrapper.emitted('change')).toHaveLength(1)
    expect(texts(wrapper.emitted('change')![0][0] as DocJSON)[0]).toHaveLength(50)
  })

  it('flush emits at once and the later timer emits nothing; flush with nothing pending emits nothing', () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A')) })
    editor.flush()
    expect(wrapper.emitted('change')).toBeUndefined()
    typeText(editor, 'a')
    editor.flush()
    expect(wrapper.emitted('change')).toHaveLength(1)
    vi.advanceTimersByTime(5_000)
    expect(wrapper.emitted('change')).toHaveLength(1)
  })

  it('a pending change is emitted before unmount; cancelPending drops it', () => {
    const onFirst = vi.fn()
    const first = mountEditor({ content: doc(p('A')), onChange: onFirst })
    typeText(first.editor, 'a')
    first.wrapper.unmount()
    expect(onFirst).toHaveBeenCalledTimes(1)
    const onSecond = vi.fn()
    const second = mountEditor({ content: doc(p('A')), onChange: onSecond })
    typeText(second.editor, 'b')
    second.editor.cancelPending()
    second.wrapper.unmount()
    vi.advanceTimersByTime(5_000)
    expect(onSecond).not.toHaveBeenCalled()
  })
})

describe('editing', () => {
  it('reports the touched blocks of each change and keeps identities distinct', () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A', 'one'), p('B', 'two')) })
    placeCursor(editor, 8)
    typeText(editor, '!')
    expect(wrapper.emitted('blocksChanged')!.at(-1)).toEqual([['B']])
    withView(editor, (view) => view.someProp('handleKeyDown', (f) => f(view, new KeyboardEvent('keydown', { key: 'Enter' }))))
    const ids = (editor.getContent()!.content as DocJSON[]).map((n) => (n.attrs as { block_id: string }).block_id)
    expect(ids).toHaveLength(3)
    expect(new Set(ids).size).toBe(3)
  })

  it('autocorrects typed text in the view', () => {
    const { editor } = mountEditor({ content: doc(p('A')) })
    for (const ch of 'it was late. the rain had stopped.') typeText(editor, ch)
    expect(texts(editor.getContent())).toEqual(['It was late. The rain had stopped.'])
  })

  it('corrects once after an input-method composition ends', async () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A', 'ok. ')) })
    placeCursor(editor, 5)
    editor.runCommand((state, dispatch) => {
      dispatch!(state.tr.insertText('w'))
      return true
    })
    expect(texts(editor.getContent())).toEqual(['ok. w'])
    wrapper.find('.ProseMirror').element.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: 'w' }))
    await new Promise((r) => setTimeout(r, 5))
    expect(texts(editor.getContent())).toEqual(['ok. W'])
  })

  it('Ctrl+Enter asks for a split; Shift+Ctrl+P over no identified block is not handled', () => {
    const { wrapper } = mountEditor({ content: doc({ type: 'code_block', content: [{ type: 'text', text: 'x' }] }, p('A')) })
    key(wrapper, { key: 'Enter', ctrlKey: true })
    expect(wrapper.emitted('splitChapter')).toHaveLength(1)
    key(wrapper, { key: 'P', ctrlKey: true, shiftKey: true, keyCode: 80 })
    expect(wrapper.emitted('markProofread')).toBeUndefined()
  })

  it('Shift+Ctrl+P marks the blocks under the selection', () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A', 'one'), p('B', 'two')) })
    editor.runCommand((state, dispatch) => {
      dispatch!(state.tr.setSelection(TextSelection.create(state.doc, 2, 8)))
      return true
    })
    key(wrapper, { key: 'P', ctrlKey: true, shiftKey: true, keyCode: 80 })
    expect(wrapper.emitted('markProofread')).toEqual([[['A', 'B'], true]])
  })

  it('Heading 1 on a level-1 heading makes it a paragraph; Shift+Ctrl+1 there changes nothing', async () => {
    const { wrapper, editor } = mountEditor({ content: doc(h(1, 'H', 'Title'), p('A', 'x')) })
    placeCursor(editor, 2)
    key(wrapper, { key: '!', ctrlKey: true, shiftKey: true, keyCode: 49 })
    expect(editor.getContent()!.content).toEqual([h(1, 'H', 'Title'), p('A', 'x')])
    await wrapper.vm.$nextTick()
    await wrapper.find('[data-testid="toolbar-heading1"]').trigger('click')
    const first = (editor.getContent()!.content as DocJSON[])[0]
    expect(first.type).toBe('paragraph')
    expect((first.attrs as { block_id: string }).block_id).not.toBe('H')
  })

  it('pasted HTML: blocks get fresh identities, unsafe links lose their link, safe ones keep it', () => {
    const { editor } = mountEditor({ content: doc(p('A', 'here')) })
    placeCursor(editor, 5)
    withView(editor, (view) =>
      view.pasteHTML(
        '<p data-block-id="A">copy of a</p><p data-block-id="FOREIGN"><a href="javascript:alert(1)">bad</a> <a href="https://ok.example/">good</a></p>',
      ),
    )
    const blocks = editor.getContent()!.content as DocJSON[]
    const ids = blocks.map((n) => (n.attrs as { block_id: string }).block_id)
    expect(ids[0]).toBe('A')
    expect(ids).not.toContain('FOREIGN')
    expect(new Set(ids).size).toBe(ids.length)
    const hrefs: string[] = []
    const walk = (n: DocJSON) => {
      for (const m of (n.marks as { type: string; attrs: { href: string } }[]) ?? []) if (m.type === 'link') hrefs.push(m.attrs.href)
      for (const c of (n.content as DocJSON[]) ?? []) walk(c)
    }
    blocks.forEach(walk)
    expect(hrefs).toEqual(['https://ok.example/'])
    expect(texts(editor.getContent()).join('|')).toContain('bad')
  })

  it('a stored link with another target is shown as plain text', () => {
    const { wrapper } = mountEditor({
      content: doc(p('A', { type: 'text', text: 'click', marks: [{ type: 'link', attrs: { href: 'javascript:alert(1)', title: null } }] })),
    })
    expect(wrapper.find('.ProseMirror a').exists()).toBe(false)
    expect(wrapper.find('.ProseMirror').text()).toContain('click')
  })
})

describe('splitAtCursor', () => {
  const content = doc(p('A', 'first'), p('B', 'second'))
  it.each([
    ['at the very start of the first block', 1, [''], ['first', 'second']],
    ['at the end of the last block', 14, ['first', 'second'], ['']],
    ['inside a block', 4, ['fir'], ['st', 'second']],
    ['at the end of a middle block', 6, ['first'], ['second']],
  ])('%s', (_name, pos, before, after) => {
    const { editor } = mountEditor({ content })
    placeCursor(editor, pos)
    const parts = editor.splitAtCursor()!
    expect(texts(parts.before)).toEqual(before)
    expect(texts(parts.after)).toEqual(after)
    const beforeIds = (parts.before.content as DocJSON[]).map((n) => (n.attrs as { block_id: string }).block_id)
    const afterIds = (parts.after.content as DocJSON[]).map((n) => (n.attrs as { block_id: string }).block_id)
    if (before[0] === 'first') expect(beforeIds[0]).toBe('A')
    expect(afterIds).not.toContain('A')
    expect(afterIds).not.toContain('B')
  })

  it('deletes a selection first', () => {
    const { editor } = mountEditor({ content })
    editor.runCommand((state, dispatch) => {
      dispatch!(state.tr.setSelection(TextSelection.create(state.doc, 3, 10)))
      return true
    })
    const parts = editor.splitAtCursor()!
    expect(texts(parts.before)).toEqual(['fi'])
    expect(texts(parts.after)).toEqual(['cond'])
  })
})

describe('rendering', () => {
  it('puts the page size and paragraph style on the sheet, spell checks, and shows the docked toolbar faded', () => {
    const { wrapper } = mountEditor({
      content: doc(p('A', 'x')),
      pageSize: 'a5',
      paragraphStyle: { indent: 'none', line_spacing: 'double', paragraph_spacing: 'full', align: 'justify' },
    })
    const sheet = wrapper.find('[data-testid="manuscript-sheet"]').element as HTMLElement
    expect(sheet.style.getPropertyValue('--qv-page-width')).toBe('148mm')
    expect(sheet.style.getPropertyValue('--qv-para-line')).toBe('2.4')
    expect(sheet.style.getPropertyValue('--qv-para-align')).toBe('justify')
    expect(wrapper.find('.ProseMirror').attributes('spellcheck')).toBe('true')
    expect(wrapper.find('.qv-editor__dock').classes()).toContain('qv-editor__dock--faded')
    expect(wrapper.find('[role="toolbar"]').attributes('aria-orientation')).toBe('vertical')
  })

  it('shows "Start writing…" on an empty editable document only', async () => {
    const empty = mountEditor({ content: doc(p('A')) })
    await empty.wrapper.vm.$nextTick()
    expect(empty.wrapper.text()).toContain('Start writing…')
    typeText(empty.editor, 'x')
    await empty.wrapper.vm.$nextTick()
    expect(empty.wrapper.text()).not.toContain('Start writing…')
    const readOnly = mountEditor({ content: doc(p('A')), editable: false, toolbar: false })
    await readOnly.wrapper.vm.$nextTick()
    expect(readOnly.wrapper.text()).not.toContain('Start writing…')
    expect(readOnly.wrapper.find('.ProseMirror').attributes('contenteditable')).toBe('false')
    expect(readOnly.wrapper.find('[role="toolbar"]').exists()).toBe(false)
    expect(readOnly.wrapper.find('.qv-sheet--readonly').exists()).toBe(true)
  })

  it('meta fields show the resolved value, else the field id in angle brackets', () => {
    const field = (name: string) => ({ type: 'metaField', attrs: { field: name, round: null } })
    const plain = mountEditor({ content: doc(p('A', field('author'))) })
    expect(plain.wrapper.find('.meta-field').text()).toBe('\u27e8author\u27e9')
    let title = 'Rain'
    const resolved = mountEditor({ content: doc(p('A', field('title'))), metaResolver: (f: string) => (f === 'title' ? title : '') })
    expect(resolved.wrapper.find('.meta-field').text()).toBe('Rain')
    title = 'Snow'
    resolved.editor.refreshMetaFields()
    expect(resolved.wrapper.find('.meta-field').text()).toBe('Snow')
  })
})

describe('another document in the same editor', () => {
  const canUndo = (editor: Editor) => {
    let can = false
    editor.runCommand((state) => (can = undo(state)))
    return can
  }

  it('keeps the view, emits the old change first, waits hidden and read-only, then starts afresh', async () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A', 'chapter one')), documentKey: 'one' })
    const view = withView(editor, (v) => v)
    placeCursor(editor, 8)
    typeText(editor, 'X')
    placeCursor(editor, 3)
    window.scrollTo(40, 300)
    expect([window.scrollX, window.scrollY]).toEqual([40, 300])
    await wrapper.setProps({ documentKey: 'two', content: null })
    expect([window.scrollX, window.scrollY]).toEqual([0, 0])
    expect(texts(wrapper.emitted('change')!.at(-1)![0] as DocJSON)).toEqual(['chapterX one'])
    const dom = wrapper.find('.ProseMirror').element as HTMLElement
    expect(dom.getAttribute('contenteditable')).toBe('false')
    expect((dom.parentElement as HTMLElement).style.display).toBe('none')
    // A toolbar command meanwhile reaches the view, and changes nothing.
    typeText(editor, 'Z')
    editor.flush()
    expect(texts(editor.getContent())).toEqual(['chapterX one'])
    expect(wrapper.emitted('change')).toHaveLength(1)

    await wrapper.setProps({ content: doc(p('B', 'chapter two')) })
    expect(withView(editor, (v) => v)).toBe(view)
    expect(wrapper.find('.ProseMirror').element).toBe(dom)
    expect(dom.textContent).toBe('chapter two')
    expect(dom.getAttribute('contenteditable')).toBe('true')
    expect((dom.parentElement as HTMLElement).style.display).toBe('')
    expect(editor.editorState.selection.from).toBe(1)
    // Nothing to undo: the other chapter's typing is out of reach.
    expect(canUndo(editor)).toBe(false)
    expect(editor.getContent()).toEqual(doc(p('B', 'chapter two')))
    expect(wrapper.emitted('change')).toHaveLength(1)
    editor.flush()
    expect(wrapper.emitted('change')).toHaveLength(1)
    expect(wrapper.emitted('change')![0][1]).toBe('one')
    typeText(editor, 'Y')
    expect(canUndo(editor)).toBe(true)
    editor.flush()
    expect(wrapper.emitted('change')![1]).toEqual([doc(p('B', 'Ychapter two')), 'two'])
  })

  it.each([
    ['editable throughout', true, true, true],
    ['made read-only during the wait', true, false, false],
    ['read-only, then editable again during the wait', false, true, true],
  ])('the next document, %s: read-only while it loads, then editable as the editor is told', async (_name, before, during, editable) => {
    const { wrapper } = mountEditor({ content: doc(p('A', 'one')), documentKey: 'one', editable: before })
    const dom = wrapper.find('.ProseMirror').element as HTMLElement
    await wrapper.setProps({ documentKey: 'two', content: null })
    expect(dom.getAttribute('contenteditable')).toBe('false')
    await wrapper.setProps({ editable: during })
    expect(dom.getAttribute('contenteditable')).toBe('false')
    await wrapper.setProps({ content: doc(p('B', 'two')) })
    expect(dom.textContent).toBe('two')
    expect(dom.getAttribute('contenteditable')).toBe(String(editable))
    await wrapper.setProps({ editable: !editable })
    expect(dom.getAttribute('contenteditable')).toBe(String(!editable))
  })

  it('content that comes with its key is taken at once, the page back at its top', async () => {
    const { wrapper, editor } = mountEditor({ content: doc(p('A', 'one')), documentKey: 'one' })
    typeText(editor, 'X')
    window.scrollTo(0, 300)
    await wrapper.setProps({ documentKey: 'two', content: doc(p('B', 'two')) })
    expect(wrapper.emitted('change')!.at(-1)).toEqual([doc(p('A', 'Xone')), 'one'])
    expect(editor.getContent()).toEqual(doc(p('B', 'two')))
    expect(window.scrollY).toBe(0)
    expect(wrapper.find('.ProseMirror').attributes('contenteditable')).toBe('true')
    expect(canUndo(editor)).toBe(false)
  })

  it.each([
    ['content that comes with the key', true],
    ['content that comes after the key', false],
  ])('%s: the proof marks are of the new document only', async (_name, together) => {
    const { wrapper } = mountEditor({ content: doc(p('A', 'one')), documentKey: 'one', proofState: { A: 'passed' } })
    expect(document.querySelector('.proof-passed')).not.toBeNull()
    if (together) await wrapper.setProps({ documentKey: 'two', content: doc(p('B', 'two')), proofState: { B: 'touched' } })
    else {
      await wrapper.setProps({ documentKey: 'two', content: null, proofState: {} })
      await wrapper.setProps({ content: doc(p('B', 'two')), proofState: { B: 'touched' } })
    }
    expect(document.querySelector('.proof-passed')).toBeNull()
    expect(document.querySelector('.proof-touched')?.textContent).toBe('two')
  })
})

describe('the marks of an opening, for the benchmarks', () => {
  it.each([
    ['at mount', false],
    ['for another document in the same view', true],
  ])('%s: the state made, the view made, the text focused, each once and in order', async (_name, another) => {
    const first = another ? mountEditor({ content: doc(p('A', 'one')), documentKey: 'one' }).wrapper : null
    ;(document.activeElement as HTMLElement | null)?.blur?.()
    performance.clearMarks()
    // Whether the text held the focus as each mark was made.
    const seen: [string, boolean][] = []
    const mark = performance.mark.bind(performance)
    vi.spyOn(performance, 'mark').mockImplementation((name, options) => {
      if (name.startsWith('qv-open:')) seen.push([name, document.activeElement?.classList.contains('ProseMirror') ?? false])
      return mark(name, options)
    })
    if (first) await first.setProps({ documentKey: 'two', content: doc(p('B', 'two')) })
    else mountEditor({ content: doc(p('A', 'one')), documentKey: 'one' })
    vi.restoreAllMocks()
    expect(seen).toEqual([
      ['qv-open:state', false],
      ['qv-open:view', false],
      ['qv-open:focused', true],
    ])
    expect(performance.getEntriesByType('mark').map((m) => m.name)).toEqual(['qv-open:state', 'qv-open:view', 'qv-open:focused'])
  })
})
