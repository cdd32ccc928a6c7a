import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import ThemeMenu from './ThemeMenu.vue'
import { THEME_KEY, THEME_STYLE_ID } from './themes'
import { loadLazyWidgets, settle, widgetMount } from '../testing/widgets'

beforeAll(loadLazyWidgets)

let wrapper: VueWrapper | null = null
beforeEach(() => localStorage.clear())
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  document.getElementById(THEME_STYLE_ID)?.remove()
})

async function openMenu(): Promise<HTMLElement[]> {
  wrapper = mount(ThemeMenu, widgetMount())
  await settle()
  const button = document.querySelector('button[aria-label="Theme"]') as HTMLButtonElement
  expect(button.classList.contains('qv-menu-btn')).toBe(true)
  button.click()
  await settle()
  return [...document.querySelectorAll<HTMLElement>('.v-list-item')]
}

const marked = (items: HTMLElement[]) => items.filter((item) => item.querySelector('.mdi-radiobox-marked')).map((item) => item.textContent?.trim())

describe('ThemeMenu', () => {
  it('marks Ink & Gold when the stored id names no theme', async () => {
    localStorage.setItem(THEME_KEY, 'sepia')
    const items = await openMenu()
    expect(items.map((item) => item.textContent?.trim())).toEqual(['Ink & Gold', 'Midnight', 'Parchment', 'Skylight', 'Onyx', 'Chalk'])
    expect(marked(items)).toEqual(['Ink & Gold'])
  })

  it('applies, stores and marks the theme chosen, and closes', async () => {
    const items = await openMenu()
    items[5].click()
    await settle()
    expect(localStorage.getItem(THEME_KEY)).toBe('chalk')
    expect(document.getElementById(THEME_STYLE_ID)?.textContent).toContain('--v-theme-on-background: 0,0,0;')
    expect(document.querySelector('.v-overlay--active .v-list')).toBeNull()
    expect(marked(await reopen())).toEqual(['Chalk'])
  })
})

async function reopen(): Promise<HTMLElement[]> {
  ;(document.querySelector('button[aria-label="Theme"]') as HTMLButtonElement).click()
  await settle()
  return [...document.querySelectorAll<HTMLElement>('.v-list-item')]
}
