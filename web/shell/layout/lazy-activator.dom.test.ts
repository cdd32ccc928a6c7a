// The waking road while the widget's code is still loading: the event is handed on once the
// widget is made, unless undone meanwhile; a failed load is reported and tried again.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, onMounted, type Component } from 'vue'
import { useLazyActivator } from './lazy-activator'
import { settle } from '../testing/widgets'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

// A widget that records the events its activator gets once it listens.
const heard: string[] = []
const Widget = defineComponent({
  props: { activator: { type: Object, required: true } },
  setup(props) {
    onMounted(() => {
      for (const type of ['mouseenter', 'mouseleave']) (props.activator as HTMLElement).addEventListener(type, () => heard.push(type))
    })
    return () => null
  },
})

function deferred() {
  let settleLoad!: { resolve: (c: Component) => void; reject: (e: unknown) => void }
  const load = vi.fn(() => {
    return new Promise<Component>((resolve, reject) => (settleLoad = { resolve, reject }))
  })
  return { load, resolve: () => settleLoad.resolve(Widget), reject: (e: unknown) => settleLoad.reject(e) }
}

function show(load: () => Promise<Component>) {
  const Host = defineComponent({
    setup() {
      const { target, widget, activatorProps } = useLazyActivator({ mouseenter: { undoneBy: 'mouseleave' } }, load)
      return () => [h('button', { ...activatorProps, id: 'activator' }, 'Go'), target.value && widget.value ? h(widget.value, { activator: target.value }) : null]
    },
  })
  heard.length = 0
  wrapper = mount(Host, { attachTo: document.body })
  return document.getElementById('activator') as HTMLButtonElement
}

describe('useLazyActivator while the widget loads', () => {
  it('loads once, makes the widget and hands it the waking event', async () => {
    const { load, resolve } = deferred()
    const button = show(load)
    button.dispatchEvent(new MouseEvent('mouseenter'))
    button.dispatchEvent(new MouseEvent('mouseenter'))
    await settle()
    expect(load).toHaveBeenCalledTimes(1)
    expect(heard).toEqual([])
    resolve()
    await settle()
    expect(heard).toEqual(['mouseenter'])
  })

  it('hands nothing on when the event was undone before the code came', async () => {
    const { load, resolve } = deferred()
    const button = show(load)
    button.dispatchEvent(new MouseEvent('mouseenter'))
    button.dispatchEvent(new MouseEvent('mouseleave'))
    resolve()
    await settle()
    expect(heard).toEqual([])
    button.dispatchEvent(new MouseEvent('mouseenter'))
    expect(heard).toEqual(['mouseenter'])
  })

  it('reports a failed load and tries again on the next waking event', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { load, resolve, reject } = deferred()
    const button = show(load)
    button.dispatchEvent(new MouseEvent('mouseenter'))
    reject(new Error('chunk gone'))
    await settle()
    expect(error).toHaveBeenCalledWith('A widget could not be loaded:', expect.any(Error))
    expect(heard).toEqual([])
    button.dispatchEvent(new MouseEvent('mouseenter'))
    resolve()
    await settle()
    expect(load).toHaveBeenCalledTimes(2)
    expect(heard).toEqual(['mouseenter'])
  })
})
