import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import BaseDialog from './BaseDialog.vue'
import ConfirmDialog from './ConfirmDialog.vue'
import { settle, widgetMount } from '../testing/widgets'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

function open(component: unknown, props: Record<string, unknown>, slots: Record<string, () => unknown> = {}) {
  const shown = ref(true)
  const events: unknown[][] = []
  const Host = defineComponent({
    setup: () => () =>
      h(
        component as never,
        {
          ...props,
          modelValue: shown.value,
          'onUpdate:modelValue': (value: boolean) => {
            events.push(['update:modelValue', value])
            shown.value = value
          },
          onConfirm: () => events.push(['confirm']),
        },
        slots,
      ),
  })
  wrapper = mount(Host, widgetMount())
  return { shown, events }
}

const card = () => document.querySelector('.v-overlay__content .v-card')
const clickOutside = () => {
  const scrim = document.querySelector('.v-overlay__scrim') as HTMLElement
  scrim.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
  scrim.dispatchEvent(new MouseEvent('click', { bubbles: true }))
}
const pressEscape = () =>
  (document.querySelector('.v-overlay__content') as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

describe('BaseDialog', () => {
  it('has no action row without an actions slot, and one with it', async () => {
    open(BaseDialog, { title: 'Plain' }, { default: () => 'Body' })
    await settle()
    expect(card()?.textContent).toContain('Plain')
    expect(card()?.querySelector('.v-card-actions')).toBeNull()
    wrapper?.unmount()
    document.body.innerHTML = ''
    open(BaseDialog, { title: 'With actions' }, { default: () => 'Body', actions: () => h('button', 'OK') })
    await settle()
    expect(card()?.querySelector('.v-card-actions')?.textContent).toBe('OK')
  })

  it('closes on a click outside and on Escape unless persistent', async () => {
    const loose = open(BaseDialog, { title: 'Loose' })
    await settle()
    clickOutside()
    await settle()
    expect(loose.events).toContainEqual(['update:modelValue', false])

    wrapper?.unmount()
    document.body.innerHTML = ''
    const held = open(BaseDialog, { title: 'Held', persistent: true })
    await settle()
    clickOutside()
    pressEscape()
    await settle()
    expect(held.events).toEqual([])
    expect(held.shown.value).toBe(true)
    expect(card()).not.toBeNull()
  })
})

describe('ConfirmDialog', () => {
  const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement

  it('stays open when its owner does not close it on confirm', async () => {
    const dialog = open(ConfirmDialog, { title: 'Delete?', confirmLabel: 'Delete', confirmColor: 'error' }, { default: () => 'Gone for good.' })
    await settle()
    expect(card()?.textContent).toContain('Gone for good.')
    button('Delete').click()
    await settle()
    expect(dialog.events).toEqual([['confirm']])
    expect(dialog.shown.value).toBe(true)
    expect(card()).not.toBeNull()
  })

  it('asks to close from "Cancel" and shows the confirm button busy while loading', async () => {
    const dialog = open(ConfirmDialog, { title: 'Sure?', loading: true })
    await settle()
    expect(button('Confirm').classList.contains('v-btn--loading')).toBe(true)
    button('Cancel').click()
    await settle()
    expect(dialog.events).toEqual([['update:modelValue', false]])
  })
})
