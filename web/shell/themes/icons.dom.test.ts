import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { VBtn } from 'vuetify/components/VBtn'
import { VIcon } from 'vuetify/components/VIcon'
import { widgetMount } from '../testing/widgets'

let wrapper: VueWrapper | undefined
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
})

function render(node: () => ReturnType<typeof h>): HTMLElement {
  wrapper = mount(defineComponent({ render: node }), widgetMount())
  return wrapper.element as HTMLElement
}

describe('the icon font as icon set', () => {
  it.each([
    ['a named icon', () => h(VIcon, { icon: 'mdi-home' }), 'mdi-home'],
    ['an alias', () => h(VIcon, { icon: '$close' }), 'mdi-close'],
    ['a button icon', () => h(VBtn, { icon: 'mdi-plus', 'aria-label': 'Add' }), 'mdi-plus'],
    ['the icon as text', () => h(VIcon, null, () => 'mdi-laptop'), 'mdi-laptop'],
  ])('%s is one element with the font classes and the widget classes', (_name, node, icon) => {
    const root = render(node)
    const element = root.tagName === 'I' ? root : root.querySelector('i')!
    expect(element.classList.contains('mdi')).toBe(true)
    expect(element.classList.contains(icon)).toBe(true)
    expect(element.classList.contains('v-icon')).toBe(true)
    expect(element.getAttribute('aria-hidden')).toBe('true')
    expect(element.children.length).toBe(0)
  })

  it('keeps the attributes of a clickable icon', () => {
    const element = render(() => h(VIcon, { icon: 'mdi-close', size: 'small', onClick: () => undefined, 'aria-label': 'Close' }))
    expect(element.getAttribute('role')).toBe('button')
    expect(element.getAttribute('tabindex')).toBe('0')
    expect(element.getAttribute('aria-label')).toBe('Close')
    expect(element.getAttribute('aria-hidden')).toBe('false')
    expect(element.classList.contains('v-icon--size-small')).toBe(true)
  })
})
