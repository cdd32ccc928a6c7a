// Engine timings on generated stories of 50, 100 and 200 chapters × 200 paragraphs (plus
// a 400-paragraph chapter): medians in ms and the ratios when the story doubles and
// quadruples. The three stories are generated first and every operation runs on them in
// turn, repetition by repetition, so a change of the machine's speed during the run
// falls on all three alike instead of on one side of a ratio.
// Run by run.sh; prints figures and asserts nothing about time.
import { loadavg } from 'node:os'
import { it } from 'vitest'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase } from '../../web/story-db/index'
import { median } from '../timing'
import { editAll, editOne, generateStory, listStory, type GeneratedStory } from './story-gen'

const SIZES = [50, 100, 200]

/**
 * Runs `f(story, i)` for i = 0 … reps - 1 on every story, the stories taken in turn (in
 * an order that rotates with i); the median time in ms of each story's runs.
 */
async function timeInTurn(stories: GeneratedStory[], reps: number, f: (g: GeneratedStory, i: number) => Promise<unknown>): Promise<number[]> {
  const times = stories.map(() => [] as number[])
  for (let i = 0; i < reps; i++) {
    for (let k = 0; k < stories.length; k++) {
      const s = (i + k) % stories.length
      const t = performance.now()
      await f(stories[s], i)
      times[s].push(performance.now() - t)
    }
  }
  return times.map(median)
}

/** Lines giving each statement's median time in one `f`, on the smallest and the largest story. */
async function whereTheTimeGoes(stories: GeneratedStory[], title: string, reps: number, f: (g: GeneratedStory, i: number) => Promise<unknown>): Promise<string[]> {
  const ends = [stories[0], stories[stories.length - 1]]
  for (const g of ends) await f(g, reps) // the first call after the other phases may take another path
  for (const g of ends) g.driver.timing = new Map()
  for (let i = 0; i < reps; i++) for (const g of ends) await f(g, i)
  const [small, large] = ends.map((g) => {
    const times = new Map([...g.driver.timing!].map(([s, ts]) => [s.replace(/\s+/g, ' ').trim(), median(ts) * (ts.length / reps)]))
    g.driver.timing = null
    return times
  })
  const rows = [...large].sort((a, b) => b[1] - a[1]).map(([s, t]) =>
    `${(small.get(s) ?? 0).toFixed(3).padStart(10)}${t.toFixed(3).padStart(12)}  ${s.length > 90 ? `${s.slice(0, 89)}…` : s}`)
  return [`where the time goes: ${title}, ms per call (${SIZES[0]} ch., ${SIZES[SIZES.length - 1]} ch.)`, ...rows]
}

it('prints engine timings', async () => {
  const stories: GeneratedStory[] = []
  const generated: number[] = []
  for (const chapters of SIZES) {
    const t0 = performance.now()
    stories.push(await generateStory(chapters, 200))
    generated.push(performance.now() - t0)
  }
  const now = new Map(stories.map((g) => [g, g.now]))
  const docs = new Map(stories.map((g) => [g, g.long.saved]))
  // One paragraph of the 400-paragraph chapter edited and saved; `label` keeps each phase's texts its own.
  const saveOne = (label: string) => async (g: GeneratedStory, i: number) => {
    const doc = editOne(docs.get(g)!, 200, `${label} ${i}`)
    docs.set(g, doc)
    now.set(g, now.get(g)! + 1)
    await g.long.save(doc, now.get(g)!)
  }
  const res: Record<string, number[]> = {}
  res['one-paragraph save, 400-paragraph chapter'] = await timeInTurn(stories, 31, saveOne('edit'))
  res['whole-chapter revise, 200 paragraphs'] = await timeInTurn(stories, 9, async (g, i) => {
    const w = g.chapters[i]
    now.set(g, now.get(g)! + 5_400_001)
    await w.save(editAll(w.saved, 'revised'), now.get(g)!)
  })
  res['getChapterDoc, 200 paragraphs'] = await timeInTurn(stories, 31, (g, i) => g.engine.getChapterDoc(g.chapters[i % g.chapters.length].chapterId))
  res['list story with proof counts'] = await timeInTurn(stories, 11, (g) => listStory(g.engine))
  const sql = await loadSqlEngine()
  const images = new Map(stories.map((g) => [g, g.database.export()]))
  const spent = [
    await whereTheTimeGoes(stories, 'one-paragraph save', 11, saveOne('again')),
    await whereTheTimeGoes(stories, 'list story with proof counts', 5, (g) => listStory(g.engine)),
  ]
  for (const g of stories) g.database.close()
  res['purgeStory'] = await timeInTurn(stories, 3, async (g) => {
    const copy = new sql.Database(images.get(g)!)
    try {
      now.set(g, now.get(g)! + 1)
      await (await StoryDatabase.open(sqlEngineDriver(copy))).purgeStory(now.get(g)!)
    } finally {
      copy.close()
    }
  })
  const mb = stories.map((g) => (images.get(g)!.length / 1e6).toFixed(1))
  const s = generated.map((t) => (t / 1000).toFixed(1))
  const lines = [
    `story file: ${mb[0]} MB at 50 chapters, ${mb[1]} MB at 100, ${mb[2]} MB at 200 ` +
      `(generated in ${s[0]} s, ${s[1]} s and ${s[2]} s); load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`,
    `${'operation'.padEnd(44)}${'50 ch. ms'.padStart(11)}${'100 ch. ms'.padStart(12)}${'200 ch. ms'.padStart(12)}` +
      `${'100/50'.padStart(8)}${'200/100'.padStart(9)}${'200/50'.padStart(8)}`,
  ]
  for (const [k, [a, b, c]] of Object.entries(res)) {
    lines.push(
      `${k.padEnd(44)}${a.toFixed(2).padStart(11)}${b.toFixed(2).padStart(12)}${c.toFixed(2).padStart(12)}` +
        `${(b / a).toFixed(2).padStart(8)}${(c / b).toFixed(2).padStart(9)}${(c / a).toFixed(2).padStart(8)}`,
    )
  }
  lines.push(
    'targets on sql.js: one-paragraph save <= 3 ms on the 50-chapter story (about 100,000 words), ' +
      'listing 200 chapters <= 4 x 50 chapters, doubling ratio <= 2',
  )
  process.stdout.write([...lines, ...spent.flat()].join('\n') + '\n')
}, 600_000)
