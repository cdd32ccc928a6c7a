// The toolbar's two modes: docked beside the sheet, or floating over a still selection.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { TextSelection, type Command } from 'prosemirror-state'
import type { EditorView } from 'prosemirror-view'
import ProseMirror from './ProseMirror.vue'
import { doc, p } from '../testing/docs'
import { floatingPlace, useFloatingToolbar } from './floating-toolbar'
import { TOOLBAR_DELAY_MS, TOOLBAR_MODE_KEY } from './toolbar-mode'

describe('floating place', () => {
  const wrapper = { left: 100, top: 50, width: 800 }
  it.each([
    ['centred between the ends, above', { left: 300, top: 300, bottom: 320 }, { left: 500, top: 340, bottom: 360 }, { left: 300, top: 250, below: false }],
    ['kept 220 px from the start edge', { left: 110, top: 300, bottom: 320 }, { left: 120, top: 300, bottom: 320 }, { left: 220, top: 250, below: false }],
    ['kept 220 px from the end edge', { left: 880, top: 300, bottom: 320 }, { left: 890, top: 300, bottom: 320 }, { left: 580, top: 250, below: false }],
    ['below when the start is within 72 px of the top', { left: 300, top: 121, bottom: 141 }, { left: 500, top: 160, bottom: 180 }, { left: 300, top: 130, below: true }],
    ['above from 72 px on', { left: 400, top: 122, bottom: 142 }, { left: 400, top: 122, bottom: 142 }, { left: 300, top: 72, below: false }],
  ])('%s', (_name, start, end, place) => expect(floatingPlace(start, end, wrapper)).toEqual(place))

  it('a narrow wrapper keeps it centred', () => {
    expect(floatingPlace({ left: 0, top: 200, bottom: 210 }, { left: 0, top: 200, bottom: 210 }, { left: 0, top: 0, width: 300 }).left).toBe(150)
  })
})

describe('floating toolbar state', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())
  it('shows once the selection has been still for the delay, then follows at once; hiding clears the drag offset', () => {
    const f = useFloatingToolbar()
    const at = (left: number) => ({ left, top: 100, below: false })
    f.show(at(1))
    vi.advanceTimersByTime(TOOLBAR_DELAY_MS - 50)
    f.show(at(2)) // still moving: the wait starts again
    vi.advanceTimersByTime(TOOLBAR_DELAY_MS - 1)
    expect(f.visible.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(f.visible.value).toBe(true)
    f.show(at(3))
    expect(f.place.value).toEqual(at(3))
    f.offset.value = { x: 5, y: 6 }
    f.hide()
    expect([f.visible.value, f.place.value, f.offset.value]).toEqual([false, null, { x: 0, y: 0 }])
  })
})

describe('toolbar mode in the editor', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
    vi.useRealTimers()
    localStorage.clear()
    document.body.innerHTML = ''
  })

  async function editor() {
    wrapper = mount(ProseMirror, { props: { content: doc(p('a', 'The rain had stopped.')) }, attachTo: document.body, global: { plugins: [createVuetify()] } })
    await flushPromises()
    const vm = wrapper.vm as unknown as { runCommand(c: Command): void }
    const withView = (fn: (view: EditorView) => void) =>
      vm.runCommand((_s, _d, view) => {
        fn(view!)
        return true
      })
    // No layout here: the selection's ends are given.
    withView((view) => {
      view.coordsAtPos = (pos: number) => ({ left: 100 + pos, right: 100 + pos, top: 300, bottom: 320 })
    })
    const select = (from: number, to: number) =>
      vm.runCommand((state, dispatch) => {
        dispatch!(state.tr.setSelection(TextSelection.create(state.doc, from, to)))
        return true
      })
    return { select }
  }
  const floating = () => document.querySelector('[data-testid="floating-toolbar"]')
  const button = (label: string) => document.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement | null

  it('docked by default; the toggle floats it, stores the mode, and the floating toolbar shows over a still selection', async () => {
    const { select } = await editor()
    expect(document.querySelector('.qv-editor__dock [role="toolbar"]')).not.toBeNull()
    vi.useFakeTimers()
    button('Float toolbar')!.click()
    await flushPromises()
    expect(localStorage.getItem(TOOLBAR_MODE_KEY)).toBe('float')
    expect(document.querySelector('.qv-editor__dock')).toBeNull()
    select(1, 9)
    await vi.advanceTimersByTimeAsync(TOOLBAR_DELAY_MS - 1)
    expect(floating()).toBeNull()
    await vi.advanceTimersByTimeAsync(1)
    expect(floating()).not.toBeNull()
    expect(floating()!.querySelector('button[aria-label="Move toolbar"]')).not.toBeNull()
    select(1, 1)
    await flushPromises()
    expect(floating()).toBeNull()
    select(2, 5)
    await vi.advanceTimersByTimeAsync(TOOLBAR_DELAY_MS)
    button('Dock toolbar')!.click()
    await flushPromises()
    expect(localStorage.getItem(TOOLBAR_MODE_KEY)).toBe('dock')
    expect(floating()).toBeNull()
    expect(document.querySelector('.qv-editor__dock')).not.toBeNull()
  })

  it('reads "float" from local storage at mount; a blur hides it', async () => {
    localStorage.setItem(TOOLBAR_MODE_KEY, 'float')
    const { select } = await editor()
    expect(document.querySelector('.qv-editor__dock')).toBeNull()
    vi.useFakeTimers()
    select(1, 9)
    await vi.advanceTimersByTimeAsync(TOOLBAR_DELAY_MS)
    expect(floating()).not.toBeNull()
    document.querySelector('.ProseMirror')!.dispatchEvent(new FocusEvent('blur'))
    await flushPromises()
    expect(floating()).toBeNull()
  })
})
