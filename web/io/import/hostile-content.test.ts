// Stored attributes that become markup, tag names or addresses, from a picked bundle or
// story file through to the export bytes.
import { describe, expect, test } from 'vitest'
import { buildStoryBundle, composeVorl, newChapterPack, wrapContent, type DocNode } from '../../story-db/index'
import { sealContent } from '../../storage/index'
import { HEADING_LEVEL_MESSAGE } from '../../editor/schema/chapter-schema'
import { STORY_EXPORTERS } from '../export/exporters'
import type { ExportChapter } from '../export/types'
import { zipTexts } from '../testing/export/zip-entries'
import { UNREADABLE_CONTENT_PREFIX } from './content-check'
import { parseStoryFile } from './story-file'

const MARKUP = '"><script>alert(1)</script><img src=x onerror=alert(2)>'
const text = (value: string, marks?: unknown[]): DocNode => (marks ? { type: 'text', text: value, marks } : { type: 'text', text: value })
const para = (...content: DocNode[]): DocNode => ({ type: 'paragraph', attrs: { block_id: 'b1' }, content })
const heading = (level: unknown): DocNode => ({ type: 'heading', attrs: { level, block_id: 'b1' }, content: [text('Dawn')] })

async function bundleBytes(block: DocNode, kind: 'json' | 'vorl'): Promise<{ name: string; bytes: Uint8Array }> {
  const pack = newChapterPack(await sealContent(wrapContent(block), null), 1, 'drafting', 1000)
  const bundle = buildStoryBundle({ title: 'Tides', status: 'drafting' }, [{ kind: 'chapter', title: 'One', pack }], 1000)
  if (kind === 'vorl') return { name: 'Tides.vorl', bytes: await composeVorl(bundle) }
  return { name: 'Tides.json', bytes: new TextEncoder().encode(JSON.stringify(bundle)) }
}

const chapterOf = (block: DocNode): ExportChapter => ({ title: 'One', front_matter: false, content: wrapContent({ type: 'doc', content: [block] }) })
const META = { title: 'Tides', author: 'Ann' } as never

/** Every text file inside an export, or the export itself when it is not an archive. */
async function exportTexts(file: Blob): Promise<string[]> {
  const bytes = new Uint8Array(await file.arrayBuffer())
  if (bytes[0] === 0x50 && bytes[1] === 0x4b) return Object.values(zipTexts(bytes))
  return [new TextDecoder().decode(bytes)]
}

// Values no chapter can hold: refused when picked, and no exporter writes them.
const MISSHAPEN: [string, DocNode, string][] = [
  ['a heading level that carries markup', heading(`1${MARKUP}<h1`), HEADING_LEVEL_MESSAGE],
  ['a heading level past 6', heading(7), HEADING_LEVEL_MESSAGE],
  ['a heading level that is no whole number', heading(1.5), HEADING_LEVEL_MESSAGE],
  ['a heading level given as text', heading('2'), HEADING_LEVEL_MESSAGE],
  ['an image source that is not text', para({ type: 'image', attrs: { src: { href: MARKUP }, alt: null, title: null } }), 'attribute src'],
  ['a link target that is not text', para(text('here', [{ type: 'link', attrs: { href: ['javascript:alert(1)'], title: null } }])), 'attribute href'],
  ['a block id that is not text', { type: 'paragraph', attrs: { block_id: { id: MARKUP } }, content: [text('x')] }, 'attribute block_id'],
  ['a meta field that is not text', para({ type: 'metaField', attrs: { field: 7, round: null } }), 'attribute field'],
]

describe('attributes of the wrong shape', () => {
  test.each(MISSHAPEN)('%s: the picked file is refused, naming the chapter and the reason', async (_, block, reason) => {
    for (const kind of ['json', 'vorl'] as const) {
      const failure = await parseStoryFile(await bundleBytes(block, kind)).then(() => null, (err: Error) => err.message)
      expect(failure).toContain(`${UNREADABLE_CONTENT_PREFIX} chapter 1 ("One")`)
      expect(failure).toContain(reason)
    }
  })

  // Meta fields reach the exporters already replaced by their text.
  const stored = MISSHAPEN.filter(([, block]) => !JSON.stringify(block).includes('metaField'))
  test.each(stored)('%s: stored already, each exporter fails with the reason or repairs it, never writing markup', async (_, block, reason) => {
    for (const exporter of STORY_EXPORTERS) {
      const built = await exporter.build(META, [chapterOf(block)]).then((file) => exportTexts(file), (err: Error) => err)
      if (built instanceof Error) {
        expect(built.message, exporter.id).toContain(reason)
        continue
      }
      for (const body of built) {
        expect(body, exporter.id).not.toMatch(/<script|<img src=x/i)
        expect(body, exporter.id).not.toMatch(/<h(?:[07-9]|\d\d|[1-6][^\s>])/i)
      }
    }
  })
})

// Text values may hold anything: they are imported as they are and written only escaped
// into the markup formats (Markdown is text: a renderer reads alt and title as text).
const TEXT_VALUES: [string, DocNode][] = [
  ['a block id', { type: 'paragraph', attrs: { block_id: MARKUP }, content: [text('Rain')] }],
  ['an image description and title', para({ type: 'image', attrs: { src: 'data:image/png;base64,iVBORw0KGgo=', alt: MARKUP, title: MARKUP } })],
  ['a link title and a link target', para(text('here', [{ type: 'link', attrs: { href: `https://example.com/${MARKUP}`, title: MARKUP } }]))],
  ['a comment id', para(text('noted', [{ type: 'comment', attrs: { id: MARKUP } }]))],
]

describe('attributes that hold markup as text', () => {
  test.each(TEXT_VALUES)('%s: imported, and every export carries the markup only escaped', async (_, block) => {
    const picked = await parseStoryFile(await bundleBytes(block, 'json'))
    expect(picked.chapters).toHaveLength(1)
    for (const exporter of STORY_EXPORTERS.filter((e) => e.id !== 'markdown')) {
      const texts = await exportTexts(await exporter.build(META, [chapterOf(block)]))
      for (const body of texts) {
        expect(body, exporter.id).not.toMatch(/<script/i)
        expect(body, exporter.id).not.toMatch(/<img src=x/i)
      }
    }
  })
})
