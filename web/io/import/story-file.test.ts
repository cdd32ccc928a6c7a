import { beforeAll, describe, expect, test } from 'vitest'
import { composeVorl, type StoryBundle } from '../../story-db/index'
import { openContent } from '../../storage/index'
import { IMPORT_ACCEPT, importKindOf } from './import-kinds'
import { assertStoryBundle, parseStoryFile } from './story-file'
import { buildWordBundle } from './word-bundle'

const doc = (...texts: string[]) => ({ type: 'doc', content: texts.map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) })
const utf8 = (text: string) => new TextEncoder().encode(text)

let bundle: StoryBundle
let vorl: Uint8Array

beforeAll(async () => {
  bundle = await buildWordBundle('  The Road  ', [
    { title: 'Dawn', doc: doc('It was early.', 'Birds sang.') },
    { title: 'Dusk', doc: doc('It was late.') },
  ], 1_000)
  vorl = await composeVorl(bundle, 2_000)
})

describe('import kinds', () => {
  test.each([
    ['My Story.VORL', 'bundle'],
    ['story.json', 'bundle'],
    ['story.vorl.json', 'bundle'],
    ['Draft.DOCX', 'docx'],
    ['story.txt', null],
    ['notes', null],
    ['story.vorl~', null],
    ['story.doc', null],
    ['.json', 'bundle'],
  ])('%s → %s', (name, kind) => {
    expect(importKindOf(name)).toBe(kind)
  })

  test('the picker accepts every extension and media type, kind by kind', () => {
    expect(IMPORT_ACCEPT).toBe('.vorl,.json,application/json,.docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document')
  })
})

describe('parseStoryFile', () => {
  test('a bundle file gives the bundle as written, not its normalised form', async () => {
    const written = { ...bundle, story: { ...bundle.story, status: 'Drafting', extra: 'kept' } }
    const parsed = await parseStoryFile({ name: 'story.vorl.json', bytes: utf8(JSON.stringify(written)) })
    expect(parsed).toEqual(written)
  })

  test('any extension other than vorl is read as a JSON bundle; a UTF-8 byte-order mark is skipped', async () => {
    const text = JSON.stringify(bundle)
    expect(await parseStoryFile({ name: 'story.txt', bytes: utf8(text) })).toEqual(bundle)
    expect(await parseStoryFile({ name: 'story.json', bytes: utf8('\uFEFF' + text) })).toEqual(bundle)
  })

  test('a story file is read into a bundle with its chapters and text, whatever the letter case', async () => {
    const read = await parseStoryFile({ name: 'My Story.VORL', bytes: vorl })
    expect(read.story.title).toBe('The Road')
    expect(read.chapters.map((c) => [c.kind, c.title])).toEqual([['chapter', 'Dawn'], ['chapter', 'Dusk']])
    const first = read.chapters[0].pack.revisions[0]
    expect((await openContent(first.content as never, null)).doc).toEqual(doc('It was early.', 'Birds sang.'))
  })

  const utf16 = new Uint8Array([0xff, 0xfe, ...Array.from(utf8(JSON.stringify(bundle))).flatMap((b) => [b, 0])])
  const failures: [string, string, Uint8Array | (() => Uint8Array), string | RegExp][] = [
    ['UTF-16 with its byte-order mark', 'story.json', utf16, "That file isn't valid text — expected a story export (.vorl/.json)"],
    ['invalid UTF-8', 'story.json', new Uint8Array([0x7b, 0xc3, 0x28, 0x7d]), "That file isn't valid text — expected a story export (.vorl/.json)"],
    ['not JSON', 'story.json', utf8('{"format": "quorvel-story",'), "That file isn't valid JSON — expected a story export (.json)"],
    ['a bundle of version 2', 'story.json', utf8(JSON.stringify({ format: 'quorvel-story', version: 2, chapters: [] })), 'Story bundle version 2 is not supported — this app reads version 3 only'],
    ['a bundle with a bad chapter', 'story.json', () => utf8(JSON.stringify({ ...bundle, chapters: [bundle.chapters[0], { kind: 'chapter', title: 'Bad', pack: { format: 'vorl-chapter-pack' } }] })), 'Invalid story bundle: a chapter has a malformed pack'],
    ['JSON that is no bundle', 'story.json', utf8('[1, 2, 3]'), 'Invalid story bundle: not an object'],
    ['a .vorl file that is not a database', 'story.vorl', utf8('just some text, not SQLite at all'), 'Not a .vorl file (no meta table)'],
    ['a truncated story file', 'story.vorl', () => vorl.subarray(0, 3000), /./],
  ]

  test.each(failures)('%s fails with its message', async (_, name, bytes, message) => {
    const data = typeof bytes === 'function' ? bytes() : bytes
    const failure = await parseStoryFile({ name, bytes: data }).then(() => null, (err: Error) => err)
    expect(failure).toBeInstanceOf(Error)
    expect(failure!.message).toMatch(typeof message === 'string' ? new RegExp(`^${message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) : message)
  })

  test('assertStoryBundle answers the value itself', () => {
    expect(assertStoryBundle(bundle)).toBe(bundle)
    expect(() => assertStoryBundle({ format: 'other' })).toThrow('Unsupported story bundle format: other')
  })
})

describe('the Word bundle', () => {
  test('one chapter pack per draft, one unsealed revision 0 holding the whole document, drafting', async () => {
    expect(bundle.story).toEqual({ title: 'The Road', status: 'drafting' })
    expect(bundle.story_pack).toBeUndefined()
    expect(bundle.encryption).toBeUndefined()
    for (const chapter of bundle.chapters) {
      const [revision] = chapter.pack.revisions
      expect(chapter.pack.revisions).toHaveLength(1)
      expect(revision).toMatchObject({ rev_no: 0, created_in_phase: 'drafting', created_at: 1_000 })
      expect(revision.content).toMatchObject({ cipher: 'none' })
      expect(chapter.pack.manifests[0].entries).toEqual([{ block_id: revision.block_id, rev_no: 0 }])
    }
    expect(bundle.chapters.map((c) => c.pack.revisions[0].word_count)).toEqual([5, 3])
    const whole = await openContent(bundle.chapters[1].pack.revisions[0].content as never, null)
    expect(whole.doc).toEqual(doc('It was late.'))
  })

  test('a blank title becomes "Untitled Story"', async () => {
    expect((await buildWordBundle(' \u00a0 ', [{ title: 'A', doc: doc('x') }], 1)).story.title).toBe('Untitled Story')
  })
})
