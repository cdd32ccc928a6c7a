import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { defineComponent, h, nextTick, ref, type ComponentOptions } from 'vue'
import { VChip } from 'vuetify/components/VChip'
import { saveIndicator, type SaveIndicatorState } from '../save/indicator'
import EditorStatusBar from './EditorStatusBar.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('EditorStatusBar', () => {
  it('shows the indicator and the word count given as getters without the screen holding it rendering again', async () => {
    const state = ref<SaveIndicatorState>('saving')
    const words = ref(1200)
    let screenRenders = 0
    const Screen = defineComponent({
      setup() {
        const indicator = () => saveIndicator(state.value)
        const totalWords = () => words.value
        return () => {
          screenRenders++
          return h(EditorStatusBar, { saveIndicator: indicator, totalWords, targetWords: 2000, wordProgress: () => Math.round((words.value / 2000) * 100) })
        }
      },
    })
    wrapper = mount(Screen, { attachTo: document.body, global: { plugins: [createVuetify()] } })
    const indicatorText = () => document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim()
    expect(indicatorText()).toBe('Saving…')
    expect(document.body.textContent).toContain('1,200')
    const before = screenRenders
    state.value = 'saved'
    words.value = 1203
    await nextTick()
    expect(indicatorText()).toBe('Saved')
    expect(document.body.textContent).toContain('1,203')
    expect(screenRenders).toBe(before)
  })

  it.each(['saving', 'saved', 'error', 'offline'] as const)('"%s" looks as the small text chip with its icon and colour does', async (state) => {
    const view = saveIndicator(state)!
    const markup = (el: Element | null) =>
      (el?.outerHTML ?? '')
        .replace(/<!---->/g, '')
        .replace(/ data-v-[\w-]+=""/g, '')
        .replace(/ data-testid="[^"]*"/g, '')
        .replace(/>\s+</g, '><')
        // The order of an element's classes does not change how it looks.
        .replace(/class="([^"]*)"/g, (_, names: string) => `class="${names.split(/\s+/).filter(Boolean).sort().join(' ')}"`)
    wrapper = mount(
      defineComponent({
        setup: () => () => [
          h(EditorStatusBar, { saveIndicator: view }),
          h('div', { id: 'reference' }, [h(VChip, { color: view.color, prependIcon: view.icon, size: 'small', variant: 'text' }, () => view.text)]),
        ],
      }),
      { attachTo: document.body, global: { plugins: [createVuetify()] } },
    )
    await nextTick()
    const shown = document.querySelector('[data-testid="save-indicator"]')
    expect(shown?.textContent?.trim()).toBe(view.text)
    expect(markup(shown)).toBe(markup(document.querySelector('#reference > *')))
  })

  it('a change of the indicator redraws the bar alone, no component inside it', async () => {
    const state = ref<SaveIndicatorState>('idle')
    const updated: string[] = []
    const counting: ComponentOptions = {
      updated(this: { $options: { name?: string; __name?: string } }) {
        updated.push(this.$options.__name ?? this.$options.name ?? '?')
      },
    }
    wrapper = mount(EditorStatusBar, {
      props: { saveIndicator: () => saveIndicator(state.value), totalWords: 1200 },
      attachTo: document.body,
      global: { plugins: [createVuetify()], mixins: [counting] },
    })
    // The menus' own first updates after mounting are not the indicator's.
    await new Promise((resolve) => setTimeout(resolve, 0))
    updated.length = 0
    const texts: string[] = []
    for (const next of ['saving', 'saved', 'saving', 'error', 'saving', 'offline'] as const) {
      state.value = next
      await nextTick()
      texts.push(document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim() ?? '')
    }
    expect(texts).toEqual(['Saving…', 'Saved', 'Saving…', 'Save failed', 'Saving…', 'Offline — saved locally'])
    expect(new Set(updated)).toEqual(new Set(['EditorStatusBar']))
  })

  it('still takes plain values', () => {
    wrapper = mount(EditorStatusBar, { props: { saveIndicator: saveIndicator('error'), totalWords: 7 }, attachTo: document.body, global: { plugins: [createVuetify()] } })
    expect(document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim()).toBe('Save failed')
  })
})
