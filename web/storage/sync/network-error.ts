// Tells a request that got no answer (offline) from every other failure.

/**
 * True only for a failure of the request layer that carries no status: the
 * request got no answer. Other errors without a status (a bug, a failed cache
 * write, a refused pack) are failures, not "offline".
 */
export function isNetworkError(value: unknown): boolean {
  if (value === null || typeof value !== 'object') return false
  const v = value as { statusCode?: unknown; status?: unknown; name?: unknown }
  if (v.statusCode !== undefined && v.statusCode !== null) return false
  if (v.status !== undefined && v.status !== null) return false
  return v.name === 'FetchError'
}
