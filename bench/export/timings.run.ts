// Timings of the exports of a 100,000-word story (50 chapters of 200 ten-word paragraphs,
// as a real bundle): the hand-off (every chapter assembled from its pack), then Word, EPUB
// and Markdown builds, and the story file (bundle made plain, composed). Medians in ms;
// asserts nothing.
import { it } from 'vitest'
import { composeVorl, countWords, unwrapContent, type DocNode } from '../../web/story-db/index'
import { openStoredContent } from '../../web/storage/index'
import { buildDocx } from '../../web/io/export/docx'
import { buildEpub } from '../../web/io/export/epub'
import { buildMarkdown } from '../../web/io/export/markdown'
import { exportChaptersOf, exportMetaOf } from '../../web/io/export/hand-off'
import { toPlainBundle } from '../../web/io/export/plain-bundle'
import { plainConverters } from '../../web/io/export/plain-converters'
import { buildWordBundle } from '../../web/io/import/word-bundle'
import { time } from '../timing'
import { novel } from './novel'

// As in bench/import: the test DOM's base64 is a slow (and strict) per-character loop
// where browsers have a native one.
globalThis.btoa = (text: string) => Buffer.from(text, 'latin1').toString('base64')
globalThis.atob = (text: string) => Buffer.from(text, 'base64').toString('latin1')

it('prints export timings', async () => {
  const bundle = await buildWordBundle('Bench', novel(50, 200), 1_000)
  const meta = { title: 'Bench', totalWords: 0, bookMeta: {}, contact: null }
  const handOff = () =>
    exportChaptersOf(bundle, { meta, openRevision: async (c) => unwrapContent(await openStoredContent(c, null)) as DocNode })
  const chapters = await handOff()
  const words = chapters.reduce((n, c) => n + countWords(c.content.doc as never), 0)
  const details = exportMetaOf({ title: 'Bench', paragraphStyle: null, meta })
  const convert = plainConverters(null)
  const storyFile = async () => composeVorl(await toPlainBundle(bundle, convert.toPlainRevision, convert.openText))
  const sizes: Record<string, number> = {
    docx: (await buildDocx(chapters, details.paragraph_style)).size,
    epub: (await buildEpub(details, chapters)).size,
    md: (await buildMarkdown(chapters)).size,
    vorl: (await storyFile()).length,
  }

  const hand = await time(3, handOff)
  const res: [string, number][] = [
    ['hand-off: chapters from their packs (exportChaptersOf)', hand],
    ['Word: build (buildDocx)', await time(3, () => buildDocx(chapters, details.paragraph_style))],
    ['EPUB: build (buildEpub)', await time(3, () => buildEpub(details, chapters))],
    ['Markdown: build (buildMarkdown)', await time(3, () => buildMarkdown(chapters))],
    ['story file: plain bundle and compose', await time(3, storyFile)],
  ]
  const mb = (n: number) => (n / 1e6).toFixed(2)
  const lines = [
    `story: ${chapters.length} chapters, ${words} words; files: docx ${mb(sizes.docx)} MB, epub ${mb(sizes.epub)} MB, ` +
      `md ${mb(sizes.md)} MB, vorl ${mb(sizes.vorl)} MB`,
    `${'operation'.padEnd(58)}${'median ms'.padStart(11)}`,
    ...res.map(([k, v]) => `${k.padEnd(58)}${v.toFixed(1).padStart(11)}`),
    'target: each export <= 2000 ms, hand-off included (the top bar\'s Export button spins meanwhile)',
  ]
  process.stdout.write(lines.join('\n') + '\n')
}, 600_000)
