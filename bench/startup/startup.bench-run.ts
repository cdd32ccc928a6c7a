// Start-up of the desktop application: process start to "main" shown, and to "main"
// shown with My Stories listed (three device stories, the app started on /stories), for
// the real interface (quorvel-e2e) against the old placeholder page (quorvel-placeholder).
// Alternating rounds after one warm-up start of each, each app starting again from its own
// data folder; QV_BENCH_RUNS runs (5) of QV_BENCH_ROUNDS rounds (7) each. Per run: the
// medians of both, the ratio, the page's own part (navigation to shown) of both, where the
// time goes (the real page's own start-up steps, from its User Timing marks) and the
// machine's load.
import { loadavg } from 'node:os'
import { afterAll, it } from 'vitest'
import { builtExecutable, DesktopApp, e2eExecutable, testDisplay } from '../../e2e/support/desktop'
import { prose, seedDeviceStory } from '../../e2e/support/seed'
import { median, ms } from '../storage/figures'

const ROUNDS = Number(process.env.QV_BENCH_ROUNDS || 7)
const RUNS = Number(process.env.QV_BENCH_RUNS || 5)
const STORIES = ['Harbour Lights', 'The Glass Orchard', 'Winter Ledger']
const lines: string[] = []
const load = () => `load ${loadavg().map((l) => l.toFixed(2)).join(' ')}`
afterAll(() => console.log(lines.join('\n')))

interface Start {
  shown: number
  listed?: number
  /** Process start to the page's navigation start, and to its DOMContentLoaded. */
  navigation: number
  contentLoaded: number
  /** The page's start-up steps (its User Timing marks), ms from its navigation start. */
  steps?: Record<string, number>
}

// The steps the real interface marks (web/app/startup.ts), in order, as printed.
const STEPS: [string, string][] = [
  ['qv-start:entry', 'entry evaluated'],
  ['qv-start:plugins', 'plugins set up'],
  ['qv-start:route', 'first route ready'],
  ['qv-start:mounted', 'mounted'],
  ['qv-start:rendered', 'first render resolved'],
]

async function stepTimes(app: DesktopApp): Promise<Record<string, number>> {
  const marks = await app.step<{ name: string; start: number }[]>('marks', { prefix: 'qv-start:' })
  return Object.fromEntries(marks.map((m) => [m.name, m.start]))
}

async function pageTimes(app: DesktopApp): Promise<{ navigation: number; contentLoaded: number }> {
  const t = await app.step<{ timeOrigin: number; domContentLoaded: number | null }>('loadTimings')
  const navigation = t.timeOrigin - app.spawnedAt
  return { navigation, contentLoaded: navigation + (t.domContentLoaded ?? 0) }
}

async function shownAt(app: DesktopApp): Promise<number> {
  return DesktopApp.eventually(async () => (await app.step<{ shownAt: number | null }>('timeline')).shownAt ?? undefined, '"main" shown', 30_000)
}

async function placeholderStart(app: DesktopApp): Promise<Start> {
  await app.start()
  const shown = (await shownAt(app)) - app.spawnedAt
  const times = await pageTimes(app)
  await app.close()
  return { shown, ...times }
}

async function realStart(app: DesktopApp): Promise<Start> {
  await app.start()
  // Matched on text content: polling the rendered text would lay the starting page out.
  const row = await app.step<{ at: number }>('waitFor', { selector: 'a, [role="link"], .v-list-item', text: STORIES[2], raw_text: true, every_ms: 5, timeout_ms: 30_000 })
  const shown = (await shownAt(app)) - app.spawnedAt
  const listed = Math.max(shown, row.at - app.spawnedAt)
  const times = await pageTimes(app)
  const steps = await stepTimes(app)
  await app.close()
  return { shown, listed, ...times, steps }
}

function pageSteps(app: Start[]): string {
  const at = (name: string) => app.map((s) => s.steps?.[name]).filter((t): t is number => t !== undefined)
  if (at(STEPS[0][0]).length === 0) return 'none marked by this build'
  const steps = STEPS.map(([name, label]) => `${label} ${at(name).length === app.length ? ms(median(at(name))) : 'n/a'}`)
  return [...steps, `"main" shown ${ms(median(app.map((s) => s.shown - s.navigation)))}`, `My Stories listed ${ms(median(app.map((s) => s.listed! - s.navigation)))}`].join(', ')
}

const split = (base: Start[], app: Start[], part: (s: Start) => number) => `${ms(median(base.map(part)))} / ${ms(median(app.map(part)))}`

const placeholderExe = builtExecutable('QV_PLACEHOLDER_EXE', 'bench/startup/quorvel-placeholder')
const realExe = e2eExecutable()
const display = testDisplay()

it.skipIf(!placeholderExe || !realExe || !display)('start-up to "main" shown, real interface against the placeholder page', async () => {
  const real = await DesktopApp.create(realExe!, display!)
  const placeholder = await DesktopApp.create(placeholderExe!, display!)
  try {
    for (const title of STORIES) await seedDeviceStory(real.appData, title, prose(20))
    // Warm-up: the first start makes the web view's data folders; later starts open on /stories.
    await real.start()
    await real.step('storage', { key: 'qv-e2e-start-route', set: '/stories' })
    await real.close()
    await placeholderStart(placeholder)
    const ratios: number[] = []
    for (let run = 1; run <= RUNS; run++) {
      const before = load()
      const base: Start[] = []
      const app: Start[] = []
      for (let round = 0; round < ROUNDS; round++) {
        if (round % 2 === (run + 1) % 2) {
          base.push(await placeholderStart(placeholder))
          app.push(await realStart(real))
        } else {
          app.push(await realStart(real))
          base.push(await placeholderStart(placeholder))
        }
      }
      const baseShown = median(base.map((s) => s.shown))
      const appShown = median(app.map((s) => s.shown))
      const appListed = median(app.map((s) => s.listed!))
      ratios.push(appListed / baseShown)
      lines.push(
        `run ${run}/${RUNS}, ${ROUNDS} alternating rounds (process start to "main" shown; ${before}, after: ${load()}):`,
        `  start-up: placeholder page ${ms(baseShown)}, real interface ${ms(appListed)} shown with My Stories listed (${STORIES.length} device stories; ${ms(appShown)} shown); ratio ${(appListed / baseShown).toFixed(2)}x (goal <= 1.5x)`,
        `  page part (navigation to shown): placeholder ${ms(median(base.map((s) => s.shown - s.navigation)))}, real ${ms(median(app.map((s) => s.listed! - s.navigation)))} to listed (${ms(median(app.map((s) => s.shown - s.navigation)))} to shown)`,
        `  the real page's steps (medians, ms from its navigation start): ${pageSteps(app)}`,
        `  where the time goes (medians, placeholder / real): host start to navigation ${split(base, app, (s) => s.navigation)}, page load to DOMContentLoaded ${split(base, app, (s) => s.contentLoaded - s.navigation)}, start-up to "main" shown ${split(base, app, (s) => s.shown - s.contentLoaded)}, shown to My Stories listed ${ms(median(app.map((s) => s.listed! - s.shown)))}`,
      )
    }
    lines.push(`ratios of the ${RUNS} runs: ${ratios.map((r) => r.toFixed(2)).join(', ')}; worst ${Math.max(...ratios).toFixed(2)}x (goal <= 1.5x in every run)`)
  } finally {
    await real.dispose()
    await placeholder.dispose()
  }
})
