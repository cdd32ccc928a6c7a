import { describe, expect, it } from 'vitest'
import { wrapContent } from '../../story-db/index'
import { openStoredContent, openStoredContents, sealContent, SEALED_TOO_LARGE_MESSAGE, STORY_LOCKED_MESSAGE } from './sealing'

const para = (text: string) => wrapContent({ type: 'paragraph', content: [{ type: 'text', text }] })
const storyKey = () => crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, true, ['encrypt', 'decrypt'])

/** Both ways of opening: each value alone, and all in one call. */
async function bothWays(values: unknown[], key: CryptoKey | null) {
  const settle = (p: Promise<unknown>) => p.then((v) => ({ ok: v }), (e: Error) => ({ error: e.message }))
  return { alone: await settle(Promise.all(values.map((v) => openStoredContent(v, key)))), together: await settle(openStoredContents(values, key)) }
}

describe('opening many stored contents at once', () => {
  it.each([
    ['sealed without a cipher, and plain envelopes, in their order', false, false],
    ['sealed under the story key', true, true],
  ])('%s: the same values as opening each one alone', async (_name, cipher, withKey) => {
    const key = cipher ? await storyKey() : null
    const values = [await sealContent(para('one'), key), para('two'), await sealContent(para('three \u{1F319} é'), key)]
    const { alone, together } = await bothWays(values, withKey ? key : null)
    expect(together).toEqual({ ok: [para('one'), para('two'), para('three \u{1F319} é')] })
    expect(together).toEqual(alone)
  })

  it.each([
    ['data that is not gzip', async () => ({ ...(await sealContent(para('x'), null)), data: btoa('not gzip at all, no\x05\x00\x00\x00') }), 'invalid gzip data'],
    ['data stating more than a value may hold', async () => {
      const sealed = await sealContent(para('x'), null)
      const bytes = Uint8Array.from(atob(sealed.data), (c) => c.charCodeAt(0))
      bytes.set([0xff, 0xff, 0xff, 0x7f], bytes.length - 4)
      return { ...sealed, data: btoa(String.fromCharCode(...bytes)) }
    }, SEALED_TOO_LARGE_MESSAGE],
    ['a sealed value that is no story content', async () => ({ ...(await sealContent(para('x'), null)), data: (await sealContent({ format: 'other' } as never, null)).data }), 'Sealed envelope did not contain valid story content'],
    ['a value under a key with none unlocked', async () => sealContent(para('x'), await storyKey()), STORY_LOCKED_MESSAGE],
  ])('%s fails as it fails alone, the good values beside it notwithstanding', async (_name, make, message) => {
    const values = [await sealContent(para('good'), null), await make(), para('plain')]
    const { alone, together } = await bothWays(values, null)
    expect(together).toEqual({ error: message })
    expect(together).toEqual(alone)
    // A value after it whose data is not even base64 does not take its place as the error.
    const later = [...values, { ...(await sealContent(para('later'), null)), data: '@@ not base64 @@' }]
    expect((await bothWays(later, null)).together).toEqual({ error: message })
  })
})
