// The page's router: the screens, the not-found page and the guards over the sign-in client.
import type { Router } from 'vue-router'
import { createGuards } from './guards'
import { createAppRouter } from './router'
import { notFoundScreen, SCREENS } from './screens'
import { lastStoryPath } from '../shell/last-story'
import { signedInUidWhenReady } from '../shell/sign-in'

export function createPageRouter(): Router {
  return createAppRouter({
    screens: SCREENS,
    notFound: notFoundScreen,
    guards: createGuards({
      signedInUid: signedInUidWhenReady,
      localStoriesEnabled: () => import('../storage/index').then((m) => m.localStoriesEnabled()),
      lastStoryPath,
    }),
  })
}
