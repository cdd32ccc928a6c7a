import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import LazyTooltip from './LazyTooltip.vue'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'

beforeAll(loadLazyWidgets)

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

const Host = defineComponent({
  setup: () => () => [
    h(LazyTooltip, { text: 'Import a story file', location: 'bottom', openDelay: 0 }, {
      activator: ({ props }: { props: Record<string, unknown> }) => h('button', { ...props, type: 'button', id: 'tip-button' }, 'Import'),
    }),
    h('input', { id: 'elsewhere' }),
  ],
})

const button = () => document.getElementById('tip-button') as HTMLButtonElement
// Texts of the tooltips showing (a closed one keeps its content, hidden).
const tipText = () =>
  [...document.querySelectorAll<HTMLElement>('.v-tooltip .v-overlay__content')].filter((el) => el.style.display !== 'none').map((el) => el.textContent?.trim())

describe('LazyTooltip', () => {
  it('makes no overlay before its activator is first hovered or focused', async () => {
    wrapper = mount(Host, widgetMount())
    await settle()
    expect(document.querySelector('.v-overlay, .v-overlay-container')).toBeNull()
    expect(button().hasAttribute('aria-describedby')).toBe(false)
  })

  it.each(['mouseenter', 'focus'] as const)('opens on the %s that makes it, and then as a tooltip does', async (wakeBy) => {
    wrapper = mount(Host, widgetMount())
    await settle()
    if (wakeBy === 'focus') button().focus()
    else button().dispatchEvent(new MouseEvent('mouseenter'))
    await settle(80)
    expect(tipText()).toEqual(['Import a story file'])
    expect(button().getAttribute('aria-describedby')).toBeTruthy()

    if (wakeBy === 'focus') document.getElementById('elsewhere')!.focus()
    else button().dispatchEvent(new MouseEvent('mouseleave'))
    await settle(300)
    expect(tipText()).toEqual([])

    button().dispatchEvent(new MouseEvent('mouseenter'))
    await settle(80)
    expect(tipText()).toEqual(['Import a story file'])
  })

  it('stays closed when the pointer left before the tooltip was made', async () => {
    wrapper = mount(Host, widgetMount())
    await settle()
    button().dispatchEvent(new MouseEvent('mouseenter'))
    button().dispatchEvent(new MouseEvent('mouseleave'))
    await settle(80)
    expect(tipText()).toEqual([])
  })
})
