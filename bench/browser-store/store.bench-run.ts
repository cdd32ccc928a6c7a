// The browser store's figures: a 100,000-word story file imported, a chapter reordered and
// one paragraph saved, and the same on a 400,000-word story, over the local-storage layout
// (base64 images of the whole file) and over IndexedDB (bytes, one record per story file).
// In Chromium (the bench page, built here) and in Node (a memory key-value storage and
// fake-indexeddb). Prints medians; asserts nothing about times.
import { afterAll, it } from 'vitest'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { IDBFactory } from 'fake-indexeddb'
import { composeVorl, exportStoryBundle } from '../../web/story-db/index'
import { createBrowserFileStore, createIndexedDbFileStore, type KeyValueStorage } from '../../web/storage/stores/browser-store'
import { openSession } from '../../e2e/support/browser'
import { serveStatic } from '../../e2e/support/static-server'
import { generateStory } from '../engine/story-gen'
import { median, ms, quantile } from '../storage/figures'
import { storeFigures, type StoreFigures, type StoryInput } from './figures-core'

const RUNS = { reorders: Number(process.env.QV_BENCH_REORDERS || 10), saves: Number(process.env.QV_BENCH_SAVES || 30) }
const lines: string[] = []
afterAll(() => console.log(lines.join('\n')))

// Node's btoa is a slow per-character loop where browsers have a native one.
globalThis.btoa = (text: string) => Buffer.from(text, 'latin1').toString('base64')
globalThis.atob = (text: string) => Buffer.from(text, 'base64').toString('latin1')

let inputs: Promise<StoryInput[]> | null = null
/** Story files of 100,000 and 400,000 words (ten-word paragraphs, 200 to a chapter). */
const storyFiles = () =>
  (inputs ??= (async () => {
    const out: StoryInput[] = []
    for (const chapters of [50, 200]) {
      const story = await generateStory(chapters, 200)
      out.push({ words: chapters * 200 * 10, bytes: await composeVorl(await exportStoryBundle(story.engine, story.now), story.now) })
      story.database.close()
    }
    return out
  })())

const figure = (v: number[]) => `median ${ms(median(v))}, p95 ${ms(quantile(v, 0.95))} (${v.length})`
function report(where: string, kind: string, all: StoreFigures[]) {
  lines.push(`${where}, browser store over ${kind}:`)
  for (const f of all) {
    const parts = [
      f.import !== undefined ? `import of the story file ${ms(f.import)}` : '',
      f.reorders?.length ? `reorder ${figure(f.reorders)}` : '',
      f.saves?.length ? `one-paragraph save ${figure(f.saves)}` : '',
      f.failed ? `FAILED: ${f.failed}` : '',
    ].filter(Boolean)
    lines.push(`  ${f.story}: ${parts.join('; ')}`)
  }
}

function memoryStorage(): KeyValueStorage {
  const map = new Map<string, string>()
  return { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

it('Node: memory key-value storage and fake-indexeddb', async () => {
  const stories = await storyFiles()
  report('Node', 'a memory key-value storage (base64, no quota)', await storeFigures(createBrowserFileStore(memoryStorage()), stories, RUNS))
  report('Node', 'fake-indexeddb', await storeFigures(createIndexedDbFileStore(new IDBFactory()), stories, RUNS))
})

it('Chromium: local storage and IndexedDB', async () => {
  const stories = await storyFiles()
  const out = mkdtempSync(join(tmpdir(), 'qv-store-bench-'))
  try {
    execFileSync('npx', ['vite', 'build', '--config', 'bench/browser-store/vite.config.ts'], { env: { ...process.env, QV_BENCH_PAGE_OUT: out }, stdio: 'inherit' })
    const server = await serveStatic(out)
    const session = await openSession(server.url)
    try {
      const { page } = session
      await page.goto('/index.html')
      await page.waitForFunction(() => document.title === 'ready')
      const payload = stories.map((s) => ({ words: s.words, base64: Buffer.from(s.bytes).toString('base64') }))
      for (const kind of ['local storage', 'IndexedDB'] as const) {
        const all = await page.evaluate(
          ({ kind, payload, runs }) =>
            (window as unknown as { __qvStoreBench: (k: string, p: unknown, r: unknown) => Promise<StoreFigures[]> }).__qvStoreBench(kind, payload, runs),
          { kind, payload, runs: RUNS },
        )
        report('Chromium', kind, all)
      }
    } finally {
      await session.close()
      await server.close()
    }
  } finally {
    rmSync(out, { recursive: true, force: true })
  }
})
