// Protecting the story of about 100,000 words with history (story.ts): the one-transaction
// rewrite of every stored value under a new key and the rebuild of the file, unlocking
// against the bare PBKDF2 derivation it rests on, and removing protection again. The
// story file runs on the in-web-view engine (sql.js), in Node.
import { expect, it } from 'vitest'
import { loadSqlEngine, sqlEngineDriver, StoryDatabase, type SqlEngineDatabase } from '../../web/story-db/index'
import { createEncryption, keyResealer, PBKDF2_ITERATIONS, unwrapWithPassword } from '../../web/storage/index'
import { median, ms, sample } from '../storage/figures'
import { storyBytes } from './story'

const RUNS = 3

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
