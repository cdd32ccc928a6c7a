// One-paragraph saves of the generated story (about 100,000 words: 50 chapters of 200
// paragraphs plus a long chapter) through the real desktop host (probe flavour): the
// engine on the device driver, with the host commands and waited round trips per save.
// The page of the probe cannot run the engine itself, so besides the time through the
// harness (whose HTTP step server every command crosses) the save's host commands are
// replayed inside the page with the probe's bench step, each wait's commands together,
// and their medians summed. That sum is not a save: the page's own work (diff, sealing,
// the screen's updates) is in none of it; writer-save.bench-run.ts measures the save.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { expect, it, vi } from 'vitest'
import { StoryDatabase } from '../../web/story-db/index'
import { createHostDriver, vorlDb, type HostBridge } from '../../web/storage/index'
import { probeExecutable, startProbeHost, testDisplay, type ProbeHost } from '../../web/storage/testing/probe-host'
import { ChapterWriter } from '../../web/story-db/testing/testkit'
import { editOne, generateStory, listStory } from '../engine/story-gen'
import { median, ms, quantile } from './figures'

const SAVES = 30

interface Sent {
  cmd: string
  args: Record<string, unknown>
  wave: number
}

/** Counts commands and waits: a wait begins whenever a command is sent with none in flight. */
function counting(inner: HostBridge) {
  let inFlight = 0
  let waves = 0
  const sent: Sent[] = []
  const bridge: HostBridge = {
    invoke: async (cmd, args) => {
      if (inFlight === 0) waves++
      inFlight++
      sent.push({ cmd, args, wave: waves })
      try {
        return await inner.invoke(cmd, args)
      } finally {
        inFlight--
      }
    },
  }
  return { bridge, sent, waves: () => waves }
}

async function storyOnHost(host: ProbeHost, chapters: number, longParagraphs: number) {
  const g = await generateStory(chapters, 200, longParagraphs)
  const id = crypto.randomUUID()
  const path = join(host.appData, 'vorls', `${id}.vorl`)
  writeFileSync(path, g.database.export())
  return { g, path }
}

/**
 * The sum of one save's replayed host commands: each wait's commands run in the page together (as the save
 * sends them), medians summed. A batch is replayed as a transaction of its own writes
 * (an edit in place repeats exactly); one holding only BEGIN is left out.
 */
async function inPage(host: ProbeHost, sent: Sent[]): Promise<number> {
  let total = 0
  const waves = new Map<number, { cmd: string; args: Record<string, unknown> }[]>()
  for (const s of sent) {
    let args = s.args
    if (s.cmd === 'vorl_db_batch') {
      const body = (args.statements as { sql: string }[]).filter((x) => x.sql !== 'BEGIN' && x.sql !== 'COMMIT')
      if (body.length === 0) continue
      args = { ...args, statements: [{ sql: 'BEGIN', params: [] }, ...body, { sql: 'COMMIT', params: [] }] }
    }
    waves.set(s.wave, [...(waves.get(s.wave) ?? []), { cmd: s.cmd, args }])
  }
  for (const calls of waves.values()) {
    const r = (await host.step({ op: 'bench', calls, n: 30 })) as { samples: number[] }
    total += median(r.samples)
  }
  return total
}

const exe = probeExecutable()
const display = testDisplay()
it.skipIf(!exe || !display)('one-paragraph save through the real host on the generated story', async () => {
  const host = await startProbeHost(exe!, display!)
  const lines: string[] = []
  try {
    await vorlDbReady(host)
    const pricedAt = new Map<string, number>()
    for (const [chapters, longParagraphs] of [[50, 400], [50, 1600], [100, 400], [200, 400]] as const) {
      const { g, path } = await storyOnHost(host, chapters, longParagraphs)
      const c = counting(host.bridge)
      vi.stubGlobal('window', { __QV_HOST__: c.bridge })
      await vorlDb.open(path)
      const engine = await StoryDatabase.open(createHostDriver(path))
      const writer = new ChapterWriter(engine, g.long.chapterId)
      await writer.load()
      let now = g.now + 10
      const times: number[] = []
      const commands: number[] = []
      const waits: number[] = []
      let last: Sent[] = []
      let doc = writer.saved
      for (let i = 0; i < SAVES; i++) {
        doc = editOne(doc, 123, `changed in place ${i}`)
        const [s0, w0] = [c.sent.length, c.waves()]
        const t0 = performance.now()
        expect((await writer.save(doc, now++)).ok).toBe(true)
        times.push(performance.now() - t0)
        last = c.sent.slice(s0)
        commands.push(last.length)
        waits.push(c.waves() - w0)
      }
      // An edit in place: BEGIN with the manifest read, the reads that need only the manifest
      // (the changed block's shown revision among them) together, the writes with COMMIT.
      expect([new Set(commands), new Set(waits)]).toEqual([new Set([8]), new Set([3])])
      const priced = await inPage(host, last)
      pricedAt.set(`${chapters}/${longParagraphs}`, priced)
      lines.push(
        `save through the real host, one paragraph of ${longParagraphs} in a ${chapters}-chapter story (${((chapters * 200 + longParagraphs) * 10).toLocaleString('en-US')} words), ${SAVES} saves:`,
        `  through the harness: median ${ms(median(times))}, p95 ${ms(quantile(times, 0.95))}; host commands per save ${median(commands)}, waited round trips ${median(waits)}`,
        `  sum of replayed host commands (each wait's commands replayed in the page together; not a save): ${ms(priced)}`,
      )
      await vorlDb.close(path)
      vi.unstubAllGlobals()
    }
    const ratio = (a: string, b: string) => (pricedAt.get(b)! / pricedAt.get(a)!).toFixed(2)
    lines.push(`  replayed-command sum, ratio when the story doubles: 100 / 50 chapters ${ratio('50/400', '100/400')}, 200 / 100 chapters ${ratio('100/400', '200/400')}`)
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
    console.log(lines.join('\n'))
  }
})

it.skipIf(!exe || !display)('listing the generated story through the real host, 50, 100 and 200 chapters', async () => {
  const host = await startProbeHost(exe!, display!)
  const lines: string[] = []
  try {
    await vorlDbReady(host)
    const medians: number[] = []
    for (const chapters of [50, 100, 200]) {
      const { path } = await storyOnHost(host, chapters, 400)
      const c = counting(host.bridge)
      vi.stubGlobal('window', { __QV_HOST__: c.bridge })
      await vorlDb.open(path)
      const engine = await StoryDatabase.open(createHostDriver(path))
      const times: number[] = []
      let sent: Sent[] = []
      for (let i = 0; i < 10; i++) {
        const s0 = c.sent.length
        const t0 = performance.now()
        expect((await listStory(engine)).segments).toHaveLength(chapters + 1)
        times.push(performance.now() - t0)
        sent = c.sent.slice(s0)
      }
      expect(sent).toHaveLength(6)
      const priced = await inPage(host, sent)
      medians.push(priced)
      lines.push(
        `listing through the real host, ${chapters + 1} chapters: through the harness median ${ms(median(times))}; host commands ${sent.length}; sum of replayed host commands ${ms(priced)}`,
      )
      await vorlDb.close(path)
      vi.unstubAllGlobals()
    }
    lines.push(`  replayed-command sum, ratio 200 / 50 chapters: ${(medians[2] / medians[0]).toFixed(2)}`)
  } finally {
    vi.unstubAllGlobals()
    await host.stop()
    console.log(lines.join('\n'))
  }
})

async function vorlDbReady(host: ProbeHost) {
  // The vorls folder exists once the fs plugin made it.
  await host.bridge.invoke('plugin:fs|mkdir', { path: 'vorls', options: { baseDir: 'AppData', recursive: true } })
}
