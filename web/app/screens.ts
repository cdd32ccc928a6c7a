// The screens by route name, each loaded on first use.
import type { RouteComponent } from 'vue-router'
import type { ScreenLoader } from './routes'

const editor = import.meta.glob<{ EditorScreen: RouteComponent }>('../editor/index.ts')

const screens: Record<string, ScreenLoader> = {
  index: () => import('../shell/landing/LandingPage.vue'),
  stories: () => import('../shell/library/MyStoriesPage.vue'),
  login: () => import('../accounts/index').then((m) => m.loadLoginScreen()),
  signup: () => import('../accounts/index').then((m) => m.loadSignupScreen()),
  reset: () => import('../accounts/index').then((m) => m.loadResetScreen()),
}
const editorModule = editor['../editor/index.ts']
if (editorModule) screens['stories-storyid'] = () => editorModule().then((m) => m.EditorScreen)

export const SCREENS: Readonly<Record<string, ScreenLoader>> = screens

export const notFoundScreen: ScreenLoader = () => import('./NotFoundPage.vue')
