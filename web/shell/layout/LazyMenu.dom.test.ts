import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import LazyMenu from './LazyMenu.vue'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'

beforeAll(loadLazyWidgets)

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

const Host = defineComponent({
  setup: () => () =>
    h(LazyMenu, { location: 'bottom end' }, {
      activator: ({ props }: { props: Record<string, unknown> }) => h('button', { ...props, type: 'button', id: 'menu-button' }, 'Theme'),
      default: () => h('ul', { role: 'list', 'aria-label': 'Themes' }, [h('li', { tabindex: 0 }, 'Midnight'), h('li', { tabindex: 0 }, 'Chalk')]),
    }),
})

const button = () => document.getElementById('menu-button') as HTMLButtonElement
// The menu's list when showing (a closed menu keeps its content, hidden).
const shownList = () =>
  [...document.querySelectorAll<HTMLElement>('.v-menu .v-overlay__content')].filter((el) => el.style.display !== 'none').map((el) => el.textContent)

describe('LazyMenu', () => {
  it('makes no overlay before first use, and its activator says it opens a menu', async () => {
    wrapper = mount(Host, widgetMount())
    await settle()
    expect(document.querySelector('.v-overlay, .v-overlay-container')).toBeNull()
    expect(button().getAttribute('aria-haspopup')).toBe('menu')
    expect(button().getAttribute('aria-expanded')).toBe('false')
  })

  it('opens on the first click, then toggles as a menu does', async () => {
    wrapper = mount(Host, widgetMount())
    await settle()
    button().click()
    await settle(80)
    expect(shownList()).toEqual(['MidnightChalk'])
    expect(button().getAttribute('aria-expanded')).toBe('true')
    button().click()
    await settle(300)
    expect(shownList()).toEqual([])
    button().click()
    await settle(80)
    expect(shownList()).toEqual(['MidnightChalk'])
  })

  it.each([
    ['ArrowDown', true],
    ['Tab', false],
  ])('a first %s key opens it: %s', async (key, opens) => {
    wrapper = mount(Host, widgetMount())
    await settle()
    button().dispatchEvent(new KeyboardEvent('keydown', { key }))
    await settle(80)
    expect(shownList()).toEqual(opens ? ['MidnightChalk'] : [])
  })
})

describe('LazyMenu while its activator is drawn anew', () => {
  // The activator's element is replaced (its key changes), as a bar that re-renders does.
  const drawn = ref(0)
  const Redrawn = defineComponent({
    setup: () => () =>
      h(LazyMenu, { location: 'bottom end' }, {
        activator: ({ props }: { props: Record<string, unknown> }) => h('button', { ...props, key: drawn.value, type: 'button', id: 'menu-button' }, 'Theme'),
        default: () => h('ul', { role: 'list', 'aria-label': 'Themes' }, [h('li', { tabindex: 0 }, 'Midnight')]),
      }),
  })

  it.each([
    ['a click', () => button().click()],
    ['an arrow key', () => button().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown' }))],
  ])('%s opens it though the element it came from is gone; later clicks still toggle it', async (_name, wake) => {
    wrapper = mount(Redrawn, widgetMount())
    await settle()
    const first = button()
    wake()
    drawn.value++
    await settle(80)
    expect(button()).not.toBe(first)
    expect(shownList()).toEqual(['Midnight'])
    button().click()
    await settle(300)
    expect(shownList()).toEqual([])
    drawn.value++
    await settle()
    button().click()
    await settle(80)
    expect(shownList()).toEqual(['Midnight'])
  })
})
