// The story of the protection benchmarks: about 100,000 words with history (50 chapters
// of 200 ten-word paragraphs, a quarter of them revised after the session window, plan
// notes and book details), written through the engine as the editor writes it, on the
// in-web-view engine (sql.js). Answers the story file's bytes.
import { loadSqlEngine, sqlEngineDriver, StoryDatabase, wrapContent } from '../../web/story-db/index'
import { sealContent } from '../../web/storage/index'
import { paragraph } from '../engine/story-gen'

const CHAPTERS = 50
const PARAGRAPHS = 200
const WINDOW = 91 * 60_000
const sealed = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

export interface BenchStory {
  bytes: Uint8Array
  words: number
  revisions: number
}

export async function storyBytes(): Promise<BenchStory> {
  const sql = await loadSqlEngine()
  const db = new sql.Database()
  const engine = await StoryDatabase.create(sqlEngineDriver(db), { title: 'Bench', now: 1_000 })
  await engine.updateStory({ phase: 'editing', book_meta: { author: 'Ann Example' } }, 1_000)
  let words = 0
  let seed = 0
  for (let c = 0; c < CHAPTERS; c++) {
    const id = await engine.addChapter({ kind: 'chapter', title: `Chapter ${c + 1}`, now: 2_000 })
    await engine.saveChapterPlan(id, JSON.stringify({ synopsis: `What happens in chapter ${c + 1}.`, notes: 'Notes.' }), 2_000)
    const ids = Array.from({ length: PARAGRAPHS }, (_, i) => `${id}-${i}`)
    let doc = await engine.getChapterDoc(id)
    const first = await engine.applyEdit(id, {
      order: ids,
      changed: await Promise.all(ids.map(async (b) => ({ blockId: b, content: await sealed(b, paragraph(++seed)), wordCount: 10 }))),
      baseManifestId: doc.manifestId, baseCounter: doc.counter, now: 3_000,
    })
    doc = await engine.getChapterDoc(id)
    const revised = ids.filter((_, i) => i % 4 === 0)
    const second = await engine.applyEdit(id, {
      order: ids,
      changed: await Promise.all(revised.map(async (b) => ({ blockId: b, content: await sealed(b, paragraph(++seed)), wordCount: 10 }))),
      baseManifestId: doc.manifestId, baseCounter: doc.counter, now: 3_000 + WINDOW,
    })
    if (!first.ok || !second.ok) throw new Error('generating conflicted')
    words += PARAGRAPHS * 10
  }
  const revisions = Number(db.exec('SELECT COUNT(*) FROM revisions')[0].values[0][0])
  const bytes = db.export()
  db.close()
  return { bytes, words, revisions }
}
