import { describe, expect, it } from 'vitest'
import { isValidBio, isValidDisplayName, isValidEmail } from './validators'

describe('account field rules', () => {
  it.each([
    ['a@b.c', true],
    ['writer@example.org', true],
    ['a@bc', false],
    ['a b@c.d', false],
    ['a@@b.c', false],
    ['@b.c', false],
    ['a@b.', false],
    ['', false],
  ])('e-mail %j is %s', (text, valid) => expect(isValidEmail(text)).toBe(valid))

  it('display names run from 1 to 50 characters, blanks included, astral characters counted once', () => {
    expect([isValidDisplayName(''), isValidDisplayName('x'.repeat(50)), isValidDisplayName('x'.repeat(51))]).toEqual([false, true, false])
    expect(isValidDisplayName('   ')).toBe(true)
    expect(isValidDisplayName('😀'.repeat(50))).toBe(true)
  })

  it('a bio may be empty and holds at most 5,000 characters', () => {
    expect([isValidBio(''), isValidBio('b'.repeat(5000)), isValidBio('b'.repeat(5001))]).toEqual([true, true, false])
  })
})
