// The layouts load ahead of the screens: the default one at once (the first render needs it),
// and from mounting on, the target route's layout before each navigation.
import { loadLayout } from '../layouts'
import type { StartupPlugin } from '../startup'

export const layoutPrefetchPlugin: StartupPlugin = ({ router, onAppMounted }) => {
  loadLayout().catch(() => undefined) // a failure shows when the root renders it
  onAppMounted(() => {
    router.beforeEach(async (to) => {
      await loadLayout(to.meta.layout)
    })
  })
}
