import { describe, expect, test } from 'vitest'
import { chapter, comment, frontPage, img, link, p, PIXEL, richChapters, richMeta, t } from '../testing/export/chapters'
import { zipEntries, zipTexts } from '../testing/export/zip-entries'
import { buildEpub, modifiedTime } from './epub'
import { NO_CHAPTERS_MESSAGE } from './types'

const fixed = { now: new Date('2025-03-01T09:30:15.987Z'), newId: () => '0f8fad5b-d9cb-469f-a165-70867728950e' }

async function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer())
}

describe('EPUB export', () => {
  test('the archive starts with a stored mimetype, folders just before their files', async () => {
    const file = await buildEpub(richMeta(), richChapters(), fixed)
    expect(file.type).toBe('application/epub+zip')
    const bytes = await bytesOf(file)
    expect(zipEntries(bytes).map((e) => `${e.name} ${e.method}`)).toEqual([
      'mimetype 0', 'META-INF/ 0', 'META-INF/container.xml 8', 'OEBPS/ 0', 'OEBPS/content.opf 8', 'OEBPS/nav.xhtml 8',
      'OEBPS/style.css 8', 'OEBPS/chapter-1.xhtml 8', 'OEBPS/chapter-2.xhtml 8', 'OEBPS/chapter-3.xhtml 8', 'OEBPS/chapter-4.xhtml 8',
    ])
    expect(zipEntries(bytes)[0].extraLength).toBe(0)
    expect(zipTexts(bytes).mimetype).toBe('application/epub+zip')
    expect(zipTexts(bytes)['META-INF/container.xml']).toBe(
      '<?xml version="1.0" encoding="utf-8"?>\n' +
        '<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">\n' +
        '  <rootfiles>\n' +
        '    <rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>\n' +
        '  </rootfiles>\n' +
        '</container>\n',
    )
  })

  test('package and navigation documents: escaped titles, author, identifier, time; untitled entries named', async () => {
    const files = zipTexts(await bytesOf(await buildEpub(richMeta(), richChapters(), fixed)))
    expect(files['OEBPS/content.opf']).toBe(
      '<?xml version="1.0" encoding="utf-8"?>\n' +
        '<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="pub-id" xml:lang="en">\n' +
        '  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">\n' +
        '    <dc:identifier id="pub-id">urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e</dc:identifier>\n' +
        '    <dc:title>Tides &amp; &quot;Tales&quot;</dc:title>\n' +
        '    <dc:language>en</dc:language>\n' +
        '    <dc:creator>Ann &lt;Example&gt;</dc:creator>\n' +
        '    <meta property="dcterms:modified">2025-03-01T09:30:15Z</meta>\n' +
        '  </metadata>\n' +
        '  <manifest>\n' +
        '    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>\n' +
        '    <item id="css" href="style.css" media-type="text/css"/>\n' +
        '    <item id="ch1" href="chapter-1.xhtml" media-type="application/xhtml+xml"/>\n' +
        '    <item id="ch2" href="chapter-2.xhtml" media-type="application/xhtml+xml"/>\n' +
        '    <item id="ch3" href="chapter-3.xhtml" media-type="application/xhtml+xml"/>\n' +
        '    <item id="ch4" href="chapter-4.xhtml" media-type="application/xhtml+xml"/>\n' +
        '  </manifest>\n' +
        '  <spine>\n' +
        '    <itemref idref="ch1"/>\n' +
        '    <itemref idref="ch2"/>\n' +
        '    <itemref idref="ch3"/>\n' +
        '    <itemref idref="ch4"/>\n' +
        '  </spine>\n' +
        '</package>\n',
    )
    expect(files['OEBPS/nav.xhtml']).toBe(
      '<?xml version="1.0" encoding="utf-8"?>\n' +
        '<!DOCTYPE html>\n' +
        '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">\n' +
        '<head>\n' +
        '  <title>Tides &amp; &quot;Tales&quot;</title>\n' +
        '</head>\n' +
        '<body>\n' +
        '  <nav epub:type="toc">\n' +
        '    <h1>Contents</h1>\n' +
        '    <ol>\n' +
        '      <li><a href="chapter-1.xhtml">Title page</a></li>\n' +
        '      <li><a href="chapter-2.xhtml">One &amp; &quot;Only&quot;</a></li>\n' +
        '      <li><a href="chapter-3.xhtml">Untitled chapter</a></li>\n' +
        '      <li><a href="chapter-4.xhtml">Untitled page</a></li>\n' +
        '    </ol>\n' +
        '  </nav>\n' +
        '</body>\n' +
        '</html>\n',
    )
  })

  test('without an author there is no creator; without a paragraph style no p rule', async () => {
    const files = zipTexts(await bytesOf(await buildEpub({ title: 'Plain', author: '' }, [chapter('A')], fixed)))
    expect(files['OEBPS/content.opf']).not.toContain('dc:creator')
    expect(files['OEBPS/style.css']).toBe(
      'body { font-family: serif; line-height: 1.5; margin: 1em; }\n' +
        'h1 { text-align: center; margin: 2em 0 1em; }\n' +
        'blockquote { border-left: 3px solid #999; margin-left: 0; padding-left: 1em; color: #444; }\n' +
        'code, pre { font-family: monospace; }\n',
    )
    const styled = zipTexts(await bytesOf(await buildEpub(richMeta(), [chapter('A')], fixed)))
    expect(styled['OEBPS/style.css'].split('\n')[4]).toBe('p { text-indent: 3em; line-height: 2.4; margin: 0 0 0.5em; text-align: justify; }')
  })

  test('chapter files: a chapter has its h1 (empty when untitled), a front-matter page none', async () => {
    const entries = [frontPage('Front', p('Hello')), chapter('', p())]
    const files = zipTexts(await bytesOf(await buildEpub({ title: 'S' }, entries, fixed)))
    const head = (title: string) =>
      '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n' +
      '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">\n' +
      `<head>\n  <title>${title}</title>\n  <link rel="stylesheet" type="text/css" href="style.css"/>\n</head>\n<body>\n`
    const frontId = (entries[0].content.doc.content as { attrs: { block_id: string } }[])[0].attrs.block_id
    const chapterId = (entries[1].content.doc.content as { attrs: { block_id: string } }[])[0].attrs.block_id
    expect(files['OEBPS/chapter-1.xhtml']).toBe(
      `${head('Front')}  <section epub:type="frontmatter">\n<p data-block-id="${frontId}">Hello</p>\n  </section>\n</body>\n</html>\n`,
    )
    expect(files['OEBPS/chapter-2.xhtml']).toBe(
      `${head('Untitled chapter')}  <section epub:type="chapter">\n    <h1></h1>\n<p data-block-id="${chapterId}"></p>\n  </section>\n</body>\n</html>\n`,
    )
  })

  test('body markup: schema rules, comments dropped, only images inside the book, no dangling anchors', async () => {
    const block = p(
      t('kept', link('https://example.com/x y', 'Title')), ' ', t('noted', comment()), ' ', t('jump', link('#there')), ' ',
      img(PIXEL, 'dot', 'A dot'), img('https://example.com/far.png', 'far'), img('near.png'), '\u0001end',
    )
    const files = zipTexts(await bytesOf(await buildEpub({ title: 'S' }, [chapter('A', block)], fixed)))
    const id = (block.attrs as { block_id: string }).block_id
    expect(files['OEBPS/chapter-1.xhtml'].split('\n')[10]).toBe(
      `<p data-block-id="${id}"><a href="https://example.com/x%20y" title="Title">kept</a> noted jump ` +
        `<img src="${PIXEL}" alt="dot" title="A dot"/>farend</p>`,
    )
  })

  test('refusals: no chapters, a node the schema lacks, an empty text node', async () => {
    await expect(buildEpub({ title: 'S' }, [], fixed)).rejects.toThrow(NO_CHAPTERS_MESSAGE)
    await expect(buildEpub({ title: 'S' }, [chapter('A', { type: 'table' } as never)], fixed)).rejects.toThrow(/table/)
    await expect(buildEpub({ title: 'S' }, [chapter('A', p(t('')))], fixed)).rejects.toThrow(/[Ee]mpty text/)
  })

  test('the modification time has whole seconds in UTC; identifiers are fresh UUIDs', async () => {
    expect(modifiedTime(new Date('2025-12-31T23:59:59.999Z'))).toBe('2025-12-31T23:59:59Z')
    const opf = (await Promise.all([1, 2].map(async () => zipTexts(await bytesOf(await buildEpub({ title: 'S' }, [chapter('A')]))))))
      .map((f) => /urn:uuid:([0-9a-f-]{36})</.exec(f['OEBPS/content.opf'])![1])
    expect(opf[0]).not.toBe(opf[1])
  })
})
