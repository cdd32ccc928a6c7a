// Random and mutated input for the readers: the bundle reader, the pack validators and
// the story-file image reader answer or fail with their own messages only, never with
// a crash of the code (TypeError and the like), and a composition either gives a
// whole story file or nothing. Generators include hostile values: objects that cannot
// become text, values nested 200,000 deep, byte strings in cells, computed columns
// and views standing in for tables.
import fc from 'fast-check'
import { beforeAll, describe, expect, it } from 'vitest'
import {
  activeCounter, composeVorl, createPackEngine, exportStoryBundle, isChapterPack, isStoryPack, mergeConflictPack,
  openMemoryPackDb, packWordCount, readStoryBundle, readStoryFileImage, type ChapterPack, type StoryBundle,
} from './index'
import { richStory } from './testing/rich-story'
import { loadSqlEngine, withinDepth } from './index'

const BUNDLE_MESSAGES = [
  /^Invalid story bundle: not an object$/,
  /^Unsupported story bundle format: /,
  /^Story bundle version [^]* is not supported — this app reads version 3 only$/,
  /^Invalid story bundle: chapters is not an array$/,
  /^Invalid story bundle: malformed encryption metadata$/,
  /^Invalid story bundle: malformed story_pack$/,
  /^Invalid story bundle: a chapter has a malformed pack$/,
  /^Invalid story bundle: story is missing$/,
]
const FILE_MESSAGES = [
  /^Not a \.vorl file \(no meta table\)$/,
  /^Not a \.vorl file$/,
  /^This \.vorl file is version [^]*, newer than this app supports \(1\)$/,
  /^Not a \.vorl file \(unexpected [^]*\)$/,
]
// The engine's own texts for rows it cannot find, and the SQL engine's texts, passed on unchanged.
const ENGINE_MESSAGES = [/^Story not found$/, /^Value nested too deeply to store$/, /^Chapter not found: /, /^No active manifest for chapter /, /^Invalid chapter pack: a pass is not a record$/]
const SQL_MESSAGES = [
  /^database disk image is malformed$/, /^file is not a database$/, /^no such (table|column): /, /^malformed database schema /,
  / constraint failed: /, /^Wrong API use : tried to bind a value of an unknown type/,
]

/** The failure is a plain Error (no TypeError or RangeError of a crash) whose message is one of these. */
function expectFailure(err: unknown, messages: RegExp[]) {
  expect(err).toBeInstanceOf(Error)
  expect((err as Error).constructor).toBe(Error)
  const message = (err as Error).message
  if (!messages.some((m) => m.test(message))) expect.fail(`unexpected message: ${message.slice(0, 200)}`)
}

let bundle: StoryBundle
let fileBytes: Uint8Array
const hostileFiles: Uint8Array[] = []

/** Story files that are valid SQLite but hostile to a careless reader. */
const hostileSql = () => [
  `UPDATE chapters SET plan = '{"synopsis":${deepText()}}'`,
  "UPDATE story SET title = X'00ff41'",
  "UPDATE chapters SET title = X'41'",
  "UPDATE revisions SET content = X'7b7d' WHERE rowid = 1",
  "UPDATE cuts SET note = X'00'",
  "UPDATE passes SET agent = X'00'",
  "ALTER TABLE story ADD COLUMN g TEXT GENERATED ALWAYS AS (upper(title)) VIRTUAL",
  "ALTER TABLE meta ADD COLUMN g INTEGER GENERATED ALWAYS AS (length(value)) VIRTUAL",
  `DROP TABLE meta; CREATE VIEW meta AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r)
     SELECT 'format' AS key, 'quorvel-sqlite' AS value FROM r`,
  `ALTER TABLE story RENAME TO story_old; CREATE VIEW story AS SELECT * FROM story_old`,
]

beforeAll(async () => {
  const s = await richStory(false)
  bundle = JSON.parse(JSON.stringify(await exportStoryBundle(s.engine, 1)))
  fileBytes = s.raw.export()
  const engine = await loadSqlEngine()
  for (const sql of hostileSql()) {
    const db = new engine.Database(fileBytes)
    db.exec(sql)
    hostileFiles.push(db.export())
    db.close()
  }
})

type Path = (string | number)[]
function pathsOf(value: unknown, at: Path = [], out: Path[] = []): Path[] {
  if (at.length > 0) out.push(at)
  if (typeof value === 'object' && value !== null && at.length < 12) {
    for (const key of Object.keys(value)) pathsOf((value as any)[key], [...at, Array.isArray(value) ? Number(key) : key], out)
  }
  return out
}

const HUGE = 'x'.repeat(100_000)
const DEEP = 200_000
const deepText = () => '['.repeat(DEEP) + ']'.repeat(DEEP)
/** Values JSON can carry that break careless code: no text form, and nesting past any stack. */
const deepList = () => Object.defineProperty(JSON.parse(deepText()), fc.toStringMethod, { value: () => `<${DEEP}-deep list>` })
const hostile = fc.oneof(
  fc.constant(null).map(() => JSON.parse('{"toString":0,"valueOf":0}') as unknown),
  fc.constant(null).map(() => [JSON.parse('{"toString":0,"valueOf":0}')] as unknown),
  fc.constant(null).map(() => deepList() as unknown),
  fc.constant(null).map(() => ({ synopsis: deepList() }) as unknown),
)
type Change = { kind: 'delete' | 'set' | 'duplicate'; pick: number; value?: unknown }
const change: fc.Arbitrary<Change> = fc.oneof(
  fc.record({ kind: fc.constant('delete' as const), pick: fc.nat() }),
  fc.record({ kind: fc.constant('duplicate' as const), pick: fc.nat() }),
  fc.record({
    kind: fc.constant('set' as const), pick: fc.nat(),
    value: fc.oneof(fc.jsonValue({ maxDepth: 3 }), fc.constantFrom(HUGE, -1, 1.5, '', null, [], {}, true, '1'), hostile),
  }),
)

/** A copy of the value with the changes applied at paths picked from its own members. */
function mutated<T>(value: T, changes: Change[]): unknown {
  const copy = structuredClone(value) as any
  for (const c of changes) {
    const paths = pathsOf(copy)
    if (paths.length === 0) break
    const path = paths[c.pick % paths.length]
    let parent = copy
    for (const key of path.slice(0, -1)) parent = parent[key]
    const last = path[path.length - 1]
    if (c.kind === 'delete') {
      if (Array.isArray(parent)) parent.splice(last as number, 1)
      else delete parent[last]
    } else if (c.kind === 'duplicate') {
      // a second copy of the member: duplicate chapters, manifests, revisions, cuts, ids
      if (!withinDepth(parent[last])) continue // the clone itself would overflow
      if (Array.isArray(parent)) parent.push(structuredClone(parent[last as number]))
      else if (typeof parent[last] === 'object' && parent[last] !== null && Array.isArray(parent[last])) parent[last].push(...structuredClone(parent[last]))
    } else {
      parent[last] = c.value
    }
  }
  return copy
}

const mutatedBundle = () => fc.array(change, { minLength: 1, maxLength: 4 }).map((changes) => mutated(bundle, changes))
const brokenJson = () => fc.nat().map((n) => {
  const text = JSON.stringify(bundle)
  const cut = text.slice(0, n % text.length)
  try {
    return JSON.parse(cut) as unknown
  } catch {
    return cut // the text itself: an importer that could not parse it would never get this far
  }
})

describe('fuzzing the bundle reader', () => {
  it('answers or refuses with its messages, and an accepted bundle composes whole or not at all', async () => {
    await fc.assert(
      fc.asyncProperty(fc.oneof(fc.jsonValue({ maxDepth: 4 }), hostile, mutatedBundle(), mutatedBundle(), brokenJson()), async (value) => {
        let read
        try {
          read = readStoryBundle(value)
        } catch (err) {
          expectFailure(err, BUNDLE_MESSAGES)
          return
        }
        expect(Array.isArray(read.chapters)).toBe(true)
        // cleaned members stringify; packs are carried as they are (passes unchecked)
        expect(typeof JSON.stringify([read.story, read.chapters.map(({ pack: _pack, ...plan }) => plan)])).toBe('string')
        let bytes: Uint8Array | undefined
        try {
          bytes = await composeVorl(value as StoryBundle, 1)
        } catch (err) {
          expectFailure(err, [...ENGINE_MESSAGES, ...SQL_MESSAGES])
          return
        }
        const back = await readStoryFileImage(bytes, 1)
        expect(back.chapters.length).toBe(read.chapters.length)
      }),
      { numRuns: 200 },
    )
  }, 120_000)
})

describe('fuzzing the pack validators', () => {
  const chapterPacks = () => fc.oneof(
    fc.jsonValue({ maxDepth: 4 }),
    fc.array(change, { minLength: 1, maxLength: 4 }).chain((changes) => fc.nat(bundle.chapters.length - 1).map((i) => mutated(bundle.chapters[i].pack, changes))),
  )

  it('never fail, and packs they accept can be read, merged and loaded', async () => {
    await fc.assert(
      fc.asyncProperty(chapterPacks(), async (value) => {
        const ok = isChapterPack(value)
        expect(typeof ok).toBe('boolean')
        if (!ok) return
        const pack = value as ChapterPack
        expect(activeCounter(pack).manifestId).toEqual(expect.any(String))
        expect(Number.isInteger(packWordCount(pack))).toBe(true)
        const reference = bundle.chapters[0].pack
        expect(isChapterPack(mergeConflictPack(pack, reference, 1))).toBe(true)
        expect(isChapterPack(mergeConflictPack(reference, pack, 1))).toBe(true)
        const engine = createPackEngine({ openDb: openMemoryPackDb, now: () => 5 })
        try {
          await engine.loadChapter('s', pack)
          expect(isChapterPack(await engine.repackChapter('s'))).toBe(true)
        } catch (err) {
          expectFailure(err, [...ENGINE_MESSAGES, ...SQL_MESSAGES])
        } finally {
          await engine.close()
        }
      }),
      { numRuns: 300 },
    )
  }, 120_000)

  it('never fail on story packs', () => {
    const storyPacks = fc.oneof(fc.jsonValue({ maxDepth: 4 }), fc.array(change, { minLength: 1, maxLength: 4 }).map((c) => mutated(bundle.story_pack, c)))
    fc.assert(fc.property(storyPacks, (value) => {
      expect(typeof isStoryPack(value)).toBe('boolean')
    }), { numRuns: 300 })
  })
})

describe('fuzzing the story-file image reader', () => {
  const images = () => fc.oneof(
    fc.nat().map((n) => fileBytes.slice(0, n % (fileBytes.length + 1))),
    fc.array(fc.record({ at: fc.nat(), byte: fc.nat(255) }), { minLength: 1, maxLength: 16 }).map((flips) => {
      const b = fileBytes.slice()
      for (const f of flips) b[f.at % b.length] = f.byte
      return b
    }),
    fc.uint8Array({ maxLength: 4096 }),
    // a real header over garbage pages
    fc.uint8Array({ minLength: 4096, maxLength: 16_384 }).map((g) => { const b = g.slice(); b.set(fileBytes.slice(0, 100)); return b }),
    fc.constantFrom(...hostileFiles),
  )

  it('answers a bundle or refuses with the file, engine or SQL messages, and leaves the bytes alone', async () => {
    await fc.assert(
      fc.asyncProperty(images(), async (bytes) => {
        const before = bytes.slice()
        let read: StoryBundle
        try {
          read = await readStoryFileImage(bytes, 1)
        } catch (err) {
          expectFailure(err, [...FILE_MESSAGES, ...ENGINE_MESSAGES, ...SQL_MESSAGES])
          return
        } finally {
          expect(Buffer.compare(bytes, before)).toBe(0)
        }
        // a clean value: text and numbers, no byte strings, nothing nested past the stack
        const text = JSON.stringify(read, (_k, v) => {
          expect(v).not.toBeInstanceOf(Uint8Array)
          return v
        })
        expect(typeof text).toBe('string')
        try {
          readStoryBundle(read)
        } catch (err) {
          expectFailure(err, BUNDLE_MESSAGES)
        }
      }),
      { numRuns: 300 },
    )
  }, 120_000)
})
