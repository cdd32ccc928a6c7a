// The web API base: one address for the page, put before every request path.
// Set once at start-up by `apiBasePlugin` from the runtime configuration.

let apiBase = ''

/** Sets the base; one trailing "/" is cut off. */
export function setApiBase(base: string | null | undefined): void {
  const text = typeof base === 'string' ? base : ''
  apiBase = text.endsWith('/') ? text.slice(0, -1) : text
}

/** The current base ("" when none is configured). */
export function getApiBase(): string {
  return apiBase
}

/** The base followed by `path` when there is a base and the path begins with "/"; else the path unchanged. */
export function withApiBase(path: string): string {
  return apiBase !== '' && path.startsWith('/') ? apiBase + path : path
}

/** Start-up plugin: takes `apiBase` from the public runtime configuration (empty when missing). */
export function apiBasePlugin(publicConfig: { apiBase?: unknown } | null | undefined): void {
  const base = publicConfig?.apiBase
  setApiBase(typeof base === 'string' ? base : '')
}
