// Engine timings on generated stories of 50, 100 and 200 chapters × 200 paragraphs (plus
// a 400-paragraph chapter): medians in ms and the ratios when the story doubles and
// quadruples.
// Run by run.sh; prints figures and asserts nothing about time.
import { it } from 'vitest'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase } from '../../web/story-db/index'
import { time } from '../timing'
import { editAll, editOne, generateStory, listStory } from './story-gen'

async function measure(chapters: number) {
  const t0 = performance.now()
  const g = await generateStory(chapters, 200)
  const generated = performance.now() - t0
  let now = g.now
  const res: Record<string, number> = {}
  let doc = g.long.saved
  res['one-paragraph save, 400-paragraph chapter'] = await time(31, async (i) => {
    doc = editOne(doc, 200, `edit ${i}`)
    await g.long.save(doc, ++now)
  })
  res['whole-chapter revise, 200 paragraphs'] = await time(9, async (i) => {
    const w = g.chapters[i]
    now += 5_400_001
    await w.save(editAll(w.saved, 'revised'), now)
  })
  res['getChapterDoc, 200 paragraphs'] = await time(31, (i) => g.engine.getChapterDoc(g.chapters[i % chapters].chapterId))
  res['list story with proof counts'] = await time(11, () => listStory(g.engine))
  const sql = await loadSqlEngine()
  const image = g.database.export()
  res['purgeStory'] = await time(3, async () => {
    const copy = new sql.Database(image)
    try {
      await (await StoryDatabase.open(sqlEngineDriver(copy))).purgeStory(++now)
    } finally {
      copy.close()
    }
  })
  g.database.close()
  return { res, generated, bytes: image.length }
}

it('prints engine timings', async () => {
  const small = await measure(50)
  const large = await measure(100)
  const largest = await measure(200)
  const lines = [
    `story file: ${(small.bytes / 1e6).toFixed(1)} MB at 50 chapters, ${(large.bytes / 1e6).toFixed(1)} MB at 100, ` +
      `${(largest.bytes / 1e6).toFixed(1)} MB at 200 (generated in ${(small.generated / 1000).toFixed(1)} s, ` +
      `${(large.generated / 1000).toFixed(1)} s and ${(largest.generated / 1000).toFixed(1)} s)`,
    `${'operation'.padEnd(44)}${'50 ch. ms'.padStart(11)}${'100 ch. ms'.padStart(12)}${'200 ch. ms'.padStart(12)}` +
      `${'100/50'.padStart(8)}${'200/100'.padStart(9)}${'200/50'.padStart(8)}`,
  ]
  for (const k of Object.keys(small.res)) {
    const [a, b, c] = [small.res[k], large.res[k], largest.res[k]]
    lines.push(
      `${k.padEnd(44)}${a.toFixed(2).padStart(11)}${b.toFixed(2).padStart(12)}${c.toFixed(2).padStart(12)}` +
        `${(b / a).toFixed(2).padStart(8)}${(c / b).toFixed(2).padStart(9)}${(c / a).toFixed(2).padStart(8)}`,
    )
  }
  lines.push(
    'targets on sql.js: one-paragraph save <= 3 ms on the 50-chapter story (about 100,000 words), ' +
      'listing 200 chapters <= 4 x 50 chapters, doubling ratio <= 2',
  )
  process.stdout.write(lines.join('\n') + '\n')
}, 600_000)
