// A novel for the chapter benchmarks: 60 chapters of 67 paragraphs of 25 words (100,500
// words), each with a synopsis, research notes and a fact, written by the revision engine
// into one in-memory story file. Answers its bytes (and their base64 image) and ids.
import { StoryDatabase, buildPlanText, loadSqlEngine, sqlEngineDriver, wrapContent } from '../../web/story-db/index'
import { bytesToBase64, sealContent } from '../../web/storage/index'

export const CHAPTERS = 60
export const PARAGRAPHS = 67
export const WORDS = 25

const POOL =
  'the rain had stopped and she walked along the quay past shuttered shops counting lamps that still burned in the upper windows while gulls argued over something dead in the harbour water'.split(' ')

function paragraph(chapter: number, p: number): string {
  const out: string[] = []
  for (let w = 0; w < WORDS; w++) out.push(POOL[(chapter * 13 + p * 7 + w * 3) % POOL.length])
  out[0] = out[0][0].toUpperCase() + out[0].slice(1)
  return `${out.join(' ')} (${chapter + 1}.${p + 1}).`
}

export interface Novel {
  id: string
  chapterIds: string[]
  bytes: Uint8Array
  /** The browser store's image of the story file (base64), as local storage holds it. */
  image: string
}

export async function makeNovel(title = 'The Long Harbour'): Promise<Novel> {
  // Straight through the engine on one in-memory database: no file image per write.
  const engine = await loadSqlEngine()
  const database = new engine.Database()
  try {
    const now = Date.now()
    const store = await StoryDatabase.create(sqlEngineDriver(database), { title, now })
    const chapterIds: string[] = []
    for (let c = 0; c < CHAPTERS; c++) {
      const id = await store.addChapter({ kind: 'chapter', title: `Night ${c + 1}`, now })
      chapterIds.push(id)
      const doc = await store.getChapterDoc(id)
      const order = Array.from({ length: PARAGRAPHS }, () => crypto.randomUUID())
      const changed = await Promise.all(
        order.map(async (blockId, p) => {
          const node = { type: 'paragraph', attrs: { block_id: blockId }, content: [{ type: 'text', text: paragraph(c, p) }] }
          return { blockId, content: await sealContent(wrapContent(node), null), wordCount: WORDS }
        }),
      )
      const result = await store.applyEdit(id, { order, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter, now })
      if (!result.ok) throw new Error('seeding the novel conflicted')
      const plan = buildPlanText({
        synopsis: `What happens on night ${c + 1}: the ferry, the lamps, the letter.`,
        notes: `Check the tide tables for night ${c + 1}.`,
        meta: { PoV: c % 2 ? 'Mara' : 'Ben' },
      })
      await store.saveChapterPlan(id, plan, now)
    }
    const bytes = database.export()
    return { id: crypto.randomUUID(), chapterIds, bytes, image: bytesToBase64(bytes) }
  } finally {
    database.close()
  }
}
