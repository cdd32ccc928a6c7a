import { describe, expect, test } from 'vitest'
import { chapter, p, richMeta } from '../testing/export/chapters'
import { zipTexts } from '../testing/export/zip-entries'
import { STORY_EXPORTERS } from './exporters'
import { exportFileName } from './file-name'
import { NO_CHAPTERS_MESSAGE } from './types'

describe('exporters table', () => {
  test('offers Word, EPUB and Markdown in that order', () => {
    expect(STORY_EXPORTERS.map((e) => [e.id, e.label, e.icon, e.subtitle, e.extension])).toEqual([
      ['docx', 'Word document (.docx)', 'mdi-file-word-outline', undefined, 'docx'],
      ['epub', 'EPUB (.epub)', 'mdi-book-open-variant', 'Works with Send to Kindle', 'epub'],
      ['markdown', 'Markdown (.md)', 'mdi-language-markdown-outline', 'Import & Split in Scrivener', 'md'],
    ])
  })

  test('each build answers its media type and refuses a story without chapters', async () => {
    const types = await Promise.all(STORY_EXPORTERS.map(async (e) => (await e.build(richMeta(), [chapter('A', p('x'))])).type))
    expect(types).toEqual(['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'application/epub+zip', 'text/markdown'])
    for (const e of STORY_EXPORTERS) await expect(e.build(richMeta(), [])).rejects.toThrow(NO_CHAPTERS_MESSAGE)
  })

  test('the Word entry lays paragraphs out by the details paragraph style, or not at all without one', async () => {
    const word = STORY_EXPORTERS[0]
    const xml = async (meta: ReturnType<typeof richMeta>) =>
      zipTexts(new Uint8Array(await (await word.build(meta, [chapter('A', p('x'))])).arrayBuffer()))['word/document.xml']
    const styled = await xml(richMeta())
    expect(styled).toMatch(/<w:jc w:val="both"\/>/)
    expect(styled).toMatch(/w:firstLine="720"/)
    expect(styled).toMatch(/w:line="480"/)
    const plain = await xml(richMeta({ paragraph_style: null }))
    expect(plain).not.toMatch(/w:firstLine|w:jc|w:line=/)
  })
})

describe('export file names', () => {
  test.each([
    ['My Story: Part 1', 'md', 'My_Story_Part_1.md'],
    ['My Story: Part 1', 'vorl', 'My_Story_Part_1.vorl'],
    ['   ', 'md', '_.md'],
    ['', 'md', 'story.md'],
    [null, 'vorl', 'story.vorl'],
    [undefined, 'epub', 'story.epub'],
    ['Café Crème', 'docx', 'Caf_Cr_me.docx'],
    ['Ünïcödé', 'epub', '_n_c_d_.epub'],
    ['a/b\\c..d-e_f', 'md', 'a_b_c..d-e_f.md'],
    ['日本語の話', 'md', '_.md'],
  ])('%j with %s gives %s', (title, extension, name) => {
    expect(exportFileName(title, extension)).toBe(name)
  })
})
