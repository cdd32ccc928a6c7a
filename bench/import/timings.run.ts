// Timings of the two large imports: a 100,000-word Word document (50 chapters under
// Heading 1) through conversion, style scan, split, bundle and store, and the
// 100,000-word story of bench/engine as a story file. Medians in ms; asserts nothing.
import { it } from 'vitest'
import { composeVorl, countWords, exportStoryBundle } from '../../web/story-db/index'
import { createBrowserFileStore, createStoryService, type KeyValueStorage } from '../../web/storage/index'
import { convertDocx, docxToHtml, htmlToChapterDoc } from '../../web/io/import/docx-convert'
import { listDocxStyles } from '../../web/io/import/docx-styles'
import { previewBlocks, splitByMode } from '../../web/io/import/chapter-split'
import { parseStoryFile } from '../../web/io/import/story-file'
import { buildWordBundle } from '../../web/io/import/word-bundle'
import { buildDocxFiles, fixtureDir } from '../../web/io/testing/import/word-fixtures'
import { generateStory, sentenceSource } from '../engine/story-gen'
import { time } from '../timing'

// The browser store keeps images as base64; Node's btoa is a slow per-character loop where
// browsers have a native one, so the bench uses a native-speed equivalent.
globalThis.btoa = (text: string) => Buffer.from(text, 'latin1').toString('base64')
globalThis.atob = (text: string) => Buffer.from(text, 'base64').toString('latin1')

function memoryStorage(): KeyValueStorage {
  const map = new Map<string, string>()
  return { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

function novelSpec(chapters: number, paragraphs: number) {
  const sentence = sentenceSource(7)
  const blocks = []
  for (let c = 1; c <= chapters; c++) {
    blocks.push({ style: 'Heading 1', runs: [{ text: `Chapter ${c}` }] })
    for (let p = 0; p < paragraphs; p++) blocks.push({ runs: [{ text: sentence() + ' ' }, { text: 'bold', bold: true }, { text: '.' }] })
  }
  return { name: 'novel.docx', blocks }
}

it('prints import timings', async () => {
  const dir = fixtureDir()
  try {
    const docx = buildDocxFiles(dir.path, [novelSpec(50, 182)])['novel.docx']
    const service = createStoryService(createBrowserFileStore(memoryStorage()))
    const html = await docxToHtml(docx)
    const doc = await convertDocx(docx)
    const drafts = splitByMode(doc, { mode: 'heading', level: 1 })
    const words = drafts.reduce((n, d) => n + countWords(d.doc), 0)
    const bundle = await buildWordBundle('Novel', drafts, 1_000)

    const story = await generateStory(50, 200)
    const vorl = await composeVorl(await exportStoryBundle(story.engine, story.now), story.now)
    story.database.close()

    const res: [string, number][] = [
      ['Word: style scan (listDocxStyles)', await time(3, () => listDocxStyles(docx))],
      ['Word: converter to HTML (docxToHtml)', await time(3, () => docxToHtml(docx))],
      ['Word: HTML to chapter document (page parser + schema)', await time(3, () => htmlToChapterDoc(html))],
      ['Word: split by Heading 1 + preview rows', await time(3, () => [splitByMode(doc, { mode: 'heading', level: 1 }), previewBlocks(doc)])],
      ['Word: drafts as a bundle (buildWordBundle)', await time(3, () => buildWordBundle('Novel', drafts, 1_000))],
      ['Word: store the bundle (importPortableStory)', await time(3, () => service.importPortableStory(bundle))],
      [
        'Word: whole import, file to stored story',
        await time(3, async () => {
          listDocxStyles(docx)
          const converted = await convertDocx(docx)
          await service.importPortableStory(await buildWordBundle('Novel', splitByMode(converted, { mode: 'heading', level: 1 }), 1_000))
        }),
      ],
      ['story file: read (parseStoryFile)', await time(3, () => parseStoryFile({ name: 'bench.vorl', bytes: vorl }))],
      [
        'story file: whole import, file to stored story',
        await time(3, async () => service.importPortableStory(await parseStoryFile({ name: 'bench.vorl', bytes: vorl }))),
      ],
    ]
    const lines = [
      `Word file: ${(docx.length / 1e6).toFixed(2)} MB, ${drafts.length} chapters, ${words} words; ` +
        `story file: ${(vorl.length / 1e6).toFixed(1)} MB`,
      `${'operation'.padEnd(52)}${'median ms'.padStart(11)}`,
      ...res.map(([k, v]) => `${k.padEnd(52)}${v.toFixed(1).padStart(11)}`),
      'target: the whole Word import of 100,000 words <= 4000 ms (the dialog shows "Reading document…" meanwhile);',
      'the page parser here is the test DOM, much slower than a browser\'s; the converter is the same code everywhere',
    ]
    process.stdout.write(lines.join('\n') + '\n')
  } finally {
    dir.remove()
  }
}, 600_000)
