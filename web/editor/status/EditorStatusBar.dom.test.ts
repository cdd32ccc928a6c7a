import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createVuetify } from 'vuetify'
import { defineComponent, h, nextTick, ref } from 'vue'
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

  it('still takes plain values', () => {
    wrapper = mount(EditorStatusBar, { props: { saveIndicator: saveIndicator('error'), totalWords: 7 }, attachTo: document.body, global: { plugins: [createVuetify()] } })
    expect(document.querySelector('[data-testid="save-indicator"]')?.textContent?.trim()).toBe('Save failed')
  })
})
