import { describe, expect, test } from 'vitest'
import { unwrapContent, wrapContent, type DocNode, type MetaFieldContext, type SqlDriver, type StoryBundle } from '../../story-db/index'
import { createBrowserFileStore, createStoryService, openStoredContent, sealContent, type FileStore, type KeyValueStorage } from '../../storage/index'
import { sealedStory, TEXTS } from '../testing/export/sealed-story'
import { exportChaptersOf, exportChaptersOfActive, exportMetaOf, replaceMetaFields } from './hand-off'
import { markdownText } from './markdown'

const context: MetaFieldContext = { title: 'Tides', totalWords: 81_234, bookMeta: { genre: 'Mystery', author: '' }, contact: { author: 'A. Contact', email: 'a@example.com' } }
const field = (name: string, round: string | null = null, marks?: unknown[]): DocNode =>
  ({ type: 'metaField', attrs: { field: name, round }, ...(marks ? { marks } : {}) })
const para = (...content: DocNode[]): DocNode => ({ type: 'paragraph', attrs: { block_id: 'p' }, content })

describe('meta fields in the hand-off', () => {
  test.each([
    ['the story title', field('title'), 'Tides'],
    ['a rounded word count', field('word_count', '1000'), '81,000'],
    ['book details before the contact', field('genre'), 'Mystery'],
    ['the contact when the details are empty', field('author'), 'A. Contact'],
  ])('%s becomes text', (_name, node, text) => {
    expect(replaceMetaFields(para({ type: 'text', text: 'x: ' }, node), context)).toEqual(para({ type: 'text', text: 'x: ' }, { type: 'text', text }))
  })

  test('a field with marks keeps them; an empty field disappears, and a paragraph it emptied stays without content', () => {
    const bold = [{ type: 'strong' }]
    expect(replaceMetaFields(para(field('title', null, bold)), context)).toEqual(para({ type: 'text', text: 'Tides', marks: bold }))
    expect(replaceMetaFields({ type: 'doc', content: [para(field('isbn'))] }, context)).toEqual({ type: 'doc', content: [{ type: 'paragraph', attrs: { block_id: 'p' } }] })
  })
})

describe('hand-off chapters', () => {
  test('opened with the story key, active manifest in order, front matter from the kind', async () => {
    const { bundle, key } = await sealedStory(true)
    const chapters = await exportChaptersOf(bundle, { openRevision: async (c) => unwrapContent(await openStoredContent(c, key)) as DocNode, meta: context })
    expect(chapters.map((c) => [c.title, c.front_matter])).toEqual([['Title', true], ['One', false]])
    const texts = (doc: Record<string, unknown>) => (doc.content as DocNode[]).map((b) => b.content?.[0]?.text)
    expect(chapters.map((c) => texts(unwrapContent(c.content)))).toEqual([[TEXTS.t1], [TEXTS.a2, TEXTS.b1]])
  })

  test('a missing revision is skipped; none left gives one empty paragraph with a fresh id; a whole stored document is used', async () => {
    const { bundle } = await sealedStory(false)
    const odd: StoryBundle = structuredClone(bundle)
    odd.chapters[0].pack.manifests[0].entries = [{ block_id: 'gone', rev_no: 9 }]
    odd.chapters[1].pack.manifests[0].entries = [{ block_id: 'whole', rev_no: 1 }]
    const whole = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'imported' }] }] }
    odd.chapters[1].pack.revisions.push({ ...odd.chapters[1].pack.revisions[0], block_id: 'whole', rev_no: 1, content: wrapContent(whole) as never })
    const chapters = await exportChaptersOf(odd, {
      openRevision: async (c) => unwrapContent(await openStoredContent(c, null)) as DocNode,
      meta: context,
      newId: () => 'fresh',
    })
    expect(unwrapContent(chapters[0].content)).toEqual({ type: 'doc', content: [{ type: 'paragraph', attrs: { block_id: 'fresh' } }] })
    const imported = unwrapContent(chapters[1].content) as DocNode
    expect(imported.content![0]).toMatchObject({ type: 'paragraph', content: [{ text: 'imported' }] })
    expect(typeof imported.content![0].attrs?.block_id).toBe('string')
  })
})

describe('hand-off from a story file read in one statement', () => {
  /** A story service over an in-memory browser store whose statements are logged. */
  function loggedService() {
    const map = new Map<string, string>()
    const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
    const inner = createBrowserFileStore(storage)
    const log: string[] = []
    let raw: SqlDriver | null = null
    const files: FileStore = {
      ...inner,
      open: async (id, options) => {
        const opened = await inner.open(id, options)
        const d = (raw = opened.driver)
        return {
          ...opened,
          driver: {
            ...d,
            run: (sql, params) => (log.push(sql), d.run(sql, params)),
            all: (sql, params) => (log.push(sql), d.all(sql, params)),
          },
        }
      },
    }
    return { service: createStoryService(files, () => 5_000), log, sql: (text: string) => raw!.run(text) }
  }

  test.each([
    ['an unprotected story', false],
    ['a protected story, opened with its key', true],
  ])('%s: the same chapters as from its bundle, binned, empty and broken chapters included', async (_name, protect) => {
    const { bundle, key } = await sealedStory(protect)
    const { service, log, sql } = loggedService()
    const story = await service.importPortableStory(bundle)
    // An empty chapter, a binned one, and a chapter whose entry lost its revision.
    await service.addSegment(story.id, { kind: 'chapter', title: 'Empty' })
    const binned = await service.addSegment(story.id, { kind: 'chapter', title: 'Binned' })
    await service.deleteSegment(story.id, binned.id)
    const broken = await service.addSegment(story.id, { kind: 'chapter', title: 'Broken' })
    const doc = await service.fetchChapterDoc(story.id, broken.id)
    const changed = await Promise.all(['kept', 'lost'].map(async (id) => ({ blockId: id, content: await sealContent(wrapContent({ ...para({ type: 'text', text: id }), attrs: { block_id: id } }), key), wordCount: 1 })))
    await service.saveChapterEdit(story.id, broken.id, { order: ['kept', 'lost'], changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
    await sql("DELETE FROM revisions WHERE block_id = 'lost'")
    const options = { openRevision: async (c: unknown) => unwrapContent(await openStoredContent(c, key)) as DocNode, meta: context, newId: () => 'fresh' }
    const fromBundle = await exportChaptersOf(await service.exportPortableStory(story.id), options)
    log.length = 0
    const active = await service.fetchActiveChapters(story.id)
    expect(log).toHaveLength(1)
    const fromActive = await exportChaptersOfActive(active, options)
    expect(fromActive).toEqual(fromBundle)
    expect(fromActive.map((c) => c.title)).toEqual(['Title', 'One', 'Empty', 'Broken'])
    expect(markdownText(fromActive)).toBe(markdownText(fromBundle))
    expect(markdownText(fromActive)).toContain(TEXTS.a2)
    expect(markdownText(fromActive)).toMatch(/# Broken\n\nkept\n$/)
  })
})

describe('export details', () => {
  const style = { indent: 'small', line_spacing: 'relaxed', paragraph_spacing: 'full', align: 'center' }
  test.each([
    ['a titled story with an author in its details', { title: 'Tides', meta: { ...context, bookMeta: { author: 'Ann' } } }, { title: 'Tides', author: 'Ann' }],
    ['no title; the contact resolves the author', { title: '', meta: context }, { title: 'Untitled Story', author: 'A. Contact' }],
    ['no author anywhere: the display name', { title: 'T', meta: { ...context, contact: null }, profile: { display_name: 'Writer' } }, { title: 'T', author: 'Writer' }],
    ['a guest without details has no author', { title: 'T', meta: { ...context, contact: null } }, { title: 'T' }],
  ])('%s', (_name, source, expected) => {
    expect(exportMetaOf({ paragraphStyle: null, ...source })).toEqual({ ...expected, paragraph_style: { indent: 'normal', line_spacing: 'single', paragraph_spacing: 'half', align: 'left' } })
  })

  test('the paragraph style: the story own, else the profile default', () => {
    expect(exportMetaOf({ title: 'T', meta: context, paragraphStyle: style }).paragraph_style).toEqual(style)
    expect(exportMetaOf({ title: 'T', meta: context, paragraphStyle: null, profile: { default_paragraph_style: style } }).paragraph_style).toEqual(style)
  })
})
