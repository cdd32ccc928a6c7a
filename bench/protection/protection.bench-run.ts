// Protecting a story of about 100,000 words with history (50 chapters of 200 ten-word
// paragraphs, a quarter of them revised after the session window, plan notes and book
// details): the one-transaction rewrite of every stored value under a new key and the
// rebuild of the file, unlocking against the bare PBKDF2 derivation it rests on, and
// removing protection again. The story file runs on the in-web-view engine (sql.js).
import { expect, it } from 'vitest'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase, wrapContent, type SqlEngineDatabase } from '../../web/story-db/index'
import { createEncryption, keyResealer, PBKDF2_ITERATIONS, sealContent, unwrapWithPassword } from '../../web/storage/index'
import { median, ms, sample } from '../storage/figures'

const CHAPTERS = 50
const PARAGRAPHS = 200
const WINDOW = 91 * 60_000
const WORDS = ['rain', 'door', 'letter', 'night', 'river', 'she', 'said', 'the', 'old', 'house', 'light', 'never', 'again', 'quiet', 'road', 'and']
const RUNS = 3

function paragraph(seed: number): string {
  const out: string[] = []
  let x = seed * 2654435761
  for (let i = 0; i < 10; i++) {
    x = (x * 1103515245 + 12345) >>> 0
    out.push(WORDS[x % WORDS.length])
  }
  return out.join(' ')
}

const sealed = (id: string, text: string) => sealContent(wrapContent({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] }), null)

/** The story file's bytes, written through the engine as the editor writes it. */
async function storyBytes(): Promise<{ bytes: Uint8Array; words: number; revisions: number }> {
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

async function opened(bytes: Uint8Array): Promise<{ db: SqlEngineDatabase; engine: StoryDatabase }> {
  const sql = await loadSqlEngine()
  const db = new sql.Database(bytes)
  return { db, engine: await StoryDatabase.open(sqlEngineDriver(db)) }
}

it('protect, unlock and remove on a 100,000-word story with history', async () => {
  const story = await storyBytes()
  const protectTimes: number[] = []
  const removeTimes: number[] = []
  let protectedBytes: Uint8Array | null = null
  let meta: Awaited<ReturnType<typeof createEncryption>>['encryption'] | null = null
  for (let i = 0; i < RUNS; i++) {
    const { db, engine } = await opened(story.bytes)
    const [took] = await sample(1, async () => {
      const made = await createEncryption('a story password', null)
      const counts = await engine.resealAll(keyResealer(null, made.key), 10_000)
      expect(counts.revisions).toBe(story.revisions)
      await engine.db.vacuum()
      meta = made.encryption
      const [removal] = await sample(1, async () => {
        // Removal is timed on a copy, so each protect run starts from the readable file.
        protectedBytes = db.export()
        const copy = await opened(protectedBytes)
        await copy.engine.resealAll(keyResealer(made.key, null), 20_000)
        await copy.engine.db.vacuum()
        copy.db.close()
      })
      removeTimes.push(removal)
    })
    protectTimes.push(took - removeTimes[removeTimes.length - 1])
    db.close()
  }

  const salt = Uint8Array.from(atob(meta!.kdf.salt), (c) => c.charCodeAt(0))
  const bare = async () => {
    const base = await crypto.subtle.importKey('raw', new TextEncoder().encode('a story password'), 'PBKDF2', false, ['deriveBits'])
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERATIONS }, base, 256)
  }
  const unlock = () => unwrapWithPassword(meta!, 'a story password')
  await bare()
  await unlock()
  const bareTimes: number[] = []
  const unlockTimes: number[] = []
  for (let i = 0; i < 11; i++) {
    bareTimes.push(...(await sample(1, bare)))
    unlockTimes.push(...(await sample(1, unlock)))
  }
  console.log(
    [
      `protection of ${story.words} words, ${story.revisions} revisions, ${(story.bytes.length / 1e6).toFixed(1)} MB file (${(protectedBytes!.length / 1e6).toFixed(1)} MB protected), ${RUNS} runs`,
      `  protect (new key, rewrite of every value, rebuild) median ${ms(median(protectTimes))} (goal <= 3000 ms)`,
      `  remove  (rewrite to readable, rebuild)             median ${ms(median(removeTimes))}`,
      `  unlock median ${ms(median(unlockTimes))}, bare PBKDF2 median ${ms(median(bareTimes))} (goal <= 1000 ms)`,
      `  unlock / bare PBKDF2 ratio ${(median(unlockTimes) / median(bareTimes)).toFixed(3)} (goal <= 1.2)`,
    ].join('\n'),
  )
})
