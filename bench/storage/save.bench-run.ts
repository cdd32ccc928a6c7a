// One-paragraph save through the story service: on the browser store (sql.js
// image in a memory key-value storage), on the device store over the recording
// fake host (sql.js behind the bridge's JSON wire), and on the device store
// through the real desktop host (probe flavour) when a display and its build
// are there. Prints medians, p95 and host commands per save.
import { afterAll, expect, it, vi } from 'vitest'
import { wrapContent } from '../../web/story-db/index'
import {
  createBrowserFileStore,
  createStoryService,
  deviceFileStore,
  sealContent,
  type KeyValueStorage,
  type StoryService,
} from '../../web/storage/index'
import { createFakeHost } from '../../web/storage/testing/fake-host'
import { probeExecutable, startProbeHost, testDisplay } from '../../web/storage/testing/probe-host'
import { sqlJsAnswer } from '../../web/storage/testing/sql-host'
import { median, ms, quantile } from './figures'

const SAVES = 200
const HOST_SAVES = 60
const TEXT = 'The lamp guttered as she read the letter again, slower this time, hunting for the lie between the lines.'

async function saveLoop(service: StoryService, onSave?: () => void, saves = SAVES) {
  const story = await service.createStory({ title: 'Bench' })
  const chapter = story.segment_order[0]
  const doc = await service.fetchChapterDoc(story.id, chapter)
  let counter = doc.counter
  const times: number[] = []
  for (let i = 0; i < saves; i++) {
    const content = await sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: 'p1' }, content: [{ type: 'text', text: `${TEXT} ${i}` }] }), null)
    onSave?.()
    const t0 = performance.now()
    const result = await service.saveChapterEdit(story.id, chapter, {
      order: ['p1'],
      changed: [{ blockId: 'p1', content, wordCount: 20 }],
      baseManifestId: doc.manifestId,
      baseCounter: counter,
    })
    times.push(performance.now() - t0)
    if (!result.ok) throw new Error('save conflicted')
    counter = result.counter
  }
  return Object.assign(times, { storyId: story.id })
}

const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

it('browser store', async () => {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
  let writes = 0
  const counted: KeyValueStorage = { ...storage, set: (k, v) => (writes++, storage.set(k, v)) }
  const service = createStoryService(createBrowserFileStore(counted))
  let before = 0
  const times = await saveLoop(service, () => (before = writes))
  const perSave = writes - before
  lines.push(`save, browser store, ${SAVES} saves: median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}; image writes per save ${perSave}`)
  expect(perSave).toBe(1)
})

it('device store over the fake host', async () => {
  const { answer } = await sqlJsAnswer()
  const host = createFakeHost({ sql: answer })
  vi.stubGlobal('window', { __QV_HOST__: host.bridge })
  let before = 0
  const times = await saveLoop(createStoryService(deviceFileStore), () => (before = host.calls.length))
  const perSave = host.calls.length - before
  lines.push(`save, device store over the fake host (JSON wire, sql.js), ${SAVES} saves: median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}; host commands per save ${perSave}`)
  vi.unstubAllGlobals()
})

const exe = probeExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('device store through the real desktop host', async () => {
  const host = await startProbeHost(exe!, display!)
  try {
    let calls = 0
    vi.stubGlobal('window', { __QV_HOST__: { invoke: (cmd: string, args: Record<string, unknown>) => (calls++, host.bridge.invoke(cmd, args)) } })
    let before = 0
    const times = await saveLoop(createStoryService(deviceFileStore), () => (before = calls), HOST_SAVES)
    const perSave = calls - before
    // One statement's round trip timed inside the page, without this harness's HTTP step server.
    const probe = (await host.step({ op: 'bench', cmd: 'vorl_db_query', args: { path: `${host.appData}/vorls/${times.storyId}.vorl`, sql: 'SELECT 1', params: [] }, n: 200 })) as { samples: number[] }
    const inPage = median(probe.samples)
    lines.push(
      [
        `save, device store through the real host, ${HOST_SAVES} saves (each command also crosses the test harness's HTTP step server):`,
        `  median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}; host commands per save ${perSave}`,
        `  one bridge round trip inside the page: median ${ms(inPage)}, p95 ${ms(quantile(probe.samples, 0.95))}`,
        `  bridge share of a save: ${perSave} x ${ms(inPage)} = ${ms(perSave * inPage)}`,
      ].join('\n'),
    )
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
  }
})
