// Protection of a device story cut off at every statement it sends: after each cut the
// story file, opened again as a restarted page opens it, is either readable with no key
// record or sealed with one, and its bytes give away no marker word once sealed.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { composeVorl, loadSqlEngine, wrapContent, type SqlDriver } from '../../story-db/index'
import {
  addRecovery,
  base64ToBytes,
  bytesToBase64,
  createBrowserFileStore,
  createEncryption,
  createStoryService,
  keyResealer,
  LOCAL_UID,
  rewrapPassword,
  rewriteStoryContent,
  sealContent,
  unwrapWithPassword,
  type KeyValueStorage,
  type RewriteRequests,
} from '../../storage/index'
import type { FileStore } from '../../storage/stores/file-store'
import { leakedMarkers } from '../../storage/testing/leak-scan'
import { applyProtection, type ApplyInput, type ProtectionDeps } from './protection-steps'

// One marker per kind of stored text: current text, an earlier revision, a cut passage,
// its note, a binned chapter, plan notes and book details.
const MARKERS = ['Quillonar', 'Vesperaxe', 'Cutwrenna', 'Notavelle', 'Binnabrook', 'Planorric', 'Authorquay'] as const
const [LIVE, EARLIER, CUT, CUT_NOTE, BINNED, PLAN, BOOK] = MARKERS
const PASSWORD = 'lantern-keeper'

function mapStorage(map = new Map<string, string>()): KeyValueStorage & { map: Map<string, string> } {
  return { map, get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v), remove: (k) => void map.delete(k), keys: () => [...map.keys()] }
}

const para = (id: string, text: string) => ({ type: 'paragraph', attrs: { block_id: id }, content: [{ type: 'text', text }] })

async function edit(service: ReturnType<typeof createStoryService>, storyId: string, chapterId: string, blocks: [string, string][]) {
  const doc = await service.fetchChapterDoc(storyId, chapterId)
  const changed = await Promise.all(blocks.map(async ([id, text]) => ({ blockId: id, content: await sealContent(wrapContent(para(id, text)), null), wordCount: 3 })))
  const result = await service.saveChapterEdit(storyId, chapterId, { order: blocks.map(([id]) => id), changed, baseManifestId: doc.manifestId, baseCounter: doc.counter })
  if (!result.ok) throw new Error('seeding conflicted')
}

/** A small device story with history, a cut with a note, a binned chapter, plan notes and book details. */
async function seededStory() {
  const storage = mapStorage()
  // A day between any two steps: every edit is a session of its own.
  let clock = 0
  const service = createStoryService(createBrowserFileStore(storage), () => (clock += 86_400_000))
  const story = await service.createStory({ title: 'Harbour' })
  const chapter = story.segment_order[0]
  // Past drafting an edit keeps earlier revisions and cuts a removed passage with history.
  await service.saveStoryMeta(story.id, { status: 'editing' })
  await edit(service, story.id, chapter, [['a', `${EARLIER} at dawn`], ['b', `${CUT} was here`]])
  await edit(service, story.id, chapter, [['a', `${LIVE} at dusk`], ['b', `${CUT} was there`]])
  await edit(service, story.id, chapter, [['a', `${LIVE} at dusk`]])
  const binned = await service.addSegment(story.id, { kind: 'chapter', title: 'Gone' })
  await edit(service, story.id, binned.id, [['c', `${BINNED} chapter`]])
  await service.deleteSegment(story.id, binned.id)
  await service.saveSegmentMeta(story.id, chapter, { synopsis: `${PLAN} synopsis`, notes: `${PLAN} notes` })
  await service.saveStoryMeta(story.id, { book_meta: { author: BOOK } })
  // Cut notes are written by the editor's cut bin; here straight into the file.
  const key = `qv-vorls:${story.id}`
  const engine = await loadSqlEngine()
  const db = new engine.Database(base64ToBytes(storage.map.get(key)!))
  db.run('UPDATE cuts SET note = ?', [JSON.stringify(`${CUT_NOTE} note`)])
  expect(db.getRowsModified()).toBe(1)
  storage.map.set(key, bytesToBase64(db.export()))
  db.close()
  return { storage, storyId: story.id, imageKey: key }
}

/** The store with every statement, transaction and vacuum counted; the `at`-th one fails as a crash would. */
function crashingStore(inner: FileStore, at: number): FileStore & { arm: () => void } {
  let n = 0
  let armed = false
  const step = () => {
    if (armed && ++n === at) throw new Error('killed')
  }
  return {
    ...inner,
    arm: () => void (armed = true),
    async open(id, options) {
      const opened = await inner.open(id, options)
      const d = opened.driver
      const driver: SqlDriver = {
        run: async (sql, params) => (step(), d.run(sql, params)),
        all: async (sql, params) => (step(), d.all(sql, params)),
        transaction: async (body) => (step(), d.transaction(body)),
        vacuum: async () => (step(), d.vacuum()),
      }
      return { ...opened, driver }
    },
  }
}

function depsOver(service: ReturnType<typeof createStoryService>, cachedKey: CryptoKey | null): ProtectionDeps {
  const refuse = async (): Promise<never> => {
    throw new Error('not a device request')
  }
  const requests: RewriteRequests = {
    resealDeviceStory: (_u, id, resealer, onProgress, record) => service.resealStory(id, resealer, onProgress, record),
    fetchStory: refuse, fetchChapterPack: refuse, saveChapterPack: refuse, fetchStoryPack: refuse, saveStoryPack: refuse,
    saveSegmentMeta: refuse, saveStoryMeta: refuse, resealComments: refuse, saveEncryption: refuse,
  }
  return {
    createEncryption: (pw, acct) => createEncryption(pw, acct),
    rewrapPassword,
    addRecovery,
    saveEncryption: (_u, id, encryption) => service.saveStoryMeta(id, { encryption }),
    rewrite: (o) => rewriteStoryContent(requests, o),
    getStoryKey: () => cachedKey,
    forgetStoryKey: () => undefined,
    getAccountPassword: () => null,
    setAccountPassword: () => undefined,
    pendingProtection: () => null,
    rememberPendingProtection: () => undefined,
    clearPendingProtection: () => undefined,
  }
}

/** What a restarted page finds: the key record, and the markers readable without a key or with the password. */
async function afterRestart(map: Map<string, string>, storyId: string, imageKey: string) {
  const service = createStoryService(createBrowserFileStore(mapStorage(map)))
  const story = await service.fetchStory(storyId)
  const bytes = base64ToBytes(map.get(imageKey)!)
  const leaked = leakedMarkers(bytes, MARKERS)
  let opened: string[] = leaked
  if (story.encryption) {
    // Everything is still there under the password: opened again on a copy.
    const key = await unwrapWithPassword(story.encryption as never, PASSWORD)
    const copy = new Map(map)
    const other = createStoryService(createBrowserFileStore(mapStorage(copy)))
    await other.resealStory(storyId, keyResealer(key, null))
    opened = leakedMarkers(base64ToBytes(copy.get(imageKey)!), MARKERS)
  }
  return { encryption: story.encryption ?? null, leaked, opened }
}

const input = (action: ApplyInput['action'], storyId: string, password = PASSWORD): ApplyInput => ({
  action, uid: LOCAL_UID, password, confirm: password, accountPassword: '', recovery: false, offlineBlocked: false,
  flushPending: async () => undefined,
  story: { id: storyId } as ApplyInput['story'],
})

describe('protecting a device story, cut off at every step', () => {
  beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => undefined))

  it('is readable with no key record, or sealed with one and nothing readable in its bytes, after each cut', async () => {
    const seeded = await seededStory()
    // The seeded story gives every marker away, so the scan can see them.
    expect((await afterRestart(seeded.storage.map, seeded.storyId, seeded.imageKey)).leaked).toEqual([...MARKERS])
    const states = new Set<string>()
    for (let at = 1; ; at++) {
      const map = new Map(seeded.storage.map)
      const store = crashingStore(createBrowserFileStore(mapStorage(map)), at)
      const service = createStoryService(store)
      const story = await service.fetchStory(seeded.storyId)
      store.arm()
      const outcome = await applyProtection({ ...input('enable', seeded.storyId), story: story as never }, depsOver(service, null)).catch(() => null)
      const found = await afterRestart(map, seeded.storyId, seeded.imageKey)
      if (found.encryption) {
        expect(found.leaked, `sealed after a cut at step ${at}`).toEqual([])
        expect(found.opened, `opened with the password after a cut at step ${at}`).toEqual([...MARKERS])
        states.add('sealed')
      } else {
        expect(found.leaked, `readable after a cut at step ${at}`).toEqual([...MARKERS])
        states.add('readable')
      }
      if (outcome?.ok) {
        expect(found.encryption).not.toBeNull()
        // Its story-file export kept encrypted gives nothing away either.
        const bundle = await createStoryService(createBrowserFileStore(mapStorage(map))).exportPortableStory(seeded.storyId)
        expect(leakedMarkers(JSON.stringify(bundle), MARKERS)).toEqual([])
        expect(leakedMarkers(await composeVorl(bundle), MARKERS)).toEqual([])
        break
      }
      expect(at, 'the protection never finished').toBeLessThan(200)
    }
    expect([...states].sort()).toEqual(['readable', 'sealed'])
  })

  it.each(['remove', 'change'] as const)('%s on a protected story: readable and unprotected, or sealed under the password, after each cut', async (action) => {
    const seeded = await seededStory()
    const plain = createStoryService(createBrowserFileStore(seeded.storage))
    const made = await applyProtection({ ...input('enable', seeded.storyId), story: (await plain.fetchStory(seeded.storyId)) as never }, depsOver(plain, null))
    if (!made.ok) throw new Error(made.message)
    const NEW_PASSWORD = 'second-lantern'
    for (let at = 1; ; at++) {
      const map = new Map(seeded.storage.map)
      const store = crashingStore(createBrowserFileStore(mapStorage(map)), at)
      const service = createStoryService(store)
      const story = await service.fetchStory(seeded.storyId)
      store.arm()
      const outcome = await applyProtection(
        { ...input(action, seeded.storyId, NEW_PASSWORD), story: story as never },
        depsOver(service, made.key),
      ).catch(() => null)
      const after = createStoryService(createBrowserFileStore(mapStorage(map)))
      const encryption = (await after.fetchStory(seeded.storyId)).encryption
      const leaked = leakedMarkers(base64ToBytes(map.get(seeded.imageKey)!), MARKERS)
      if (encryption) {
        expect(leaked, `sealed after a cut at step ${at}`).toEqual([])
        // The old password or, once changed, the new one opens the same key.
        const opens = await Promise.any([unwrapWithPassword(encryption as never, PASSWORD), unwrapWithPassword(encryption as never, NEW_PASSWORD)])
        expect(opens).toBeTruthy()
      } else {
        expect(leaked, `readable after a cut at step ${at}`).toEqual([...MARKERS])
      }
      if (outcome?.ok) {
        expect(encryption === null).toBe(action === 'remove')
        if (action === 'change') await expect(unwrapWithPassword(encryption as never, NEW_PASSWORD)).resolves.toBeTruthy()
        break
      }
      expect(at, 'the change never finished').toBeLessThan(200)
    }
  })
})
