import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import type { DocNode } from '../../story-db/index'
import { buildDocxFiles, fixtureDir, libreOfficeToDocx, mammothTestFile, type DocxSpec } from '../testing/import/word-fixtures'
import { blockText, findSplitPoints, splitAtPoints, splitByMode, type SplitMode } from './chapter-split'
import { convertDocx, docxStyleMap } from './docx-convert'
import { listDocxStyles } from './docx-styles'

const PNG_DATA = /^data:image\/png;base64,[A-Za-z0-9+/=]+$/

/** A block as [type (with level), text] — enough to see where chapters and structure land. */
function shape(node: DocNode): [string, string] {
  const type = node.type === 'heading' ? `h${node.attrs?.level}` : node.type
  return [type, blockText(node)]
}
const outline = (doc: DocNode) => (doc.content ?? []).map(shape)
const chapters = (drafts: { title: string; doc: DocNode }[]) => drafts.map((d) => [d.title, ...(d.doc.content ?? []).map(blockText)])

function allNodes(node: DocNode): DocNode[] {
  return [node, ...(node.content ?? []).flatMap(allNodes)]
}
const marksOf = (node: DocNode) => (node.marks ?? []).map((m) => (m as { type: string }).type)
const hrefsOf = (doc: DocNode) =>
  allNodes(doc).flatMap((n) => (n.marks ?? []).filter((m) => (m as { type: string }).type === 'link').map((m) => (m as { attrs: { href: string } }).attrs.href))

const NOVEL: DocxSpec = {
  name: 'novel.docx',
  styles: [{ name: 'Scene Break' }],
  blocks: [
    { style: 'Title', runs: [{ text: 'The Long Road' }] },
    { runs: [{ text: 'For everyone who waited.' }] },
    { style: 'Heading 1', page_break_before: true, runs: [{ text: 'Dawn' }] },
    {
      runs: [
        { text: 'Plain ' }, { text: 'bold', bold: true }, { text: ' ' }, { text: 'leaning', italic: true }, { text: ' ' },
        { text: 'under', underline: true }, { text: ' ' }, { text: 'struck', strike: true }, { text: ' x' },
        { text: '2', superscript: true }, { text: ' H' }, { text: '2', subscript: true }, { text: 'O' },
      ],
    },
    { style: 'List Bullet', runs: [{ text: 'Apples' }] },
    { style: 'List Bullet', runs: [{ text: 'Pears' }] },
    { style: 'List Number', runs: [{ text: 'First step' }] },
    { style: 'Heading 2', runs: [{ text: 'The Market' }] },
    { style: 'Quote', runs: [{ text: 'Said one.' }] },
    { style: 'Quote', runs: [{ text: 'Said two.' }] },
    { runs: [{ text: 'Between quotes.' }] },
    { style: 'Intense Quote', runs: [{ text: 'Shouted.' }] },
    { picture: true },
    { style: 'Heading 1', runs: [{ page_break: true, text: 'Dusk' }] },
    { runs: [{ text: 'Interlude', bold: true }] },
    { style: 'Scene Break', runs: [{ text: '* * *' }] },
    { runs: [{ text: 'Night falls.' }] },
    { style: 'Heading 3', runs: [{ text: 'Deeper' }] },
    { style: 'Scene Break', runs: [{ text: 'Morning' }] },
    { runs: [{ text: 'The end.' }] },
  ],
}

const LINK_CASES: [string, boolean][] = [
  ['http://example.com/a', true],
  ['https://example.com/b', true],
  ['mailto:writer@example.com', true],
  ['tel:+15551234', true],
  ['HTTPS://EXAMPLE.COM/UPPER', true],
  ['javascript:alert(1)', false],
  ['JavaScript:alert(2)', false],
  ['vbscript:msgbox', false],
  ['file:///etc/passwd', false],
  ['data:text/html,<b>x</b>', false],
  ['ftp://example.com/x', false],
  ['notes/chapter.html', false],
]

const LINKS: DocxSpec = {
  name: 'links.docx',
  blocks: [
    ...LINK_CASES.map(([href], i) => ({ runs: [{ text: `before ${i} ` }, { href, text: `link ${i}` }] })),
    { runs: [{ text: 'Jump ' }, { anchor: 'the_end', text: 'to the end' }] },
    { runs: [{ bookmark: 'the_end', text: 'The end.' }] },
  ],
}

const LO_HTML = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Office</title></head><body>
<p>Before the first chapter.</p>
<h1>Chapter One</h1>
<p>Plain <b>bold</b> <i>italic</i> <u>under</u> <s>struck</s>.</p>
<ul><li>Apple</li><li>Banana</li></ul>
<ol><li>First</li><li>Second</li></ol>
<p><img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==" width="4" height="4" alt="dot"></p>
<h2>A Scene</h2>
<p><a href="http://example.com/a">web</a> <a href="https://example.com/b">secure</a> <a href="mailto:a@example.com">mail</a> <a href="tel:+15551234">phone</a> <a href="#end">jump</a> <a href="javascript:alert(1)">script</a> <a href="file:///etc/passwd">file</a> <a href="ftp://example.com/x">ftp</a></p>
<h1 style="page-break-before: always">Chapter Two</h1>
<p><b>Interlude</b></p>
<p><a name="end"></a>The end.</p>
</body></html>`

let dir: ReturnType<typeof fixtureDir>
let files: Record<string, Uint8Array>

beforeAll(() => {
  dir = fixtureDir()
  files = {
    ...buildDocxFiles(dir.path, [NOVEL, LINKS]),
    ...libreOfficeToDocx(dir.path, [{ name: 'office.html', text: LO_HTML }]),
  }
}, 180_000)

afterAll(() => dir?.remove())

describe('conversion of a python-docx document', () => {
  test('headings, quotes, lists, pictures and run formats map onto chapter nodes', async () => {
    const doc = await convertDocx(files['novel.docx'])
    expect(outline(doc)).toEqual([
      ['paragraph', 'The Long Road'],
      ['paragraph', 'For everyone who waited.'],
      ['h1', 'Dawn'],
      ['paragraph', 'Plain bold leaning under struck x2 H2O'],
      ['paragraph', 'Apples'],
      ['paragraph', 'Pears'],
      ['paragraph', 'First step'],
      ['h2', 'The Market'],
      ['blockquote', 'Said one.Said two.'],
      ['paragraph', 'Between quotes.'],
      ['blockquote', 'Shouted.'],
      ['paragraph', ''],
      ['h1', 'Dusk'],
      ['paragraph', 'Interlude'],
      ['paragraph', '* * *'],
      ['paragraph', 'Night falls.'],
      ['h3', 'Deeper'],
      ['paragraph', 'Morning'],
      ['paragraph', 'The end.'],
    ])
    const blocks = doc.content!
    expect(blocks[8].content!.map((n) => n.type)).toEqual(['paragraph', 'paragraph'])
    const runs = blocks[3].content!.map((n) => [n.text, marksOf(n)])
    expect(runs).toEqual([
      ['Plain ', []], ['bold', ['strong']], [' ', []], ['leaning', ['em']], [' ', []], ['under', ['underline']], [' ', []],
      ['struck', ['strikethrough']], [' x', []], ['2', ['superscript']], [' H', []], ['2', ['subscript']], ['O', []],
    ])
    const image = blocks[11].content![0]
    expect(image.type).toBe('image')
    expect(image.attrs?.src).toMatch(PNG_DATA)
    // Imported blocks carry no identities: they are given fresh ones when the chapter is opened.
    expect(allNodes(doc).filter((n) => n.attrs?.block_id !== undefined && n.attrs.block_id !== null)).toEqual([])
  })

  test('the style list names the paragraph styles the document uses, in the styles part order', () => {
    const names = listDocxStyles(files['novel.docx']).map((s) => s.name)
    expect([...names].sort()).toEqual(
      // Word's own names of its heading styles are lower case.
      ['heading 1', 'heading 2', 'heading 3', 'Intense Quote', 'List Bullet', 'List Number', 'Quote', 'Scene Break', 'Title'].sort(),
    )
    expect(listDocxStyles(files['novel.docx']).find((s) => s.name === 'Scene Break')?.id).toBe('SceneBreak')
  })

  const modes: [string, SplitMode | 'style', unknown[]][] = [
    [
      'Heading 1',
      { mode: 'heading', level: 1 },
      [
        ['Chapter 1', 'The Long Road', 'For everyone who waited.'],
        ['Dawn', 'Plain bold leaning under struck x2 H2O', 'Apples', 'Pears', 'First step', 'The Market', 'Said one.Said two.', 'Between quotes.', 'Shouted.', ''],
        ['Dusk', 'Interlude', '* * *', 'Night falls.', 'Deeper', 'Morning', 'The end.'],
      ],
    ],
    [
      'Heading 2 (level-1 headings stay in the text)',
      { mode: 'heading', level: 2 },
      [
        ['Chapter 1', 'The Long Road', 'For everyone who waited.', 'Dawn', 'Plain bold leaning under struck x2 H2O', 'Apples', 'Pears', 'First step'],
        ['The Market', 'Said one.Said two.', 'Between quotes.', 'Shouted.', '', 'Dusk', 'Interlude', '* * *', 'Night falls.', 'Deeper', 'Morning', 'The end.'],
      ],
    ],
    [
      'short bold paragraphs',
      { mode: 'bold' },
      [
        ['Chapter 1', 'The Long Road', 'For everyone who waited.', 'Dawn', 'Plain bold leaning under struck x2 H2O', 'Apples', 'Pears', 'First step', 'The Market', 'Said one.Said two.', 'Between quotes.', 'Shouted.', '', 'Dusk'],
        ['Interlude', '* * *', 'Night falls.', 'Deeper', 'Morning', 'The end.'],
      ],
    ],
    [
      'a style of the document, beside Heading 1',
      'style',
      [
        ['Chapter 1', 'The Long Road', 'For everyone who waited.'],
        ['Dawn', 'Plain bold leaning under struck x2 H2O', 'Apples', 'Pears', 'First step', 'The Market', 'Said one.Said two.', 'Between quotes.', 'Shouted.', ''],
        ['Dusk', 'Interlude'],
        ['* * *', 'Night falls.', 'Deeper'],
        ['Morning', 'The end.'],
      ],
    ],
    ['no split', { mode: 'none' }, [['Chapter 1', 'The Long Road', 'For everyone who waited.', 'Dawn', 'Plain bold leaning under struck x2 H2O', 'Apples', 'Pears', 'First step', 'The Market', 'Said one.Said two.', 'Between quotes.', 'Shouted.', '', 'Dusk', 'Interlude', '* * *', 'Night falls.', 'Deeper', 'Morning', 'The end.']]],
  ]

  test.each(modes)('split by %s', async (_, mode, expected) => {
    const drafts =
      mode === 'style'
        ? splitByMode(await convertDocx(files['novel.docx'], 'Scene Break'), { mode: 'heading', level: 1 })
        : splitByMode(await convertDocx(files['novel.docx']), mode)
    expect(chapters(drafts)).toEqual(expected)
  })

  test('by hand: level-2 points preselected, one more chosen', async () => {
    const doc = await convertDocx(files['novel.docx'])
    const points = [...findSplitPoints(doc, { mode: 'heading', level: 2 }), 14]
    expect(points).toEqual([7, 14])
    expect(chapters(splitAtPoints(doc, points)).map((c) => c.slice(0, 2))).toEqual([
      ['Chapter 1', 'The Long Road'],
      ['The Market', 'Said one.Said two.'],
      ['Chapter 3', '* * *'],
    ])
  })

  test('a chosen style name loses apostrophes and backslashes in the converter rule', () => {
    expect(docxStyleMap("Writer's \\Scene").at(-1)).toBe("p[style-name='Writers Scene'] => h1:fresh")
    expect(docxStyleMap()).toHaveLength(3)
  })
})

describe('links', () => {
  test('only web, mail, telephone and in-document targets stay links; the text stays either way', async () => {
    const doc = await convertDocx(files['links.docx'])
    expect(hrefsOf(doc)).toEqual([...LINK_CASES.filter(([, kept]) => kept).map(([href]) => href), '#the_end'])
    expect(outline(doc).slice(0, LINK_CASES.length).map(([, t]) => t)).toEqual(LINK_CASES.map((_, i) => `before ${i} link ${i}`))
  })
})

describe('a LibreOffice document', () => {
  test('headings, page breaks, lists, pictures and links', async () => {
    const doc = await convertDocx(files['office.html'])
    expect(outline(doc)).toEqual([
      ['paragraph', 'Before the first chapter.'],
      ['h1', 'Chapter One'],
      ['paragraph', 'Plain bold italic under struck.'],
      ['paragraph', 'Apple'],
      ['paragraph', 'Banana'],
      ['paragraph', 'First'],
      ['paragraph', 'Second'],
      ['paragraph', ''],
      ['h2', 'A Scene'],
      ['paragraph', 'web secure mail phone jump script file ftp'],
      ['h1', 'Chapter Two'],
      ['paragraph', 'Interlude'],
      ['paragraph', 'The end.'],
    ])
    expect(doc.content![7].content![0].attrs?.src).toMatch(PNG_DATA)
    expect(hrefsOf(doc)).toEqual(['http://example.com/a', 'https://example.com/b', 'mailto:a@example.com', 'tel:+15551234', '#end'])
    expect(chapters(splitByMode(doc, { mode: 'heading', level: 1 })).map((c) => c[0])).toEqual(['Chapter 1', 'Chapter One', 'Chapter Two'])
    expect(chapters(splitByMode(doc, { mode: 'bold' })).map((c) => c[0])).toEqual(['Chapter 1', 'Interlude'])
    expect(listDocxStyles(files['office.html']).map((s) => s.name)).toEqual(expect.arrayContaining(['Heading 1', 'Heading 2']))
  })
})

describe("the converter's own test documents", () => {
  test.each<[string, [string, string][]]>([
    ['single-paragraph.docx', [['paragraph', 'Walking on imported air']]],
    ['simple-list.docx', [['paragraph', 'Apple'], ['paragraph', 'Banana']]],
    ['tables.docx', ['Above', 'Top left', 'Top right', 'Bottom left', 'Bottom right', 'Below'].map((t) => ['paragraph', t])],
    ['strikethrough.docx', [['paragraph', "Today's Special: Salmon Sold out"]]],
    ['underline.docx', [['paragraph', 'The Sunset Tree']]],
    ['utf8-bom.docx', [['paragraph', 'This XML has a byte order mark.']]],
    ['strict-format.docx', [['paragraph', 'Test']]],
    ['text-box.docx', [['paragraph', 'Datum plane']]],
    ['comments.docx', [['paragraph', 'Ouch.']]],
    ['footnotes.docx', [['paragraph', 'Ouch[1].[2]'], ['paragraph', 'A tachyon walks into a bar. ↑'], ['paragraph', 'Fin. ↑']]],
    ['empty.docx', [['paragraph', '']]],
    ['external-picture.docx', [['paragraph', '']]],
  ])('%s', async (name, expected) => {
    expect(outline(await convertDocx(mammothTestFile(name)))).toEqual(expected)
  })

  test('marks, pictures and footnote anchors', async () => {
    const underline = await convertDocx(mammothTestFile('underline.docx'))
    expect(underline.content![0].content!.map(marksOf)).toEqual([['strong'], ['strong', 'underline'], ['strong']])
    const struck = await convertDocx(mammothTestFile('strikethrough.docx'))
    expect(marksOf(struck.content![0].content![0])).toEqual(['strikethrough'])
    const picture = await convertDocx(mammothTestFile('tiny-picture.docx'))
    expect(picture.content![0].content![0].attrs?.src).toMatch(PNG_DATA)
    expect(hrefsOf(await convertDocx(mammothTestFile('footnote-hyperlink.docx')))).toEqual(['#footnote-1', 'http://www.example.com', '#footnote-ref-1'])
  })

  test('a document without text is one empty chapter', async () => {
    for (const name of ['empty.docx', 'tiny-picture.docx']) {
      const drafts = splitByMode(await convertDocx(mammothTestFile(name)), { mode: 'heading', level: 1 })
      expect(drafts).toEqual([{ title: 'Chapter 1', doc: { type: 'doc', content: [{ type: 'paragraph', content: [] }] } }])
    }
  })
})

describe('files that are not Word documents', () => {
  const notWord: [string, () => Uint8Array][] = [
    ['an empty file', () => new Uint8Array(0)],
    ['a text file', () => new TextEncoder().encode('Dear diary, today I wrote nothing.')],
    ['a zip archive without a document', () => mammothTestFile('hello.zip')],
    ['a truncated Word file', () => files['novel.docx'].subarray(0, 4000)],
  ]

  test.each(notWord)("%s fails with the converter's message and lists no styles", async (_, bytes) => {
    const failure = await convertDocx(bytes()).then(
      () => null,
      (err: unknown) => err,
    )
    expect(failure).toBeInstanceOf(Error)
    expect((failure as Error).message).not.toBe('')
    expect(listDocxStyles(bytes())).toEqual([])
  })
})
