import { describe, expect, it } from 'vitest'
import { contactFields, contactRecord, genreList } from './profile-fields'

describe('profile fields', () => {
  it('keeps each contact field that is not blank, trimmed; all cleared is an empty record', () => {
    expect(contactRecord({ author: '  A. Writer ', address: 'Lane 1\nTown', phone: '   ', email: '' })).toEqual({ author: 'A. Writer', address: 'Lane 1\nTown' })
    expect(contactRecord({ author: ' ', address: '', phone: '\t', email: '' })).toEqual({})
  })

  it('reads stored contact and genres defensively', () => {
    expect(contactFields({ author: 'A', phone: 5 })).toEqual({ author: 'A', address: '', phone: '', email: '' })
    expect(contactFields(null)).toEqual({ author: '', address: '', phone: '', email: '' })
    expect(genreList(['Gothic', 3, 'Noir'])).toEqual(['Gothic', 'Noir'])
    expect(genreList(undefined)).toEqual([])
  })
})
