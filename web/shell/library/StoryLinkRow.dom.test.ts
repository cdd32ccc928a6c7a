// The story row against the widget library's own list item: the same markup in the same list,
// and the same navigation.
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, nextTick, type VNode } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { VBtn } from 'vuetify/components/VBtn'
import { VChip } from 'vuetify/components/VChip'
import { VIcon } from 'vuetify/components/VIcon'
import { VList, VListItem } from 'vuetify/components/VList'
import RowIconButton from './RowIconButton.vue'
import StoryLinkRow from './StoryLinkRow.vue'
import { testVuetify } from '../testing/widgets'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function routerAt(path: string): Promise<Router> {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/stories/:storyid?', component: { render: () => null } }] })
  await router.push(path)
  return router
}

/** Elements with their attributes in order and class names sorted; comments and blank text left out. */
function markup(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? '').trim()
  if (!(node instanceof Element)) return ''
  const attrs = [...node.attributes]
    .map((a) => (a.name === 'class' ? `class="${a.value.split(/\s+/).filter(Boolean).sort().join(' ')}"` : `${a.name}="${a.value}"`))
    .sort()
  return `<${node.localName} ${attrs.join(' ')}>${[...node.childNodes].map(markup).join('')}</${node.localName}>`
}

type Row = { to: string; title: string; prependIcon?: string }
const append = {
  chipAndDelete: () => [h(VChip, { size: 'small', class: 'mr-2' }, () => 'Finished'), h(VBtn, { icon: 'mdi-trash-can-outline', variant: 'text', size: 'small', 'aria-label': 'Delete' })],
  lockAndUpload: () => [h(VIcon, { icon: 'mdi-lock-outline', class: 'mr-2' }), h(VBtn, { icon: 'mdi-cloud-upload-outline', variant: 'text', size: 'small' })],
  smallChip: () => [h(VChip, { size: 'x-small' }, () => 'Finished')],
  none: null,
}

describe('RowIconButton', () => {
  it.each(['mdi-trash-can-outline', 'mdi-cloud-upload-outline'])('%s has the button markup, and its click is its own', async (icon) => {
    let clicks = 0
    wrapper = mount(
      defineComponent({
        setup: () => () => [
          h('div', { id: 'light' }, [h(RowIconButton, { icon, 'aria-label': 'Delete Rain', onClick: () => clicks++ })]),
          h('div', { id: 'widget' }, [h(VBtn, { icon, variant: 'text', size: 'small', 'aria-label': 'Delete Rain' })]),
        ],
      }),
      { attachTo: document.body, global: { plugins: [testVuetify()] } },
    )
    await nextTick()
    const light = document.querySelector<HTMLButtonElement>('#light button')!
    expect(markup(light)).toBe(markup(document.querySelector('#widget button')!))
    light.click()
    expect(clicks).toBe(1)
  })
})

describe('StoryLinkRow', () => {
  it.each([
    ['a My Stories row', '/stories', {}, { to: '/stories/a', title: 'Harbour Lights', prependIcon: 'mdi-book-open-page-variant-outline' }, 'chipAndDelete'],
    ['a device story row', '/stories', {}, { to: '/stories/a?local=1', title: 'Winter Ledger', prependIcon: 'mdi-laptop' }, 'lockAndUpload'],
    ['a row without append', '/stories', {}, { to: '/stories/a', title: 'Rain', prependIcon: 'mdi-laptop' }, 'none'],
    ['a "Your Work" row', '/stories', { density: 'compact', nav: true }, { to: '/stories/a', title: 'Harbour Lights' }, 'smallChip'],
    ['the open story in "Your Work"', '/stories/a', { density: 'compact', nav: true }, { to: '/stories/a', title: 'Harbour Lights' }, 'none'],
    ['the open story in My Stories', '/stories/a', {}, { to: '/stories/a', title: 'Harbour Lights', prependIcon: 'mdi-laptop' }, 'none'],
  ] as const)('%s has the list item markup', async (_name, at, list: { density?: 'compact'; nav?: boolean }, row: Row, slot) => {
    const router = await routerAt(at)
    const slots = (fill: (() => VNode[]) | null) => (fill ? { append: fill } : {})
    wrapper = mount(
      defineComponent({
        setup: () => () => [
          h('div', { id: 'light' }, [h(VList, list, () => [h(StoryLinkRow, { ...row, ...list }, slots(append[slot]))])]),
          h('div', { id: 'widget' }, [h(VList, list, () => [h(VListItem, row, slots(append[slot]))])]),
        ],
      }),
      { attachTo: document.body, global: { plugins: [testVuetify(), router] } },
    )
    await nextTick()
    const light = document.querySelector('#light a')!
    expect(light.textContent).toContain(row.title)
    expect(markup(light)).toBe(markup(document.querySelector('#widget a')!))
  })

  it('a click opens the story; a click on a button of its own does not', async () => {
    const router = await routerAt('/stories')
    wrapper = mount(
      defineComponent({
        setup: () => () =>
          h(VList, () => [
            h(StoryLinkRow, { to: '/stories/a', title: 'Harbour Lights' }, { append: () => [h('button', { id: 'own', onClick: (e: Event) => (e.stopPropagation(), e.preventDefault()) })] }),
          ]),
      }),
      { attachTo: document.body, global: { plugins: [testVuetify(), router] } },
    )
    await nextTick()
    document.querySelector<HTMLButtonElement>('#own')!.click()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(router.currentRoute.value.fullPath).toBe('/stories')
    document.querySelector<HTMLAnchorElement>('a.v-list-item')!.click()
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(router.currentRoute.value.fullPath).toBe('/stories/a')
  })
})
