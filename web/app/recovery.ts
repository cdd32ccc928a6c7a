// A page load that replaces one whose web process died: the desktop host loads the same
// page and route with "recovered=1" in the query. The flag is taken off the address before
// the router reads it, so a later reload of the page does not report it again.

export const RECOVERED_PARAM = 'recovered'

/** What the writer is told on such a load. */
export const RECOVERED_MESSAGE =
  'Quorvel had to reload this window after its page stopped. Your story file is intact; what you typed in the last few seconds may not have been saved.'

let recovered = false

/** Reads and removes the flag from the page's address; call once, before the router starts. */
export function takeRecoveredFlag(location: Pick<Location, 'search' | 'pathname' | 'hash'> = window.location, history: Pick<History, 'state' | 'replaceState'> = window.history): boolean {
  const query = new URLSearchParams(location.search)
  if (query.get(RECOVERED_PARAM) !== '1') return (recovered = false)
  query.delete(RECOVERED_PARAM)
  const rest = query.toString()
  history.replaceState(history.state, '', location.pathname + (rest ? `?${rest}` : '') + location.hash)
  return (recovered = true)
}

/** True when this page load replaced one whose web process died. */
export function pageRecovered(): boolean {
  return recovered
}
