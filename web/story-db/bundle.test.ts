import { describe, expect, it } from 'vitest'
import { buildStoryBundle, isChapterPack, isStoryPack, readStoryBundle, type StoryBundle } from './index'
import { altered, chapterPack, cut, manifest, rev, sealedText, storyPack } from './testing/pack-fixtures'

const ENCRYPTION = { mode: 'password', kdf: { algo: 'PBKDF2-SHA256', iterations: 100_000, salt: 'c2FsdA' }, wrapped_pw: { iv: 'aXY', data: 'ZGF0YQ' } }
const PACK = chapterPack([manifest('m1', ['A@1'])], [rev('A@1')], [], null)
const BUNDLE = {
  format: 'quorvel-story',
  version: 3,
  exported_at: 123,
  story: { title: 'Tale', status: 'editing', page_size: 'a5', chapter_numbering: 'Chapter {n}', target_wordcount: 50_000 },
  chapters: [
    { kind: 'chapter', title: 'One', pack: PACK, synopsis: 's', color: 'red' },
    { kind: 'front-matter', title: 'Title page', pack: chapterPack([manifest('m2', [])], []) },
  ],
  story_pack: storyPack([cut('c1', ['Z@1'])], [rev('Z@1')], 2),
  encryption: ENCRYPTION,
}

describe('readStoryBundle refusals, in order', () => {
  const cases: [string, unknown, string][] = [
    ['1: a list', [], 'Invalid story bundle: not an object'],
    ['1: null', null, 'Invalid story bundle: not an object'],
    ['1: text', '{"format":"quorvel-story"}', 'Invalid story bundle: not an object'],
    ['2: format "quorvel-novel"', altered(BUNDLE, (b) => (b.format = 'quorvel-novel')), 'Unsupported story bundle format: quorvel-novel'],
    ['2: no format', altered(BUNDLE, (b) => delete b.format), 'Unsupported story bundle format: undefined'],
    ['2: before the version', { format: 'x', version: 9 }, 'Unsupported story bundle format: x'],
    ['3: version 2', altered(BUNDLE, (b) => (b.version = 2)), 'Story bundle version 2 is not supported — this app reads version 3 only'],
    ['3: no version', altered(BUNDLE, (b) => delete b.version), 'Story bundle version undefined is not supported — this app reads version 3 only'],
    ['3: version "3"', altered(BUNDLE, (b) => (b.version = '3')), 'Story bundle version 3 is not supported — this app reads version 3 only'],
    ['3: before the chapters', { format: 'quorvel-story', version: 4 }, 'Story bundle version 4 is not supported — this app reads version 3 only'],
    ['4: chapters a record', altered(BUNDLE, (b) => (b.chapters = {})), 'Invalid story bundle: chapters is not an array'],
    ['4: before the encryption', altered(BUNDLE, (b) => { delete b.chapters; b.encryption = null }), 'Invalid story bundle: chapters is not an array'],
    ['5: encryption null', altered(BUNDLE, (b) => (b.encryption = null)), 'Invalid story bundle: malformed encryption metadata'],
    ['5: too few iterations', altered(BUNDLE, (b) => (b.encryption.kdf.iterations = 99_999)), 'Invalid story bundle: malformed encryption metadata'],
    ['5: before the story pack', altered(BUNDLE, (b) => { b.encryption = {}; b.story_pack = null }), 'Invalid story bundle: malformed encryption metadata'],
    ['6: story_pack null', altered(BUNDLE, (b) => (b.story_pack = null)), 'Invalid story bundle: malformed story_pack'],
    ['6: a cut naming a missing revision', altered(BUNDLE, (b) => (b.story_pack.revisions = [])), 'Invalid story bundle: malformed story_pack'],
    ['6: before the chapters', altered(BUNDLE, (b) => { b.story_pack.counter = -1; b.chapters = [null] }), 'Invalid story bundle: malformed story_pack'],
    ['7: a chapter that is null', altered(BUNDLE, (b) => b.chapters.push(null)), 'Invalid story bundle: a chapter has a malformed pack'],
    ['7: two active manifests', altered(BUNDLE, (b) => b.chapters[1].pack.manifests.push(manifest('m3', []))), 'Invalid story bundle: a chapter has a malformed pack'],
    ['7: no pack', altered(BUNDLE, (b) => delete b.chapters[0].pack), 'Invalid story bundle: a chapter has a malformed pack'],
    ['7: before the story', altered(BUNDLE, (b) => { b.chapters[0] = 'One'; delete b.story }), 'Invalid story bundle: a chapter has a malformed pack'],
    ['8: no story', altered(BUNDLE, (b) => delete b.story), 'Invalid story bundle: story is missing'],
    ['8: a story that is a list', altered(BUNDLE, (b) => (b.story = [])), 'Invalid story bundle: story is missing'],
    ['2: a format with no text form', altered(BUNDLE, (b) => (b.format = JSON.parse('{"toString":0,"valueOf":0}'))), 'Unsupported story bundle format: [object Object]'],
    ['3: a version with no text form', altered(BUNDLE, (b) => (b.version = [JSON.parse('{"toString":0}')])), 'Story bundle version [object Array] is not supported — this app reads version 3 only'],
  ]
  it.each(cases)('%s', (_name, value, message) => {
    expect(() => readStoryBundle(value)).toThrow(new Error(message))
  })
})

describe('readStoryBundle results', () => {
  it('passes without encryption and story pack, and with an empty chapter list', () => {
    expect(readStoryBundle(altered(BUNDLE, (b) => { delete b.encryption; delete b.story_pack; b.chapters = [] })))
      .toEqual({ story: BUNDLE.story, chapters: [] })
  })

  it('answers story, chapters and story pack, without the encryption or unknown members', () => {
    const read = readStoryBundle(altered(BUNDLE, (b) => { b.extra = 1; b.story.extra = 2; b.chapters[0].extra = 3 }))
    expect(Object.keys(read)).toEqual(['story', 'chapters', 'story_pack'])
    expect(read.story).toEqual(BUNDLE.story)
    expect(read.chapters[0]).toEqual({ ...BUNDLE.chapters[0], extra: 3 })
    expect(read.story_pack).toEqual(BUNDLE.story_pack)
  })

  it.each<[unknown, string]>([
    ['scene', 'scene'], ['front-matter', 'front-matter'], ['story-pack', 'story-pack'], ['interlude', 'chapter'], [undefined, 'chapter'], [3, 'chapter'],
  ])('a chapter of kind %j reads as %s', (kind, read) => {
    const out = readStoryBundle(altered(BUNDLE, (b) => (kind === undefined ? delete b.chapters[0].kind : (b.chapters[0].kind = kind))))
    expect(out.chapters[0].kind).toBe(read)
    expect(out.chapters[0].pack).toEqual(PACK)
  })

  const story = (member: string, value: unknown) =>
    readStoryBundle(altered(BUNDLE, (b) => (value === undefined ? delete b.story[member] : (b.story[member] = value)))).story
  it.each<[string, string, unknown, unknown]>([
    ['status', 'legacy "in-progress"', 'in-progress', 'drafting'],
    ['status', 'unknown "archived" unchanged', 'archived', 'archived'],
    ['status', 'missing stays missing', undefined, undefined],
    ['title', 'taken unchanged', '  Odd  ', '  Odd  '],
    ['book_meta', 'cleaned', { author: '  Ann ', genre: '' }, { author: 'Ann' }],
    ['book_meta', 'with "publisher" dropped as a whole', { author: 'Ann', publisher: 'X' }, undefined],
    ['book_meta', 'only blanks dropped', { genre: '  ' }, undefined],
    ['book_meta', 'a sealed envelope kept', sealedText('meta'), sealedText('meta')],
    ['book_meta', 'null dropped', null, undefined],
    ['page_size', 'an unknown size dropped', 'folio', undefined],
    ['chapter_numbering', 'null kept', null, null],
    ['chapter_numbering', 'the empty text dropped', '', undefined],
    ['chapter_numbering', 'over 60 units dropped', 'x'.repeat(61), undefined],
    ['paragraph_style', 'completed with defaults', { align: 'center' }, { indent: 'normal', line_spacing: 'single', paragraph_spacing: 'half', align: 'center' }],
    ['paragraph_style', 'with a bad value dropped', { align: 'middle' }, undefined],
    ['target_wordcount', '1234.9 floored', 1234.9, 1234],
    ['target_wordcount', '0 kept', 0, 0],
    ['target_wordcount', '-1 dropped', -1, undefined],
    ['target_wordcount', 'the text "5000" dropped', '5000', undefined],
    ['target_wordcount', 'infinity dropped', Infinity, undefined],
  ])('story %s: %s', (member, _name, value, read) => {
    const out = story(member, value) as Record<string, unknown>
    expect(out[member]).toEqual(read)
    expect(member in out).toBe(read !== undefined)
  })

  it('drops story and chapter members nested past any stored value', () => {
    const deep = () => JSON.parse('['.repeat(200_000) + ']'.repeat(200_000))
    const out = readStoryBundle(altered(BUNDLE, (b) => { b.story.title = deep(); b.chapters[0].synopsis = deep(); b.chapters[0].extra = deep() }))
    expect('title' in out.story).toBe(false)
    expect(Object.keys(out.chapters[0])).not.toContain('synopsis')
    expect(Object.keys(out.chapters[0])).not.toContain('extra')
    expect(out.chapters[0].pack).toEqual(PACK)
  })

  it('answers the story members in the order of the story record', () => {
    const out = readStoryBundle(altered(BUNDLE, (b) => {
      b.story = { target_wordcount: 1, paragraph_style: {}, chapter_numbering: null, page_size: 'a4', book_meta: { isbn: '1' }, status: 'editing', title: 'T' }
    }))
    expect(Object.keys(out.story)).toEqual(['title', 'status', 'book_meta', 'page_size', 'chapter_numbering', 'paragraph_style', 'target_wordcount'])
  })
})

describe('buildStoryBundle', () => {
  it('writes the members in order and leaves out a null story pack and encryption', () => {
    const bundle = buildStoryBundle(
      { target_wordcount: 9, chapter_numbering: null, status: 'drafting', title: 'T' } as StoryBundle['story'],
      [], 77, null, null,
    )
    expect(bundle).toEqual({ format: 'quorvel-story', version: 3, exported_at: 77, story: { title: 'T', status: 'drafting', chapter_numbering: null, target_wordcount: 9 }, chapters: [] })
    expect(Object.keys(bundle)).toEqual(['format', 'version', 'exported_at', 'story', 'chapters'])
    expect(Object.keys(bundle.story)).toEqual(['title', 'status', 'chapter_numbering', 'target_wordcount'])
  })

  it('carries the story pack and encryption when given, and its output reads back', () => {
    const bundle = buildStoryBundle(BUNDLE.story, BUNDLE.chapters, 5, BUNDLE.story_pack, ENCRYPTION as any)
    expect(Object.keys(bundle)).toEqual(['format', 'version', 'exported_at', 'story', 'chapters', 'story_pack', 'encryption'])
    expect(readStoryBundle(JSON.parse(JSON.stringify(bundle)))).toEqual({ story: BUNDLE.story, chapters: BUNDLE.chapters, story_pack: BUNDLE.story_pack })
    expect(isChapterPack(bundle.chapters[0].pack) && isStoryPack(bundle.story_pack)).toBe(true)
  })

  it('checks nothing: a chapter the reader would refuse is written unchanged', () => {
    const bad = { kind: 'interlude', title: 'X', pack: {} } as any
    expect(buildStoryBundle(BUNDLE.story, [bad], 1).chapters).toEqual([bad])
  })
})
