import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, test } from 'vitest'
import { chapter, comment, em, frontPage, link, p, richChapters, strong, t, underline } from '../testing/export/chapters'
import { buildMarkdown, cleanHeadingTitle, markdownText } from './markdown'
import { NO_CHAPTERS_MESSAGE } from './types'

const golden = (name: string) => readFileSync(join(import.meta.dirname, '../testing/export/golden', name), 'utf8')

describe('Markdown export', () => {
  test('a story with every node and mark matches its golden file', () => {
    expect(markdownText(richChapters())).toBe(golden('rich.md'))
  })

  test('the file is UTF-8 text/markdown; a story without chapters is refused', async () => {
    const file = await buildMarkdown([chapter('Café', p('naïve — “quoted”'))])
    expect(file.type).toBe('text/markdown')
    expect(await file.text()).toBe('# Café\n\nnaïve — “quoted”\n')
    await expect(buildMarkdown([])).rejects.toThrow(NO_CHAPTERS_MESSAGE)
  })

  test.each([
    ['## Prologue', 'Prologue'],
    ['', 'Untitled'],
    ['   ', 'Untitled'],
    ['#', 'Untitled'],
    ['  The\u00a0long \t night  ', 'The long night'],
  ])('the chapter title %j gives the heading # %s', (title, heading) => {
    expect(cleanHeadingTitle(title)).toBe(heading)
    expect(markdownText([chapter(title, p('x'))]).split('\n')[0]).toBe(`# ${heading}`)
  })

  test.each([
    ['two empty paragraphs leave one blank line', [chapter('A', p('x'), p(), p(), p('y'))], '# A\n\nx\n\ny\n'],
    ['a front-matter page ends with a rule and shows no heading', [frontPage('Title', p('Words')), chapter('B', p('z'))], 'Words\n\n---\n\n# B\n\nz\n'],
    ['a comment leaves the word unmarked; underline is HTML', [chapter('C', p(t('seen', comment()), ' ', t('under', underline)))], '# C\n\nseen <u>under</u>\n'],
    ['white space at mark edges moves outside', [chapter('D', p(t(' bold ', strong), 'and', t(' it ', em)))], '# D\n\n **bold** and *it*\n'],
    ['a literal star is escaped', [chapter('E', p('2 * 3'))], '# E\n\n2 \\* 3\n'],
    ['block-start markers are escaped', [chapter('F', p('# not a heading'), p('1. not a list'), p('+ nor this'))], '# F\n\n\\# not a heading\n\n1\\. not a list\n\n\\+ nor this\n'],
    ['a plain address becomes an automatic link', [chapter('G', p(t('https://example.com', link('https://example.com'))))], '# G\n\n<https://example.com>\n'],
    ['links to refused targets keep only their text', [chapter('H', p(t('run', link('javascript:alert(1)')), ' ', t('x', link('data:text/html,hi'))))], '# H\n\nrun x\n'],
  ])('%s', (_name, chapters, text) => {
    expect(markdownText(chapters)).toBe(text)
  })

  test('a document the schema does not know fails, naming the type', () => {
    const odd = chapter('X', { type: 'table', content: [] } as never)
    expect(() => markdownText([odd])).toThrow(/table/)
  })
})
