// The layouts load ahead of the screens: the default one at once (the first render needs it),
// and from mounting on, the target route's layout before each navigation. The first route's
// screen code loads at once too, beside the steps that come before its guard. The registered
// components that the default layout renders on every screen load with it: one first asked
// for while the first screen renders would hold that render until its code had loaded.
import type { Router } from 'vue-router'
import { loadLayout } from '../layouts'
import { loadScreenCode } from '../screens'
import type { StartupPlugin } from '../startup'
import { REGISTERED_COMPONENTS } from './components'

/** Registered components in the default layout itself (the drawer's import button). */
export const DEFAULT_LAYOUT_COMPONENTS = ['StoryImportButton'] as const

export function prefetchComponents(registry: Readonly<Record<string, () => Promise<unknown>>>, names: readonly string[]): void {
  for (const name of names) registry[name]?.().catch(() => undefined) // a failure shows where it renders
}

/** The code of the screen the page opens on (a guard may still send the writer elsewhere). */
export function prefetchScreen(router: Router, load: (name: string) => Promise<unknown> | undefined = loadScreenCode): void {
  const name = router.resolve(router.options.history.location).name
  if (typeof name === 'string') load(name)?.catch(() => undefined) // a failure shows when the route loads it
}

export const layoutPrefetchPlugin: StartupPlugin = ({ router, onAppMounted }) => {
  loadLayout().catch(() => undefined) // a failure shows when the root renders it
  prefetchScreen(router)
  prefetchComponents(REGISTERED_COMPONENTS, DEFAULT_LAYOUT_COMPONENTS)
  onAppMounted(() => {
    router.beforeEach(async (to) => {
      await loadLayout(to.meta.layout)
    })
  })
}
