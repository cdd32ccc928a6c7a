// Records the statement stream of one applyEdit (and everything before it, from an
// empty file) into testing/fixtures/apply-edit-replay.json, with the rows it leaves. The host's
// story-file bridge replays the same stream with foreign keys on and must get the same
// rows. Regenerate with QV_WRITE_FIXTURES=1.
import { readFileSync, writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { AUTHOR_AGENT, PASS_PROOFREAD, sqlEngineDriver, StoryDatabase } from './index'
import { ChapterWriter, idSource, paras, rawDatabase, RecordingDriver, rows } from './testing/testkit'

const FIXTURE = fileURLToPath(new URL('./testing/fixtures/apply-edit-replay.json', import.meta.url))
const TABLES = ['meta', 'story', 'chapters', 'manifests', 'manifest_blocks', 'blocks', 'revisions', 'passes', 'cuts', 'cut_blocks', 'comments']

async function record() {
  const raw = await rawDatabase(true)
  const driver = new RecordingDriver(sqlEngineDriver(raw), raw)
  const engine = await StoryDatabase.create(driver, { title: 'Replay', now: 1000 }, { newId: idSource('r') })
  const chapterId = await engine.addChapter({ kind: 'chapter', title: 'One', now: 1100 })
  await engine.updateStory({ phase: 'editing' }, 1200)
  const writer = new ChapterWriter(engine, chapterId)
  await writer.load()
  await writer.save(paras('p1:It was late.', 'p2:The door opened.', 'p3:Nobody came in.', 'p4:Rain, then.', 'p5:The end.'), 2000)
  await engine.recordPass(chapterId, 'p3', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: 2100 })
  await engine.recordPass(chapterId, 'p4', { passType: PASS_PROOFREAD, agent: AUTHOR_AGENT, now: 2200 })
  writer.counter += 2
  const setup = driver.take()
  // the edit: p2 in place, p3 (proofread) removed as a cut, p6 new, p4 (proofread, so settled) a new revision
  await writer.save(
    paras('p1:It was late.', 'p2:The door opened slowly.', 'p6:A new line.', 'p4:Rain, then wind.', 'p5:The end.'),
    62_000,
    { resend: [] },
  )
  const applyEdit = driver.take()
  const after: Record<string, unknown[]> = {}
  for (const t of TABLES) after[t] = rows(raw, `SELECT * FROM ${t} ORDER BY 1, 2`)
  return { setup, applyEdit, rows: after }
}

describe('applyEdit statement stream', () => {
  it('matches the recorded fixture', async () => {
    const stream = await record()
    expect(stream.applyEdit[0].sql).toBe('BEGIN')
    expect(stream.applyEdit[stream.applyEdit.length - 1].sql).toBe('COMMIT')
    const fixture = {
      about: 'Statement stream of a story file from empty through one applyEdit; kind run = execute, all = query. ' +
        'Replaying setup then applyEdit on an empty file with foreign keys on must leave exactly rows (ordered by the first two columns).',
      ...stream,
    }
    const text = JSON.stringify(fixture, null, 1) + '\n'
    if (process.env.QV_WRITE_FIXTURES === '1') writeFileSync(FIXTURE, text)
    expect(JSON.parse(readFileSync(FIXTURE, 'utf8'))).toEqual(JSON.parse(text))
  })
})
