import { describe, expect, it } from 'vitest'
import { TITLE_SHOWN, shownStoryTitle } from './story-title'

describe('shownStoryTitle', () => {
  it.each([
    ['empty', '', 'Untitled Story'],
    ['missing', null, 'Untitled Story'],
    ['short', 'The Harbour', 'The Harbour'],
    ['exactly the limit', 'a'.repeat(TITLE_SHOWN), 'a'.repeat(TITLE_SHOWN)],
    ['over the limit', 'b'.repeat(20 * 1024 * 1024), `${'b'.repeat(TITLE_SHOWN)}…`],
    // A cut never splits a character made of two code units.
    ['astral characters', '😀'.repeat(TITLE_SHOWN + 5), `${'😀'.repeat(TITLE_SHOWN)}…`],
  ])('%s', (_, title, shown) => {
    expect(shownStoryTitle(title)).toBe(shown)
  })
})
