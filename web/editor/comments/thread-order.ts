// The panel's order of threads: unresolved before resolved, newest first within each.
import type { Comment } from '../../storage/index'

export function orderThreads(threads: Comment[]): Comment[] {
  const time = (t: Comment) => (typeof t.created_at === 'number' ? t.created_at : 0)
  return [...threads].sort((a, b) => Number(Boolean(a.resolved)) - Number(Boolean(b.resolved)) || time(b) - time(a))
}
