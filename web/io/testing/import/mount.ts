// Mounting the import components as a page would: widget library, stores and a router
// with the editor's route, in a guest workspace with device stories in the browser store.
import { mount, type ComponentMountingOptions, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import { createVuetify } from 'vuetify'
import { LOCAL_STORIES_FLAG, listStories, LOCAL_UID } from '../../../storage/index'
import { useUserState } from '../../../shell/index'

const Blank = defineComponent({ render: () => h('div') })

export async function mountInPage(
  component: Component,
  options: ComponentMountingOptions<Component> = {},
  signedInUid: string | null = null,
): Promise<{ wrapper: VueWrapper; router: Router }> {
  localStorage.setItem(LOCAL_STORIES_FLAG, '1')
  const pinia = createPinia()
  setActivePinia(pinia)
  if (signedInUid) useUserState().uid = signedInUid
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Blank },
      { path: '/stories', component: Blank },
      { path: '/stories/:id', component: Blank },
    ],
  })
  await router.push('/stories')
  await router.isReady()
  const wrapper = mount(component, {
    ...options,
    attachTo: document.body,
    global: { plugins: [createVuetify(), pinia, router], ...(options.global ?? {}) },
  } as ComponentMountingOptions<Component>) as unknown as VueWrapper
  return { wrapper, router }
}

/** Ids and titles of the device stories, in listing order. */
export async function deviceLibrary(): Promise<[string, string][]> {
  return (await listStories(LOCAL_UID)).map((s) => [s.id, s.title])
}
