// Start-up order, once per page load:
// 1. each start-up plugin's set-up, awaited one after another;
// 2. the first route with its guards (the router started it on install), awaited;
// 3. mount the root component;
// 4. the mount handlers, in the order registered, each awaited;
// 5. independently of 4: when the first render (lazy first screen included) has resolved,
//    the boot element goes.
// Until that first render, a failed set-up or mount shows the start-up error page;
// afterwards failures go to the console.
import { createApp, type App, type Component, type InjectionKey } from 'vue'
import type { Router } from 'vue-router'
import type { RuntimeConfig } from './runtime-config'
import { showStartupError } from './startup-error'

export type MountHandler = () => unknown

/** User Timing marks of the start-up's steps, in order: the start-up benchmark reads them to
 *  say where the page's time goes in the real window. */
export const START_MARKS = {
  entry: 'qv-start:entry',
  plugins: 'qv-start:plugins',
  route: 'qv-start:route',
  mounted: 'qv-start:mounted',
  rendered: 'qv-start:rendered',
} as const

const mark = (name: string) => performance.mark(name)

export interface StartupContext {
  app: App
  router: Router
  config: RuntimeConfig
  /** Registers a handler that runs after the root is mounted. */
  onAppMounted(handler: MountHandler): void
  /** Settles once the first render (lazy first screen included) has resolved; never on a failed start. */
  firstRendered: Promise<void>
}

export type StartupPlugin = (context: StartupContext) => void | Promise<void>

/** Provided to the root: call once the first render has resolved. */
export const FIRST_RENDER: InjectionKey<() => void> = Symbol('first-render')

export interface StartOptions {
  root: Component
  router: Router
  config: RuntimeConfig
  plugins: readonly StartupPlugin[]
  mountPoint?: string
  bootElementId?: string
}

export async function startApp({ root, router, config, plugins, mountPoint = '#app', bootElementId = 'qv-boot' }: StartOptions): Promise<App | null> {
  mark(START_MARKS.entry)
  const app = createApp(root)
  const handlers: MountHandler[] = []
  let markRendered: () => void = () => undefined
  const firstRendered = new Promise<void>((resolve) => (markRendered = resolve))
  let rendered = false
  let failed = false
  const fail = (error: unknown) => {
    if (failed) return
    failed = true
    try {
      app.unmount()
    } catch {
      // never mounted
    }
    showStartupError(error, mountPoint, bootElementId)
  }
  app.provide(FIRST_RENDER, () => {
    if (rendered || failed) return
    rendered = true
    mark(START_MARKS.rendered)
    document.getElementById(bootElementId)?.remove()
    markRendered()
  })
  app.config.errorHandler = (error) => {
    if (rendered) console.error(error)
    else fail(error)
  }
  const context: StartupContext = { app, router, config, onAppMounted: (handler) => handlers.push(handler), firstRendered }
  try {
    for (const plugin of plugins) await plugin(context)
    mark(START_MARKS.plugins)
    await router.isReady()
    mark(START_MARKS.route)
    app.mount(mountPoint)
    mark(START_MARKS.mounted)
  } catch (error) {
    fail(error)
    return null
  }
  if (failed) return null
  for (const handler of handlers) {
    try {
      await handler()
    } catch (error) {
      console.error(error)
    }
  }
  return app
}
