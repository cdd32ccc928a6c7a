// `useStories`: the page's one story list of the current workspace, shared by My Stories and
// the portfolio, with the device stories a signed-in writer has beside the account's.
import type { Ref } from 'vue'
import { useRouter } from 'vue-router'
import type { Story } from '../../storage/index'
import { useSharedState } from '../shared-state'
import { useUserState } from '../user-state'

export const NEW_STORY_TITLE = 'Untitled Story'
export const LIST_FAILED = 'Your stories could not be listed.'
export const LOCAL_LIST_FAILED = 'The stories on this device could not be listed.'

export interface StoriesState {
  stories: Ref<Story[]>
  localStories: Ref<Story[]>
  loading: Ref<boolean>
  offline: Ref<boolean>
  /** Why the last listing of the workspace failed (null after a listing that worked). */
  listError: Ref<string | null>
  /** Why the last listing of the device stories beside the account's failed. */
  localListError: Ref<string | null>
  refresh: () => Promise<void>
  refreshLocal: () => Promise<void>
  matching: (predicate: (status: string) => boolean) => Story[]
  createAndOpen: () => Promise<void>
  applyStoryPatch: (storyId: string, patch: Partial<Story>) => void
  remove: (storyId: string) => Promise<void>
}

const storage = () => import('../../storage/index')

// A listing asked for before the last one asked for has gone out joins it: My Stories and
// the portfolio set up together and need one listing, not two. One asked for once it has
// gone out (after a change, say) gets a listing of its own.
let queued: { uid: string; list: Promise<Story[]> } | null = null

// The listing of My Stories' first visit, asked for when its route loads rather than when the
// page sets up: rendering the first screen keeps the page busy, and each answer of the
// listing would wait behind it. Refreshes join it until My Stories has mounted, a story is
// made or deleted here, or a short time after it answered (a visit that was not completed).
let ahead: { uid: string; list: Promise<Story[]>; answeredAt: number | null } | null = null

/** How long after answering a listing made ahead is still joined. */
const AHEAD_FRESH_MS = 1000

/** How long the first visit waits for its listing before it renders without it. */
export const LIST_AHEAD_WAIT_MS = 300

/**
 * Starts listing the current workspace for My Stories about to render; settles when the
 * listing has answered (or failed) or after `waitMs`, whichever comes first.
 */
export function listStoriesAhead(waitMs = LIST_AHEAD_WAIT_MS): Promise<void> {
  const uid = useUserState().workspaceUid
  if (!uid) return Promise.resolve()
  const list = listingOf(uid)
  const entry: NonNullable<typeof ahead> = { uid, list, answeredAt: null }
  ahead = entry
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, waitMs)
    const answered = () => {
      entry.answeredAt = Date.now()
      clearTimeout(timer)
      resolve()
    }
    list.then(answered, answered)
  })
}

/** Later refreshes list anew. */
export function endListingAhead(): void {
  ahead = null
}

function listingOf(uid: string): Promise<Story[]> {
  if (ahead?.answeredAt != null && Date.now() - ahead.answeredAt > AHEAD_FRESH_MS) ahead = null
  if (ahead?.uid === uid) return ahead.list
  if (queued?.uid === uid) return queued.list
  const entry: { uid: string; list: Promise<Story[]> } = {
    uid,
    list: storage().then(({ listStories }) => {
      if (queued === entry) queued = null
      return listStories(uid)
    }),
  }
  queued = entry
  entry.list.catch(() => undefined) // each caller handles its own failure
  return entry.list
}

/** The text a failure shows: the web API's sentence, else the error's message, else `fallback`. */
export function failureText(error: unknown, fallback: string): string {
  const fields = (error ?? {}) as { statusMessage?: unknown; message?: unknown }
  if (typeof fields.statusMessage === 'string' && fields.statusMessage !== '') return fields.statusMessage
  if (typeof fields.message === 'string' && fields.message !== '') return fields.message
  return fallback
}

/** Why a listed story could not be opened, when the listing reports one. */
export function storyOpenError(story: Story): string | null {
  const reason = story.open_error
  return typeof reason === 'string' && reason !== '' ? reason : null
}

export function useStories(): StoriesState {
  const stories = useSharedState<Story[]>('my-stories', () => [])
  const localStories = useSharedState<Story[]>('my-local-stories', () => [])
  const loading = useSharedState('my-stories-loading', () => false)
  const offline = useSharedState('my-stories-offline', () => false)
  const listError = useSharedState<string | null>('my-stories-error', () => null)
  const localListError = useSharedState<string | null>('my-local-stories-error', () => null)
  const listedFor = useSharedState<string | null>('my-stories-workspace', () => null)
  const user = useUserState()
  const router = useRouter()

  async function refreshLocal(): Promise<void> {
    const { listStories, localStoriesEnabled, LOCAL_UID } = await storage()
    if (!user.uid || !localStoriesEnabled()) {
      localStories.value = []
      localListError.value = null
      return
    }
    try {
      localStories.value = await listStories(LOCAL_UID)
      localListError.value = null
    } catch (error) {
      localListError.value = failureText(error, LOCAL_LIST_FAILED)
      throw error
    }
  }

  async function refresh(): Promise<void> {
    refreshLocal().catch((error: unknown) => console.error('Listing the stories on this device failed:', error))
    const uid = user.workspaceUid
    // Another writer (or none) since the last listing: the old list is not theirs to see.
    if (listedFor.value !== uid) {
      stories.value = []
      offline.value = false
      listError.value = null
      listedFor.value = uid
    }
    if (!uid) return
    const listing = listingOf(uid)
    const { cacheStoryList, readCachedStoryList, isNetworkError, LOCAL_UID } = await storage()
    loading.value = true
    try {
      const list = await listing
      // A writer who signed out or in meanwhile does not get the other workspace's list.
      if (user.workspaceUid !== uid) return
      stories.value = list
      offline.value = false
      listError.value = null
      if (uid !== LOCAL_UID) cacheStoryList(uid, list).catch((error: unknown) => console.error(error))
    } catch (error) {
      if (uid !== LOCAL_UID && isNetworkError(error)) {
        const copy = await readCachedStoryList(uid)
        if (copy && user.workspaceUid === uid) {
          stories.value = copy.stories as Story[]
          offline.value = true
          listError.value = null
          return
        }
      }
      if (user.workspaceUid === uid) listError.value = failureText(error, LIST_FAILED)
      throw error
    } finally {
      loading.value = false
    }
  }

  const matching = (predicate: (status: string) => boolean) => stories.value.filter((story) => predicate(story.status))

  async function createAndOpen(): Promise<void> {
    const uid = user.workspaceUid
    if (!uid) return
    endListingAhead()
    const { createStory } = await storage()
    const story = await createStory(uid, NEW_STORY_TITLE)
    stories.value.push(story)
    const path = `/stories/${story.id}`
    let refused = false
    try {
      refused = Boolean(await router.push(path))
    } catch {
      refused = true
    }
    if (refused) {
      location.hash = '#' + path
      location.reload()
    }
  }

  function applyStoryPatch(storyId: string, patch: Partial<Story>): void {
    const story = stories.value.find((s) => s.id === storyId)
    if (story) Object.assign(story, patch)
  }

  async function remove(storyId: string): Promise<void> {
    const uid = user.workspaceUid
    if (!uid) return
    endListingAhead()
    const { deleteStory } = await storage()
    await deleteStory(uid, storyId)
    const at = stories.value.findIndex((s) => s.id === storyId)
    if (at >= 0) stories.value.splice(at, 1)
  }

  return { stories, localStories, loading, offline, listError, localListError, refresh, refreshLocal, matching, createAndOpen, applyStoryPatch, remove }
}
