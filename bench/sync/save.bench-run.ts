// Time from an account save (pack engine edit of one paragraph) to the web
// API's confirmed pack upload, in a 400-paragraph chapter on loopback; the
// pack size sent; and the share of the edit and of the upload. While drafting a
// revision is updated in place; in "editing", with the clock moved past the
// session window before each save, every save keeps one more revision.
import { afterAll, beforeAll, expect, it } from 'vitest'
import { createPackEngine, openMemoryPackDb, packWordCount, wrapContent } from '../../web/story-db/index'
import { createAccountStories, createApiClient, sealContent } from '../../web/storage/index'
import { authEmulator, identityClient, newWriter, startWebApi, type Emulator, type WebApi } from '../../web/storage/integration/harness'
import { median, ms, quantile } from '../storage/figures'

const PARAGRAPHS = 400
const SAVES = 100
const TEXT = 'The lamp guttered as she read the letter again, slower this time, hunting for the lie between the lines.'

let emulator: Emulator
let api: WebApi

beforeAll(async () => {
  emulator = authEmulator()
  api = await startWebApi(emulator.address)
})
afterAll(async () => {
  await api?.close()
  emulator?.stop()
})

const block = (i: number, text: string) =>
  sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: `p${i}` }, content: [{ type: 'text', text }] }), null)

it.each(['drafting', 'editing'])('one-paragraph account save in a 400-paragraph chapter, %s', async (phase) => {
  const id = identityClient(emulator.address)
  const { uid } = await newWriter(id.auth)
  const stories = createAccountStories(createApiClient({ auth: () => id.auth, url: (p) => api.base + p }))
  const story = await stories.createStory(uid, 'Bench')
  const chapter = story.segment_order[0]
  let clock = Date.now()
  const engine = createPackEngine({ openDb: openMemoryPackDb, now: () => clock })
  await engine.loadStoryPack(null)
  await engine.setPhase(phase)
  const first = await stories.fetchChapterPack(uid, story.id, chapter)
  await engine.loadChapter(chapter, first.pack)

  const order = Array.from({ length: PARAGRAPHS }, (_, i) => `p${i}`)
  const all = await Promise.all(order.map(async (b, i) => ({ blockId: b, content: await block(i, `${TEXT} ${i}`), wordCount: 20 })))
  let base = { manifestId: first.manifestId, counter: first.counter }
  const start = await engine.applyEdit(chapter, { order, changed: all, baseManifestId: base.manifestId, baseCounter: base.counter })
  const up = await stories.saveChapterPack(uid, story.id, chapter, { pack: start.pack!, base, word_count: packWordCount(start.pack!) })
  expect(up.ok).toBe(true)
  if (up.ok) base = { manifestId: up.manifestId, counter: up.counter }

  const total: number[] = []
  const edit: number[] = []
  const upload: number[] = []
  const bytes: number[] = []
  for (let n = 0; n < SAVES; n++) {
    const i = (n * 37) % PARAGRAPHS
    const content = await block(i, `${TEXT} (revised ${n})`)
    if (phase === 'editing') clock += 91 * 60_000
    const t0 = performance.now()
    const r = await engine.applyEdit(chapter, { order, changed: [{ blockId: `p${i}`, content, wordCount: 21 }], baseManifestId: base.manifestId, baseCounter: base.counter })
    const t1 = performance.now()
    const body = { pack: r.pack!, base, word_count: packWordCount(r.pack!) }
    const answer = await stories.saveChapterPack(uid, story.id, chapter, body)
    const t2 = performance.now()
    expect(answer.ok).toBe(true)
    if (answer.ok) base = { manifestId: answer.manifestId, counter: answer.counter }
    total.push(t2 - t0)
    edit.push(t1 - t0)
    upload.push(t2 - t1)
    bytes.push(new TextEncoder().encode(JSON.stringify(body)).length)
  }
  expect(base.counter).toBe(SAVES + 1)
  await engine.close()
  await id.close()

  const kib = (b: number) => `${(b / 1024).toFixed(1)} KiB`
  console.log(
    [
      `sync save (${phase}), ${PARAGRAPHS} paragraphs, ${SAVES} saves of one paragraph (target: median ≤ 100 ms on loopback)`,
      `  save to confirmed upload: median ${ms(median(total))}, p95 ${ms(quantile(total, 0.95))}`,
      `  pack engine edit + repack: median ${ms(median(edit))}, p95 ${ms(quantile(edit, 0.95))}`,
      `  upload round trip:         median ${ms(median(upload))}, p95 ${ms(quantile(upload, 0.95))}`,
      `  upload body sent: median ${kib(median(bytes))} (${median(bytes)} bytes), largest ${kib(Math.max(...bytes))}`,
    ].join('\n'),
  )
})
