import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import { VAlert } from 'vuetify/components/VAlert'
import NoticeAlert from './NoticeAlert.vue'
import { testVuetify } from '../testing/widgets'

// The element tree with classes, role and icon, as the two render it.
function shape(el: Element): string {
  const cls = [...el.classList].sort().join('.')
  const attrs = ['role', 'aria-hidden'].map((a) => (el.hasAttribute(a) ? `[${a}=${el.getAttribute(a)}]` : '')).join('')
  const text = [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent!.trim()).map((n) => `"${n.textContent!.trim()}"`).join('')
  return `${el.tagName.toLowerCase()}.${cls}${attrs}${text}(${[...el.children].map(shape).join(',')})`
}

function render(component: unknown, props: Record<string, unknown>): string {
  const wrapper = mount({ render: () => h(component as never, props, () => 'Guest mode — stored on this device.') }, { global: { plugins: [testVuetify()] } })
  return shape(wrapper.find('.v-alert').element) // the library's alert sits in a transition
}

describe('NoticeAlert', () => {
  it.each([
    ['info with its own icon', { type: 'info', icon: 'mdi-account-off-outline' }],
    ['warning with its own icon', { type: 'warning', icon: 'mdi-cloud-off-outline' }],
    ['error with the type icon', { type: 'error' }],
  ])('renders what the library alert renders: %s', (_name, props) => {
    expect(render(NoticeAlert, props)).toBe(render(VAlert, { ...props, density: 'compact', variant: 'tonal' }))
  })
})
