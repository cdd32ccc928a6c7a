import { describe, expect, it } from 'vitest'
import { pageRecovered, takeRecoveredFlag } from './recovery'

function page(search: string, hash = '#/stories/s1') {
  const replaced: Array<[unknown, string]> = []
  const state = { back: '/', current: '/stories/s1' }
  const history = { state, replaceState: (s: unknown, _t: string, url: string) => void replaced.push([s, url]) }
  return { location: { pathname: '/index.html', search, hash }, history, replaced, state }
}

describe('takeRecoveredFlag', () => {
  it.each([
    ['the host flag alone', '?recovered=1', true, '/index.html#/stories/s1'],
    ['the flag beside another parameter', '?a=b&recovered=1', true, '/index.html?a=b#/stories/s1'],
    ['no query', '', false, null],
    ['another value', '?recovered=0', false, null],
    ['another parameter only', '?second', false, null],
  ])('%s', (_name, search, recovered, address) => {
    const p = page(search)
    expect(takeRecoveredFlag(p.location, p.history)).toBe(recovered)
    expect(pageRecovered()).toBe(recovered)
    // The address loses the flag, keeps the route and the router's state: a reload says nothing.
    expect(p.replaced).toEqual(address === null ? [] : [[p.state, address]])
  })
})
