// The release date of the download page in the reader's own time zone, east and west.
import { afterEach, describe, expect, it } from 'vitest'
import { formatReleaseDate } from './releases'

const zone = process.env.TZ
afterEach(() => {
  if (zone === undefined) delete process.env.TZ
  else process.env.TZ = zone
})

describe('release dates', () => {
  it.each(['America/Los_Angeles', 'Pacific/Kiritimati', 'UTC'])('in %s a date alone is the day written; a moment is its local day', (tz) => {
    process.env.TZ = tz
    expect(formatReleaseDate('2026-01-05')).toBe('January 5, 2026')
    const late = new Date('2026-01-05T23:30:00Z').toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' })
    expect(formatReleaseDate('2026-01-05T23:30:00Z')).toBe(late)
    expect([formatReleaseDate(''), formatReleaseDate('not a date'), formatReleaseDate(null)]).toEqual(['', '', ''])
  })
})
