// The stories of the opening benchmark, written by the revision engine (sql.js) as the editor
// writes them: 50 chapters (about 100,000 words) and 212 chapters (about 400,000 words) of
// ten-word paragraphs, chapters 1 and 2 with 400 paragraphs each (the ones opened and switched
// between), the others with 180 or 170. Kept in the system's temporary folder between runs.
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase, wrapContent } from '../../web/story-db/index'
import { sealContent } from '../../web/storage/index'
import { paragraph } from '../engine/story-gen'

export const LONG = 400

export interface OpenStory {
  id: string
  title: string
  chapters: number
  words: number
  /** The texts of chapters 1 and 2 (400 paragraphs each). */
  first: string[]
  second: string[]
  /** Every chapter's title and paragraphs, for the reference's project. */
  all: Array<{ title: string; paragraphs: string[] }>
  bytes: Uint8Array
}

/** The text of paragraph `p` of chapter `c` (both 0-based): ten words and where it is. */
export const paragraphText = (c: number, p: number) => `${paragraph(c * 1000 + p + 1)} (${c + 1}.${p + 1})`

const sealed = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

async function generate(title: string, chapters: number, others: number): Promise<Uint8Array> {
  const sql = await loadSqlEngine()
  const db = new sql.Database()
  try {
    const engine = await StoryDatabase.create(sqlEngineDriver(db), { title, now: 1_000 })
    for (let c = 0; c < chapters; c++) {
      const id = await engine.addChapter({ kind: 'chapter', title: `Chapter ${c + 1}`, now: 2_000 })
      await engine.saveChapterPlan(id, JSON.stringify({ synopsis: `What happens in chapter ${c + 1}.`, notes: 'Notes.' }), 2_000)
      const count = c < 2 ? LONG : others
      const ids = Array.from({ length: count }, (_, i) => `${id}-${i}`)
      const doc = await engine.getChapterDoc(id)
      const result = await engine.applyEdit(id, {
        order: ids,
        changed: await Promise.all(ids.map(async (b, p) => ({ blockId: b, content: await sealed(b, paragraphText(c, p)), wordCount: 11 }))),
        baseManifestId: doc.manifestId,
        baseCounter: doc.counter,
        now: 3_000,
      })
      if (!result.ok) throw new Error('generating the story conflicted')
    }
    return db.export()
  } finally {
    db.close()
  }
}

/** Where the story of `chapters` chapters is kept between runs. */
export const storyFile = (chapters: 50 | 212) => join(tmpdir(), 'qv-open-bench-v2', `${chapters}.vorl`)

/** The story of `chapters` chapters (50 or 212), made once and kept. */
export async function openStory(chapters: 50 | 212): Promise<OpenStory> {
  const others = chapters === 50 ? 180 : 170
  const title = chapters === 50 ? 'Open bench, 100k' : 'Open bench, 400k'
  const file = storyFile(chapters)
  const dir = dirname(file)
  if (!existsSync(file)) {
    mkdirSync(dir, { recursive: true })
    writeFileSync(`${file}.part`, await generate(title, chapters, others))
    renameSync(`${file}.part`, file)
  }
  const all = Array.from({ length: chapters }, (_, c) => ({
    title: `Chapter ${c + 1}`,
    paragraphs: Array.from({ length: c < 2 ? LONG : others }, (_, p) => paragraphText(c, p)),
  }))
  return {
    id: chapters === 50 ? '0b5e0000-0000-4000-8000-000000000050' : '0b5e0000-0000-4000-8000-000000000212',
    title,
    chapters,
    words: all.reduce((n, c) => n + c.paragraphs.length * 11, 0),
    first: all[0].paragraphs,
    second: all[1].paragraphs,
    all,
    bytes: new Uint8Array(readFileSync(file)),
  }
}
