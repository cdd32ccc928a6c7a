// The route table in matching order: name, path, guard and page identity of every screen.
// Screens that are not built yet have no record; their paths fall through to "not found".
import type { RouteComponent, RouteRecordRaw } from 'vue-router'
import type { GuardName } from './guards'

export interface RouteEntry {
  name: string
  path: string
  guard: GuardName | null
  /** "fullPath": the screen is rebuilt when path or query changes; "path": when the path does. */
  identity: 'fullPath' | 'path'
}

export const ROUTE_TABLE: readonly RouteEntry[] = [
  { name: 'shared-storyid', path: '/shared/:storyid', guard: 'protected', identity: 'fullPath' },
  { name: 'stories-storyid', path: '/stories/:storyid', guard: 'protected', identity: 'fullPath' },
  { name: 'download', path: '/download', guard: null, identity: 'path' },
  { name: 'feedback', path: '/feedback', guard: null, identity: 'path' },
  { name: 'find-friends', path: '/find-friends', guard: 'protected', identity: 'path' },
  { name: 'login', path: '/login', guard: 'login', identity: 'path' },
  { name: 'reset', path: '/reset', guard: 'login', identity: 'path' },
  { name: 'shared', path: '/shared', guard: 'protected', identity: 'path' },
  { name: 'signup', path: '/signup', guard: 'login', identity: 'path' },
  { name: 'stories', path: '/stories', guard: 'protected', identity: 'path' },
  { name: 'update-profile', path: '/update-profile', guard: 'protected', identity: 'path' },
  { name: 'userid-friends', path: '/:userid/friends', guard: 'protected', identity: 'path' },
  { name: 'userid-profile', path: '/:userid/profile', guard: 'protected', identity: 'path' },
  { name: 'index', path: '/', guard: null, identity: 'path' },
]

export type ScreenLoader = () => Promise<RouteComponent>

declare module 'vue-router' {
  interface RouteMeta {
    guard?: GuardName | null
    identity?: 'fullPath' | 'path'
    layout?: string
  }
}

/** Route records for the screens given (by route name), then the not-found page. */
export function buildRoutes(screens: Readonly<Record<string, ScreenLoader>>, notFound: ScreenLoader): RouteRecordRaw[] {
  const records: RouteRecordRaw[] = ROUTE_TABLE.filter((entry) => screens[entry.name]).map((entry) => ({
    name: entry.name,
    path: entry.path,
    component: screens[entry.name],
    meta: { guard: entry.guard, identity: entry.identity, layout: 'default' },
  }))
  records.push({ name: 'not-found', path: '/:pathMatch(.*)*', component: notFound, meta: { guard: null, identity: 'path', layout: 'default' } })
  return records
}

/** The key that decides when a screen is rebuilt. */
export function pageKey(route: { path: string; fullPath: string; meta: { identity?: 'fullPath' | 'path' } }): string {
  return route.meta.identity === 'fullPath' ? route.fullPath : route.path
}
