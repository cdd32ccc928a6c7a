// The story a writer opened last, per user id, in local storage.
const PREFIX = 'qv-last-story:'

export function rememberLastStory(uid: string, storyId: string): void {
  try {
    localStorage.setItem(PREFIX + uid, storyId)
  } catch {
    // a full or missing storage only loses the memory
  }
}

export function forgetLastStory(uid: string, storyId: string): void {
  try {
    if (localStorage.getItem(PREFIX + uid) === storyId) localStorage.removeItem(PREFIX + uid)
  } catch {
    // as above
  }
}

export function lastStoryPath(uid: string): string {
  try {
    const id = localStorage.getItem(PREFIX + uid)
    return id ? `/stories/${id}` : '/stories'
  } catch {
    return '/stories'
  }
}
