// The screens by route name, each loaded on first use.
import type { ScreenLoader } from './routes'

const storiesPage = () => import('../shell/library/MyStoriesPage.vue')

export const SCREENS: Readonly<Record<string, ScreenLoader>> = {
  index: () => import('../shell/landing/LandingPage.vue'),
  // The first visit renders with its stories when they come soon (see listStoriesAhead).
  stories: () =>
    Promise.all([storiesPage(), import('../shell/library/use-stories').then((m) => m.listStoriesAhead(), () => undefined)]).then(([page]) => page),
  'stories-storyid': () => import('../editor/index').then((m) => m.EditorScreen),
  login: () => import('../accounts/index').then((m) => m.loadLoginScreen()),
  signup: () => import('../accounts/index').then((m) => m.loadSignupScreen()),
  reset: () => import('../accounts/index').then((m) => m.loadResetScreen()),
  download: () => import('../shell/download/DownloadPage.vue'),
  shared: () => import('../accounts/index').then((m) => m.loadSharedWithMeScreen()),
  'shared-storyid': () => import('../accounts/index').then((m) => m.loadSharedReaderScreen()),
  'userid-profile': () => import('../accounts/index').then((m) => m.loadProfileScreen()),
  'update-profile': () => import('../accounts/index').then((m) => m.loadProfileEditor()),
  'userid-friends': () => import('../accounts/index').then((m) => m.loadFriendsScreen()),
  'find-friends': () => import('../accounts/index').then((m) => m.loadFindFriendsScreen()),
  feedback: () => import('../accounts/index').then((m) => m.loadFeedbackScreen()),
}

export const notFoundScreen: ScreenLoader = () => import('./NotFoundPage.vue')

/** Loads a screen's code without starting its work (My Stories' listing waits for its route). */
export function loadScreenCode(name: string): Promise<unknown> | undefined {
  return name === 'stories' ? storiesPage() : SCREENS[name]?.()
}
