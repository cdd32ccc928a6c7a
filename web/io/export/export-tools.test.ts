// Exported files opened by the real tools: EPUBCheck, LibreOffice and python-docx.
// Slow (a Java and an office start-up), so one story of every kind per tool.
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { richChapters, richMeta } from '../testing/export/chapters'
import { docxReport, epubcheck, libreOfficePdf, pdfPageCount, scratchDir, type DocxParagraph, type Scratch } from '../testing/export/tools'
import { buildDocx } from './docx'
import { buildEpub } from './epub'

const SLOW = 240_000
let scratch: Scratch

beforeAll(async () => {
  scratch = await scratchDir()
})
afterAll(async () => {
  await scratch.remove()
})

describe('exported files open in the real tools', () => {
  test('the EPUB of a story with every node and mark passes EPUBCheck without errors', { timeout: SLOW }, async () => {
    const path = await scratch.write('rich.epub', await buildEpub(richMeta(), richChapters()))
    const { errors, report } = await epubcheck(path)
    expect(errors, report).toBe(0)
  })

  test('the Word file converts with LibreOffice, one page per entry', { timeout: SLOW }, async () => {
    const path = await scratch.write('rich.docx', await buildDocx(richChapters(), richMeta().paragraph_style))
    const pdf = await libreOfficePdf(path, scratch)
    expect(new TextDecoder().decode(pdf.slice(0, 5))).toBe('%PDF-')
    expect(pdfPageCount(pdf)).toBe(4)
  })

  test('python-docx reads back the headings, paragraphs, page and styles', { timeout: SLOW }, async () => {
    const path = await scratch.write('read.docx', await buildDocx(richChapters(), richMeta().paragraph_style))
    const report = await docxReport(path)

    expect(report.sections).toBe(1)
    expect(report.page).toEqual({ width: 11906, height: 16838, margins: [1440, 1440, 1440, 1440], header: 708, footer: 708, gutter: 0 })
    const styles = Object.fromEntries(Object.entries(report.styles).map(([id, s]) => [id, [s.name, s.size, s.color, s.italic, s.basedOn, s.next]]))
    expect(styles).toMatchObject({
      Heading1: ['Heading 1', 16, '2E74B5', false, 'Normal', 'Normal'],
      Heading2: ['Heading 2', 13, '2E74B5', false, 'Normal', 'Normal'],
      Heading3: ['Heading 3', 12, '1F4D78', false, 'Normal', 'Normal'],
      Heading4: ['Heading 4', null, '2E74B5', true, 'Normal', 'Normal'],
      Heading5: ['Heading 5', null, '2E74B5', false, 'Normal', 'Normal'],
      Heading6: ['Heading 6', null, '1F4D78', false, 'Normal', 'Normal'],
    })

    // layout: B = the story's paragraph style, Q = quoted, C = quoted code, - = none
    const layoutOf = (p: DocxParagraph): string => {
      const styled = p.line === '480' && p.lineRule === 'auto' && p.after === '120' && p.alignment === 'both'
      if (styled && p.firstLine === 720 && p.left === null) return 'B'
      if (styled && p.firstLine === null && p.left === 720) return 'Q'
      if (!styled && p.left === 720 && p.firstLine === null) return 'C'
      return p.line === null && p.alignment === null && p.left === null && p.firstLine === null ? '-' : 'other'
    }
    const rows = report.paragraphs.map((p) => [p.style, p.text, p.pageBreakBefore ? 'break' : '', layoutOf(p)])
    expect(rows).toEqual([
      ['Normal', 'The Lighthouse', '', 'B'],
      ['Normal', '', '', 'B'],
      ['Normal', 'by Ann Example', '', 'B'],
      ['Heading1', 'One & "Only"', 'break', '-'],
      ['Normal', 'It was late, very late and wrong.', '', 'B'],
      ['Normal', 'H2O and x2 and let x.', '', 'B'],
      // python-docx leaves hyperlink runs out of a paragraph's text
      ['Normal', 'See  or this or a note.', '', 'B'],
      ['Normal', 'First line\nsecond line', '', 'B'],
      ['Normal', 'A literal * star and snake_case and [brackets]', '', 'B'],
      ['Normal', ', ,  and .', '', 'B'],
      ['Heading2', 'A scene', '', '-'],
      ['Heading1', 'Level zero', '', '-'],
      ['Heading6', 'Level seven', '', '-'],
      ['Normal', 'Quoted words', '', 'Q'],
      ['Normal', 'a', '', 'C'],
      ['Normal', 'b', '', 'C'],
      ['Heading3', 'Quoted heading', '', '-'],
      ['Normal', 'Deeper', '', 'Q'],
      ['Normal', 'let a = 1', '', '-'],
      ['Normal', '', '', '-'],
      ['Normal', 'let b = 2', '', '-'],
      ['Normal', '', '', '-'],
      ['Normal', 'After the rule.', '', 'B'],
      ['Heading1', '', 'break', '-'],
      ['Normal', 'A chapter without a title.', '', 'B'],
      ['Normal', '', 'break', '-'],
      ['Normal', 'Afterword text.', '', 'B'],
    ])

    const runs = report.paragraphs.flatMap((p) => p.runs)
    const run = (text: string) => runs.find((r) => r.text === text)!
    expect(run('late')).toMatchObject({ bold: true, italic: false })
    expect(run('very')).toMatchObject({ italic: true, bold: false })
    expect(runs.filter((r) => r.text === 'late').map((r) => r.underline)).toEqual([null, 'True'])
    expect(run('wrong').strike).toBe(true)
    expect(run('2')).toMatchObject({ subscript: true, superscript: false })
    expect(runs.filter((r) => r.text === '2').map((r) => r.superscript)).toEqual([false, true])
    expect(run('let x').font).toBe('Courier New')
    expect(['a', 'b', 'let a = 1', 'let b = 2'].map((t) => run(t).font)).toEqual(Array(4).fill('Courier New'))
    // links keep only allowed targets, written as valid addresses; a comment leaves plain text
    expect(run('the site').link).toBe('https://example.com/a?b=1&c=2')
    expect(run('this').link).toBeNull()
    expect(run('a note')).toMatchObject({ link: null, bold: false, italic: false, underline: null })
    expect(run('an anchor').link).toBe('#later')
    expect(run('a spaced address').link).toBe('https://example.com/a%20b')
    expect(run('mail').link).toBe('mailto:ann@example.com')
    expect(runs.filter((r) => r.break).map((r) => r.text)).toEqual(['\n'])
    const rule = report.paragraphs[21]
    expect(rule.borderBottom).toEqual({ val: 'single', sz: '6', space: '1', color: 'auto' })
  })
})
