// The router: hash history (every route is served by the same page), the route table,
// and one global guard step that runs the target route's guard.
import { createRouter, createWebHashHistory, type Router, type RouterHistory } from 'vue-router'
import type { Guard, GuardName } from './guards'
import { buildRoutes, type ScreenLoader } from './routes'

export interface AppRouterOptions {
  screens: Readonly<Record<string, ScreenLoader>>
  notFound: ScreenLoader
  guards: Readonly<Record<GuardName, Guard>>
  history?: RouterHistory
}

export function createAppRouter({ screens, notFound, guards, history = createWebHashHistory() }: AppRouterOptions): Router {
  const router = createRouter({
    history,
    routes: buildRoutes(screens, notFound),
    // A new path starts at the top; the same path keeps its place.
    scrollBehavior: (to, from, saved) => saved ?? (to.path !== from.path ? { top: 0 } : false),
  })
  // Runs on every navigation, also between two stories of one route (guards of the
  // route record itself would not run there).
  router.beforeEach((to) => {
    const name = to.meta.guard
    return name ? guards[name](to) : true
  })
  return router
}
