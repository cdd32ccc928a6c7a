import { describe, expect, it } from 'vitest'
import { isSealedEnvelope, wrapContent } from '../../story-db/index'
import { newStory, ChapterWriter, rows } from '../../story-db/testing/testkit'
import { createEncryption } from '../crypto/encryption'
import { base64ToBytes } from '../crypto/base64'
import { createBrowserFileStore } from '../stores/browser-store'
import { createStoryService } from '../story-service'
import { openSealedText, openStoredContent, sealContent, sealText } from '../crypto/sealing'
import { keyResealer } from './stored-values'

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })
const WORDS = ['Marrowbone', 'lanternfish', 'Quillhaven', 'sextant', 'Oberlin', 'Gallowmere', 'driftwood', 'Pellucid']

/**
 * A story file with history, a conflict manifest, a cut with its note, a binned chapter,
 * plan notes and book details, written the way the screens write them (cipher "none").
 */
async function writtenStory() {
  const f = await newStory(true)
  const { engine } = f
  const seal = (id: string, text: string) => sealContent(wrapContent(para(id, text)), null)
  const one = await engine.addChapter({ kind: 'chapter', title: 'One', now: 2000 })
  const gone = await engine.addChapter({ kind: 'chapter', title: 'Gone', now: 2000 })
  const w = new ChapterWriter(engine, one)
  await w.load()
  await engine.updateStory({ phase: 'editing', book_meta: { dedication: WORDS[6] } }, 2000)
  const save = async (texts: Record<string, string>, now: number) => {
    const changed = await Promise.all(Object.entries(texts).map(async ([id, text]) => ({ blockId: id, content: await seal(id, text), wordCount: 1 })))
    const r = await engine.applyEdit(one, { order: ['a', 'b'], changed, baseManifestId: w.manifestId, baseCounter: w.counter, now })
    if (!r.ok) throw new Error('save failed')
    w.counter = r.counter
  }
  await save({ a: WORDS[0], b: WORDS[1] }, 3000)
  await save({ a: WORDS[2] }, 3000 + 10_000_000) // a second revision: history
  await engine.forkManifest(one, 'conflict copy', 3000 + 10_000_001)
  await engine.cutBlocks(one, ['b'], { note: WORDS[3], now: 3000 + 10_000_002 })
  const g = await engine.getChapterDoc(gone)
  await engine.applyEdit(gone, { order: ['g'], changed: [{ blockId: 'g', content: await seal('g', WORDS[4]), wordCount: 1 }], baseManifestId: g.manifestId, baseCounter: g.counter, now: 20_000_000 })
  await engine.softDeleteChapter(gone, 20_000_001)
  await engine.saveChapterPlan(one, JSON.stringify({ synopsis: WORDS[5], notes: WORDS[7], meta: { pov: 'Ann' } }), 20_000_002)
  return f
}

function fileText(f: Awaited<ReturnType<typeof newStory>>): string {
  f.raw.exec('VACUUM')
  return new TextDecoder('latin1').decode(f.raw.export())
}

describe('sealing every stored value of a story file', () => {
  it('leaves no plaintext after protection is turned on, and opens everything when it is removed', async () => {
    const f = await writtenStory()
    const before = fileText(f)
    expect(before).toContain(WORDS[5])
    expect(before).toContain('"cipher":"none"')
    const { key } = await createEncryption('correct horse', null)

    await f.engine.resealAll(keyResealer(null, key), 30_000_000)
    const sealed = fileText(f)
    for (const word of WORDS) expect(sealed).not.toContain(word)
    expect(sealed).not.toContain('"cipher":"none"')
    expect(sealed).toContain('"pov":"Ann"')

    // A retry with the same keys finds nothing to do.
    expect(await f.engine.resealAll(keyResealer(null, key), 30_000_001)).toEqual({ revisions: 0, plans: 0, cuts: 0, bookMeta: 0 })

    await f.engine.resealAll(keyResealer(key, null), 40_000_000)
    const texts: string[] = []
    for (const r of rows(f.raw, 'SELECT content FROM revisions ORDER BY block_id, rev_no')) {
      const content = await openStoredContent(JSON.parse(String(r.content)), null)
      texts.push(((content.doc as { content: { text: string }[] }).content[0]).text)
    }
    expect(texts.sort()).toEqual([WORDS[0], WORDS[1], WORDS[2], WORDS[4]].sort())
    const plan = JSON.parse(String(rows(f.raw, 'SELECT plan FROM chapters WHERE plan IS NOT NULL')[0].plan))
    expect(plan).toEqual({ synopsis: WORDS[5], notes: WORDS[7], meta: { pov: 'Ann' } })
    expect(JSON.parse(String(rows(f.raw, 'SELECT note FROM cuts')[0].note))).toBe(WORDS[3])
    expect(JSON.parse(String(rows(f.raw, 'SELECT book_meta FROM story')[0].book_meta))).toEqual({ dedication: WORDS[6] })
  })

  it('opens texts sealed while the story was protected, and keeps readable values as they are', async () => {
    const { key } = await createEncryption('correct horse', null)
    const r = keyResealer(key, null)
    expect(await r.text(await sealText('note', key))).toBe('note')
    expect(await r.text('plain')).toBe('plain')
    const meta = await sealText(JSON.stringify({ author: 'Ann' }), key)
    expect(await r.bookMeta(meta)).toEqual({ author: 'Ann' })
    const none = await sealContent(wrapContent(para('x', 'y')), null)
    expect(await r.content(none)).toBe(none)
    // Sealing: an envelope already under a key is left alone (a retry), text gets sealed.
    const s = keyResealer(null, key)
    const under = await sealText('kept', key)
    expect(await s.text(under)).toBe(under)
    const fresh = await s.text('new')
    expect(isSealedEnvelope(fresh) && (await openSealedText(fresh, key))).toBe('new')
    // Without the old key an encrypted value cannot be opened: the rewrite fails, it never guesses.
    await expect(keyResealer(null, null).text(under)).rejects.toThrow(/story-locked/)
  })

  it('the story service rebuilds the file after the rewrite, so no old value is left in its free pages', async () => {
    const map = new Map<string, string>()
    const service = createStoryService(createBrowserFileStore({ get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }))
    const story = await service.createStory({ title: 'T' })
    await service.saveSegmentMeta(story.id, story.segment_order[0], { synopsis: WORDS[5].repeat(40) })
    const image = () => new TextDecoder('latin1').decode(base64ToBytes(map.get(`qv-vorls:${story.id}`)!))
    expect(image()).toContain(WORDS[5])
    const { key } = await createEncryption('correct horse', null)
    await service.resealStory(story.id, keyResealer(null, key))
    expect(image()).not.toContain(WORDS[5])
  })
})
