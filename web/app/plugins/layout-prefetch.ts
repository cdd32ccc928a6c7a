// From mounting on, the target route's layout is loaded before each navigation.
import { loadLayout } from '../layouts'
import type { StartupPlugin } from '../startup'

export const layoutPrefetchPlugin: StartupPlugin = ({ router, onAppMounted }) => {
  onAppMounted(() => {
    router.beforeEach(async (to) => {
      await loadLayout(to.meta.layout)
    })
  })
}
