// Generates a story file for the engine benchmark: chapters of ten-word paragraphs
// saved through applyEdit, moved to "editing" with every fifth paragraph proofread,
// plus one long chapter. Statement counts come from a counting driver.
import type { SqlDriver, SqlValue } from '../../web/story-db/index'
import { AUTHOR_AGENT, loadSqlEngine, PASS_PROOFREAD, sqlEngineDriver, StoryDatabase } from '../../web/story-db/index'
import { ChapterWriter, idSource, type Para } from '../../web/story-db/testing/testkit'

/** Counts every driver call; BEGIN and COMMIT/ROLLBACK count as one each. */
export class CountingDriver implements SqlDriver {
  calls = 0
  /** When set, the time in ms of each run and all, by statement text. */
  timing: Map<string, number[]> | null = null
  constructor(private readonly inner: SqlDriver) {}
  run(sql: string, params?: SqlValue[]) { this.calls++; return this.timed(sql, () => this.inner.run(sql, params)) }
  all(sql: string, params?: SqlValue[]) { this.calls++; return this.timed(sql, () => this.inner.all(sql, params)) }
  // The in-web-view engine does its work inside the call, before the promise is returned:
  // timing up to the await would add the reads sent with it.
  private timed<T>(sql: string, call: () => Promise<T>): Promise<T> {
    if (!this.timing) return call()
    const t = performance.now()
    const result = call()
    const times = this.timing.get(sql) ?? []
    times.push(performance.now() - t)
    this.timing.set(sql, times)
    return result
  }
  async transaction<T>(body: () => Promise<T>): Promise<T> {
    this.calls += 2
    return this.inner.transaction(body)
  }
  vacuum() { this.calls++; return this.inner.vacuum() }
}

const WORDS = ['rain', 'door', 'letter', 'night', 'river', 'she', 'said', 'the', 'old', 'house', 'light', 'never', 'again', 'quiet', 'road', 'and']

/** Ten-word sentences, one a call, from a generator started at `start`: the same run for the same start. */
export function sentenceSource(start: number): () => string {
  let x = start
  return () => {
    const out: string[] = []
    for (let i = 0; i < 10; i++) {
      x = (x * 1103515245 + 12345) >>> 0
      out.push(WORDS[x % WORDS.length])
    }
    return out.join(' ')
  }
}

/** Ten words picked by `seed`, the same for the same seed. */
export function paragraph(seed: number): string {
  return sentenceSource(seed * 2654435761)()
}

export interface GeneratedStory {
  engine: StoryDatabase
  driver: CountingDriver
  database: import('../../web/story-db/index').SqlEngineDatabase
  chapters: ChapterWriter[]
  long: ChapterWriter
  now: number
}

export async function generateStory(chapterCount: number, paragraphs: number, longParagraphs = 400): Promise<GeneratedStory> {
  const sql = await loadSqlEngine()
  const database = new sql.Database()
  const driver = new CountingDriver(sqlEngineDriver(database))
  const engine = await StoryDatabase.create(driver, { title: 'Bench', now: 1_000 }, { newId: idSource('g') })
  let now = 2_000
  let seed = 0
  const make = async (title: string, n: number) => {
    const id = await engine.addChapter({ kind: 'chapter', title, now })
    const w = new ChapterWriter(engine, id)
    await w.load()
    const doc: Para[] = Array.from({ length: n }, (_, i) => ({ id: `${id}-b${i}`, text: paragraph(++seed) }))
    await w.save(doc, now)
    return w
  }
  const chapters: ChapterWriter[] = []
  for (let c = 0; c < chapterCount; c++) chapters.push(await make(`Chapter ${c + 1}`, paragraphs))
  const long = await make('Long', longParagraphs)
  await engine.updateStory({ phase: 'editing' }, now)
  for (const w of chapters) {
    for (let i = 0; i < w.saved.length; i += 5) {
      const r = await engine.recordPass(w.chapterId, w.saved[i].id, { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now })
      w.counter = r.counter
    }
  }
  now += 1_000
  return { engine, driver, database, chapters, long, now }
}

/** The story list as the story service builds it: story, chapters, counts and plans, bin. */
export async function listStory(engine: StoryDatabase) {
  const story = await engine.getStory()
  const segments = []
  const counts = await engine.storyProofCounts(PASS_PROOFREAD)
  const words = await engine.storyWordCounts()
  const plans = await engine.chapterPlans()
  for (const c of await engine.listChapters()) {
    segments.push({
      ...c,
      word_count: words.get(c.id) ?? (await engine.chapterWordCount(c.id)),
      ...(counts.get(c.id) ?? { proofed: 0, touched: 0, total: 0 }),
      plan: plans.has(c.id) ? plans.get(c.id) : await engine.getChapterPlan(c.id),
    })
  }
  const deleted = await engine.listDeletedChapters()
  return { story, segments, deleted }
}

export function editOne(doc: Para[], index: number, text: string): Para[] {
  return doc.map((p, i) => (i === index ? { ...p, text } : p))
}

export function editAll(doc: Para[], tag: string): Para[] {
  return doc.map((p) => ({ ...p, text: `${p.text} ${tag}` }))
}
