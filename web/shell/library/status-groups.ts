// The status groups of both library screens, in their order; empty groups are left out and
// stories keep the list's order inside a group.
import { STORY_STATUS_LABELS, isWorkInProgress, normalizeStoryStatus } from '../../story-db/index'

export interface StatusGroup<T> {
  heading: string
  stories: T[]
}

const GROUPS: readonly { heading: string; holds: (status: string) => boolean }[] = [
  { heading: 'Works in Progress', holds: (status) => isWorkInProgress(status) },
  { heading: 'Finished Works', holds: (status) => status === 'finished' },
  { heading: 'Shelved Works', holds: (status) => status === 'shelved' },
]

export function statusGroups<T extends { status: string }>(stories: readonly T[]): StatusGroup<T>[] {
  return GROUPS.map((group) => ({ heading: group.heading, stories: stories.filter((s) => group.holds(s.status)) })).filter(
    (group) => group.stories.length > 0,
  )
}

/** The chip text of a status, or null for "drafting" (and every value read as drafting), which shows none. */
export function statusChip(status: string): string | null {
  const normal = normalizeStoryStatus(status)
  return normal === 'drafting' ? null : STORY_STATUS_LABELS[normal]
}
