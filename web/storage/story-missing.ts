// Tells "this story is not there" from "this story cannot be read right now".

/** The text a store or the story service fails with for an id it holds no story under. */
export function storyNotFoundMessage(id: string): string {
  return `Story not found: ${id}`
}

/**
 * True when `error` says the story does not exist: no file or image under its id, no
 * story row in its file, or the web API answering 404. Everything else (a refused
 * storage, an unreadable file, a service that is down) is a failure to report.
 */
export function isStoryNotFound(error: unknown): boolean {
  if (error === null || typeof error !== 'object') return false
  const e = error as { statusCode?: unknown; status?: unknown; message?: unknown }
  const status = e.statusCode ?? e.status
  if (status !== undefined && status !== null) return status === 404
  return typeof e.message === 'string' && /^Story not found(: |$)/.test(e.message)
}
