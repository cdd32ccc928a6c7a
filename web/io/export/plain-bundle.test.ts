import { describe, expect, test } from 'vitest'
import { composeVorl, isSealedEnvelope, type StoryBundle } from '../../story-db/index'
import { isLockedError, openSealedText, openStoredContent } from '../../storage/index'
import { parseStoryFile } from '../import/story-file'
import { sealedStory, TEXTS } from '../testing/export/sealed-story'
import { plainConverters } from './plain-converters'
import { toPlainBundle } from './plain-bundle'

/** The bundle with every sealed value replaced by what it holds, opened with `key`. */
async function opened(bundle: StoryBundle, key: CryptoKey | null): Promise<unknown> {
  const walk = async (value: unknown): Promise<unknown> => {
    if (isSealedEnvelope(value)) {
      const inner = await openStoredContent(value, key).catch(() => openSealedText(value, key))
      return { opened: inner }
    }
    if (typeof value === 'string' && value.startsWith('{"')) return { json: await walk(JSON.parse(value)) }
    if (Array.isArray(value)) return Promise.all(value.map(walk))
    if (value !== null && typeof value === 'object') {
      const entries = await Promise.all(Object.entries(value).map(async ([k, v]) => [k, await walk(v)] as const))
      return Object.fromEntries(entries)
    }
    return value
  }
  return walk(bundle)
}

const ciphers = (bundle: unknown) => [...JSON.stringify(bundle).matchAll(/"cipher":"([^"]+)"/g)].map((m) => m[1])

describe('the decrypted copy of a bundle', () => {
  test('a protected story: every sealed value opened, nothing else changed, no encryption left', async () => {
    const { bundle, key } = await sealedStory(true)
    expect(ciphers(bundle)).toContain('aes-256-gcm')
    const plain = await toPlainBundle(bundle, plainConverters(key).toPlainRevision, plainConverters(key).openText)

    expect(plain.encryption).toBeUndefined()
    expect(new Set(ciphers(plain))).toEqual(new Set(['none']))
    expect(plain.story.book_meta).toEqual({ author: TEXTS.author, genre: 'Mystery' })
    expect([plain.chapters[1].synopsis, plain.chapters[1].notes]).toEqual([TEXTS.synopsis, TEXTS.notes])
    expect(JSON.parse(plain.chapters[1].pack.plan!)).toEqual({ synopsis: TEXTS.synopsis, notes: TEXTS.notes, meta: { pov: 'Ann' }, color: 'gold' })
    expect(await openSealedText(plain.story_pack!.cuts[0].note as never, null)).toBe(TEXTS.cutNote)

    // what the values hold, and everything else, is what the protected bundle had
    const { encryption: _e, ...sealedRest } = (await opened(bundle, key)) as Record<string, unknown>
    const plainOpened = (await opened(plain, null)) as Record<string, unknown>
    const unwrapText = (v: unknown) => (v && typeof v === 'object' && 'opened' in v ? (v as { opened: unknown }).opened : v)
    const story = sealedRest.story as Record<string, unknown>
    story.book_meta = JSON.parse(unwrapText(story.book_meta) as string)
    for (const c of sealedRest.chapters as Record<string, unknown>[]) {
      for (const k of ['synopsis', 'notes']) if (k in c) c[k] = unwrapText(c[k])
      const pack = c.pack as Record<string, unknown>
      if (pack.plan) for (const k of ['synopsis', 'notes']) (pack.plan as { json: Record<string, unknown> }).json[k] = unwrapText((pack.plan as { json: Record<string, unknown> }).json[k])
    }
    expect(plainOpened).toEqual(sealedRest)
  })

  test('an unprotected story leaves with cipher "none" throughout and its texts unchanged', async () => {
    const { bundle } = await sealedStory(false)
    const plain = await toPlainBundle(bundle, plainConverters(null).toPlainRevision, plainConverters(null).openText)
    expect(plain.encryption).toBeUndefined()
    expect(new Set(ciphers(plain))).toEqual(new Set(['none']))
    expect(await opened(plain, null)).toEqual(await opened(bundle, null))
  })

  test('a locked story cannot be made plain: the failure says so', async () => {
    const { bundle } = await sealedStory(true)
    const error = await toPlainBundle(bundle, plainConverters(null).toPlainRevision, plainConverters(null).openText).catch((e) => e)
    expect(isLockedError(error)).toBe(true)
  })

  test('story files read back by the importer: history, cuts and plan come back; the decrypted file holds no sealed value', async () => {
    const { bundle, key } = await sealedStory(true)
    const convert = plainConverters(key)
    const plain = await toPlainBundle(bundle, convert.toPlainRevision, convert.openText)
    const back = await parseStoryFile({ name: 'Tides.vorl', bytes: await composeVorl(plain) })
    expect({ ...back, exported_at: 0 }).toEqual({ ...plain, exported_at: 0 })
    expect(new Set(ciphers(back))).toEqual(new Set(['none']))

    const sealedBack = await parseStoryFile({ name: 'Tides.vorl', bytes: await composeVorl(bundle) })
    expect({ ...sealedBack, exported_at: 0 }).toEqual({ ...bundle, exported_at: 0 })
    const first = sealedBack.chapters[1].pack.revisions[0].content
    expect(isLockedError(await openStoredContent(first, null).catch((e) => e))).toBe(true)
    expect((await openStoredContent(first, key)).doc).toMatchObject({ content: [{ text: TEXTS.a1 }] })
  })
})
