// Story files made outside the app, through the real story service and engine (sql.js):
// written into a desktop app's data folder as device stories (vorls/<id>.vorl), they are
// what the app lists and opens. For start-up and save benchmarks on big chapters, and for
// story files that fail their checks.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { loadSqlEngine, wrapContent } from '../../web/story-db/index'
import { base64ToBytes, createBrowserFileStore, createStoryService, sealContent, type KeyValueStorage } from '../../web/storage/index'

export interface SeededStory {
  id: string
  chapterId: string
  blockIds: string[]
}

/** `paragraphs` texts become the first chapter of a new story titled `title`. */
export async function seedDeviceStory(appData: string, title: string, paragraphs: string[]): Promise<SeededStory> {
  const { bytes, ...story } = await storyFile(title, paragraphs)
  mkdirSync(join(appData, 'vorls'), { recursive: true })
  writeFileSync(join(appData, 'vorls', `${story.id}.vorl`), bytes)
  return story
}

/** A story file's bytes and ids, made as seedDeviceStory makes them. */
export async function storyFile(title: string, paragraphs: string[]): Promise<SeededStory & { bytes: Uint8Array }> {
  const map = new Map<string, string>()
  const storage: KeyValueStorage = {
    get: (k) => map.get(k) ?? null,
    set: (k, v) => void map.set(k, v),
    remove: (k) => void map.delete(k),
    keys: () => [...map.keys()],
  }
  const service = createStoryService(createBrowserFileStore(storage))
  const story = await service.createStory({ title })
  const chapterId = story.segment_order[0]
  const doc = await service.fetchChapterDoc(story.id, chapterId)
  const blockIds = paragraphs.map(() => crypto.randomUUID())
  const changed = []
  for (let i = 0; i < paragraphs.length; i++) {
    const node = { type: 'paragraph', attrs: { block_id: blockIds[i] }, content: [{ type: 'text', text: paragraphs[i] }] }
    changed.push({ blockId: blockIds[i], content: await sealContent(wrapContent(node), null), wordCount: paragraphs[i].split(/\s+/).filter(Boolean).length })
  }
  if (paragraphs.length > 0) {
    const result = await service.saveChapterEdit(story.id, chapterId, { order: blockIds, changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
    if (!result.ok) throw new Error('seeding the chapter conflicted')
  }
  const image = map.get(`qv-vorls:${story.id}`)
  if (!image) throw new Error('the story service kept no image of the story')
  return { id: story.id, chapterId, blockIds, bytes: base64ToBytes(image) }
}

/** `bytes` (an SQLite file) after `sql` ran on it, through sql.js. */
export async function alteredFile(bytes: Uint8Array | null, sql: string): Promise<Uint8Array> {
  const engine = await loadSqlEngine()
  const db = bytes ? new engine.Database(bytes) : new engine.Database()
  try {
    db.exec(sql)
    return db.export()
  } finally {
    db.close()
  }
}

/** `count` paragraphs of about `words` words each, every one different. */
export function prose(count: number, words = 25): string[] {
  const pool = 'the rain had stopped and she walked along the quay past shuttered shops counting lamps that still burned in the upper windows while gulls argued over something dead in the harbour water'.split(' ')
  return Array.from({ length: count }, (_, p) => {
    const out: string[] = []
    for (let w = 0; w < words; w++) out.push(pool[(p * 7 + w * 3) % pool.length])
    out[0] = out[0][0].toUpperCase() + out[0].slice(1)
    return `${out.join(' ')} (${p + 1}).`
  })
}
