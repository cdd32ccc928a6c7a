// Entry: the start-up plugins in their order, each awaited, then the first route and the mount.
import './shell/themes/ui-font.css'
import './shell/themes/global.css'
import App from './app/App.vue'
import { startApp } from './app/startup'
import { readRuntimeConfig } from './app/runtime-config'
import { createPageRouter } from './app/page-router'
import { frameworkPlugin } from './app/plugins/framework'
import { storePlugin } from './app/plugins/store'
import { componentsPlugin } from './app/plugins/components'
import { layoutPrefetchPlugin } from './app/plugins/layout-prefetch'
import { apiBaseStep } from './app/plugins/api-base'
import { shareLinkStep } from './app/plugins/share-link'
import { authPlugin } from './app/plugins/auth'
import { desktopPlugin } from './app/plugins/desktop'
import { themePlugin } from './app/plugins/theme'
import { widgetPlugin } from './app/plugins/widgets'
import { takeRecoveredFlag } from './app/recovery'

// Before the router reads the address.
takeRecoveredFlag()

void startApp({
  root: App,
  router: createPageRouter(),
  config: readRuntimeConfig(),
  plugins: [
    frameworkPlugin,
    storePlugin,
    componentsPlugin,
    layoutPrefetchPlugin,
    apiBaseStep,
    shareLinkStep,
    authPlugin,
    desktopPlugin,
    themePlugin,
    widgetPlugin,
  ],
})
