// Two builds of the real interface against each other: process start to "main" shown with
// My Stories listed (three device stories, started on /stories), starts alternating one by
// one between $QV_AB_BEFORE and $QV_AB_AFTER (two quorvel-e2e executables), each from its
// own data folder. A change of a few per cent is lost in the spread between runs of the
// start-up benchmark on a shared machine; alternating single starts of both builds keeps the
// load alike for both. Per run (QV_BENCH_RUNS, 5) of QV_BENCH_ROUNDS rounds (12): medians of
// both and their difference, the page part (navigation to listed) of both, the load. The
// differences of each round's two starts (next to each other, so under much the same load)
// are printed too, per run and over all runs with their quartiles: a load that changes from
// round to round moves both starts of a round, and their difference much less.
import { loadavg } from 'node:os'
import { afterAll, it } from 'vitest'
import { DesktopApp, testDisplay } from '../../e2e/support/desktop'
import { prose, seedDeviceStory } from '../../e2e/support/seed'
import { median, ms, quantile } from '../storage/figures'

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS || 12)
const RUNS = Number(process.env.QV_BENCH_RUNS || 5)
const STORIES = ['Harbour Lights', 'The Glass Orchard', 'Winter Ledger']
const before = process.env.QV_AB_BEFORE
const after = process.env.QV_AB_AFTER
const display = testDisplay()
const lines: string[] = []
const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`
afterAll(() => console.log(lines.join('\n')))

interface Start {
  listed: number
  navigation: number
}

async function start(app: DesktopApp): Promise<Start> {
  await app.start()
  // Matched on text content: polling the rendered text would lay the starting page out.
  const row = await app.step<{ at: number }>('waitFor', { selector: 'a, [role="link"], .v-list-item', text: STORIES[2], raw_text: true, every_ms: 5, timeout_ms: 30_000 })
  const shown = await DesktopApp.eventually(async () => (await app.step<{ shownAt: number | null }>('timeline')).shownAt ?? undefined, '"main" shown', 30_000)
  const t = await app.step<{ timeOrigin: number }>('loadTimings')
  await app.close()
  return { listed: Math.max(shown, row.at) - app.spawnedAt, navigation: t.timeOrigin - app.spawnedAt }
}

it.skipIf(!before || !after || !display)('start-up to My Stories listed, one build against another', async () => {
  const sides = [await DesktopApp.create(before!, display!), await DesktopApp.create(after!, display!)]
  try {
    for (const app of sides) {
      for (const title of STORIES) await seedDeviceStory(app.appData, title, prose(20))
      // Warm-up: the first start makes the web view's data folders; later starts open on /stories.
      await app.start()
      await app.step('storage', { key: 'qv-e2e-start-route', set: '/stories' })
      await app.close()
    }
    const allPairs: number[] = []
    const quartiles = (d: number[]) => `median ${ms(median(d))}, quartiles ${ms(quantile(d, 0.25))} to ${ms(quantile(d, 0.75))}`
    for (let run = 1; run <= RUNS; run++) {
      const at = load()
      const got: Start[][] = [[], []]
      for (let round = 0; round < ROUNDS; round++) {
        const first = (round + run) % 2
        got[first].push(await start(sides[first]))
        got[1 - first].push(await start(sides[1 - first]))
      }
      const [b, a] = got.map((s) => median(s.map((x) => x.listed)))
      const [pb, pa] = got.map((s) => median(s.map((x) => x.listed - x.navigation)))
      const part = (x: Start) => x.listed - x.navigation
      const pairs = got[1].map((x, i) => part(x) - part(got[0][i]))
      allPairs.push(...pairs)
      lines.push(
        `run ${run}/${RUNS}, ${ROUNDS} alternating rounds (${at}, after: ${load()}):`,
        `  process start to My Stories listed: before ${ms(b)}, after ${ms(a)} (${ms(a - b)}); page part (navigation to listed): before ${ms(pb)}, after ${ms(pa)} (${ms(pa - pb)})`,
        `  page part, after minus before within each round: ${quartiles(pairs)}`,
      )
    }
    lines.push(`page part, after minus before within each round, all ${allPairs.length} rounds of the ${RUNS} runs: ${quartiles(allPairs)}`)
  } finally {
    for (const app of sides) await app.dispose()
  }
})
