// Where the answer of a sharing change goes: the open story record, its offline copy and
// the library's copy.
import type { Story } from '../../storage/index'
import type { ShareState } from './share-requests'

export interface ShareStateSinks {
  cacheStory?: (story: Story) => Promise<void> | void
  applyStoryPatch?: (storyId: string, patch: Partial<Story>) => void
}

export async function storeShareState(story: Story, state: ShareState, sinks: ShareStateSinks = {}): Promise<void> {
  story.shared_uids = [...(state.shared_uids ?? [])]
  story.share_token = state.share_token ?? null
  sinks.applyStoryPatch?.(story.id, { shared_uids: story.shared_uids, share_token: story.share_token })
  try {
    await sinks.cacheStory?.(story)
  } catch {
    // the web API holds the share state; the offline copy catches up on the next save
  }
}
