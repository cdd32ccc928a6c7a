// The component framework's own steps: the router (its guards are part of it), a wait for
// the next repaint before each navigation resolves, and a reload after a failed chunk load.
import type { StartupPlugin } from '../startup'
import { nextRepaint } from '../repaint'
import { clearReloadMark, isChunkLoadError, reloadOnce, reloadOnPreloadError } from '../chunk-reload'

export const frameworkPlugin: StartupPlugin = ({ app, router }) => {
  router.beforeResolve(() => nextRepaint())
  router.afterEach((_to, _from, failure) => {
    if (!failure) clearReloadMark()
  })
  router.onError((error, to) => {
    if (isChunkLoadError(error) && reloadOnce(to.fullPath)) return
    console.error(error)
  })
  window.addEventListener('vite:preloadError', (event) => reloadOnPreloadError(event, router.currentRoute.value.fullPath))
  app.use(router)
}
