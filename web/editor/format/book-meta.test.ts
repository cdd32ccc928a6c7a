import { describe, expect, it } from 'vitest'
import type { SealedEnvelope } from '../../story-db/index'
import { createEncryption, sealText, openSealedText } from '../../storage/index'
import { bookMetaFromDrafts, readBookMeta, writeBookMeta } from './book-meta'

describe('book details', () => {
  it('drafts keep trimmed fields that are not blank, in field order', () => {
    expect(bookMetaFromDrafts({ isbn: ' 978 ', author: 'R. Ink', genre: ' \u00a0 ', email: '' })).toEqual({ author: 'R. Ink', isbn: '978' })
  })

  it('an unprotected story stores the record, or null without any field', async () => {
    const seal = async () => {
      throw new Error('not sealed')
    }
    expect(await writeBookMeta({ genre: 'Noir' }, false, seal)).toEqual({ genre: 'Noir' })
    expect(await writeBookMeta({}, false, seal)).toBeNull()
  })

  it('a protected story stores the sealed JSON text, which reads back; anything unreadable reads as empty', async () => {
    const { key } = await createEncryption('a long story password')
    const stored = await writeBookMeta({ author: 'R. Ink' }, true, (text) => sealText(text, key))
    expect(JSON.stringify(stored)).not.toContain('R. Ink')
    const open = (value: unknown) => openSealedText(value as SealedEnvelope, key)
    expect(await readBookMeta(stored, open)).toEqual({ author: 'R. Ink' })
    expect(await readBookMeta(null, open)).toEqual({})
    expect(await readBookMeta({ genre: 'Noir' }, open)).toEqual({ genre: 'Noir' })
    expect(await readBookMeta(stored, () => Promise.reject(new Error('app/story-locked')))).toEqual({})
    expect(await readBookMeta(await sealText('not json', key), open)).toEqual({})
    expect(await readBookMeta(await sealText('[1, 2]', key), open)).toEqual({})
  })
})
