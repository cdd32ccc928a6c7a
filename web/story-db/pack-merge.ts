// Merges after an upload conflict. `mergeConflictPack` keeps an offline version of a
// chapter as an inactive manifest of the server's pack; `mergeStoryPacks` unites two
// story packs' cuts. Pure and synchronous.
//
// Rules of the chapter merge:
// 1. Nothing of the server pack goes; its active manifest stays active, and its save
//    counter moves on by one, so an upload still based on the server's old state is
//    refused instead of overwriting the merge.
// 2. Every block of the offline version keeps its text: a revision whose key the
//    server holds with other content is added under the block's next free number.
// 3. An offline pass lands only on a revision whose content is the very text it was
//    made on; other offline passes are dropped.
// 4. A protected story takes no readable revision: an offline version written before
//    the story was protected is refused, and stays where it was. The story counts as
//    protected when the server pack holds a sealed revision, or the caller says so
//    (`sealed`: a pack with no revisions shows no sign of it). The story-pack merges
//    follow the same rule for cut passages.
import { isRecord } from './text'
import { activeManifestOf, revisionKey, type ChapterPack, type Manifest, type Pass, type Revision, type StoryPack } from './packs'

export const CONFLICT_UNSEALED_MESSAGE = 'conflict merge: the chapter was protected meanwhile; a readable version is not added to it'
export const STORY_PACK_UNSEALED_MESSAGE = 'story pack merge: the story was protected meanwhile; a readable cut is not added to it'

const isEncrypted = (r: Revision) => isRecord(r.content) && r.content.cipher === 'aes-256-gcm'

/** Throws `message` when `added` holds a readable revision and the story is protected (`sealed`, or a sealed server revision). */
export function refuseReadable(server: Revision[], added: Revision[], sealed: boolean, message: string): void {
  if (added.every(isEncrypted)) return
  if (sealed || server.some(isEncrypted)) throw new Error(message)
}

/** The readable revisions of `local` that `server` does not hold as they are (same key, same content). */
export function readableAdditions(server: Revision[], local: Revision[]): Revision[] {
  const held = indexRevisions(server)
  return local.filter((r) => {
    if (isEncrypted(r)) return false
    const theirs = held.get(revisionKey(r.block_id, r.rev_no))
    return !theirs || !sameContent(theirs, r)
  })
}

function sameContent(a: Revision, b: Revision): boolean {
  return JSON.stringify(a.content) === JSON.stringify(b.content)
}

/** The first revision under each key. */
function indexRevisions(revisions: Revision[]): Map<string, Revision> {
  const index = new Map<string, Revision>()
  for (const r of revisions) {
    const key = revisionKey(r.block_id, r.rev_no)
    if (!index.has(key)) index.set(key, r)
  }
  return index
}

/** The offline save came back with a conflict: the server pack plus the local version as "conflict " + ISO time. */
export function mergeConflictPack(
  server: ChapterPack,
  local: ChapterPack,
  time: number,
  newId: () => string = () => crypto.randomUUID(),
  sealed = false,
): ChapterPack {
  const localActive = activeManifestOf(local)
  if (!localActive) throw new Error('conflict merge: local pack has no active manifest')
  const serverActive = activeManifestOf(server)
  if (!serverActive) throw new Error('ChapterPack has no active manifest')

  const localIndex = indexRevisions(local.revisions)
  const merged = [...server.revisions]
  const mergedIndex = indexRevisions(merged)
  const highest = new Map<string, number>()
  for (const r of merged) highest.set(r.block_id, Math.max(highest.get(r.block_id) ?? -1, r.rev_no))
  const renumbered = new Map<string, number>()
  const added: Revision[] = []

  for (const e of localActive.entries) {
    const key = revisionKey(e.block_id, e.rev_no)
    const mine = localIndex.get(key)
    if (!mine || renumbered.has(key)) continue
    const theirs = mergedIndex.get(key)
    if (theirs && sameContent(theirs, mine)) continue
    let next = mine
    if (theirs) {
      const revNo = (highest.get(e.block_id) ?? -1) + 1
      next = { ...mine, rev_no: revNo }
      renumbered.set(key, revNo)
    }
    added.push(next)
    merged.push(next)
    mergedIndex.set(revisionKey(next.block_id, next.rev_no), next)
    highest.set(next.block_id, Math.max(highest.get(next.block_id) ?? -1, next.rev_no))
  }
  refuseReadable(server.revisions, added, sealed, CONFLICT_UNSEALED_MESSAGE)

  const newRev = (blockId: string, revNo: number) => renumbered.get(revisionKey(blockId, revNo)) ?? revNo
  const conflict: Manifest = {
    id: newId(),
    name: `conflict ${new Date(time).toISOString()}`,
    is_active: false,
    save_counter: 0,
    created_at: time,
    entries: localActive.entries
      .map((e) => ({ block_id: e.block_id, rev_no: newRev(e.block_id, e.rev_no) }))
      .filter((e) => mergedIndex.has(revisionKey(e.block_id, e.rev_no))),
  }

  // passes travel unchecked: one that is no record, or whose block and revision are
  // not a text and a number, names no revision and is not carried
  const serverPassIds = new Set(server.passes.filter(isRecord).map((p) => p.id))
  const carried: Pass[] = []
  for (const p of local.passes) {
    if (!isRecord(p) || typeof p.block_id !== 'string' || typeof p.rev_no !== 'number' || serverPassIds.has(p.id)) continue
    const madeOn = localIndex.get(revisionKey(p.block_id, p.rev_no))
    const revNo = newRev(p.block_id, p.rev_no)
    const landsOn = mergedIndex.get(revisionKey(p.block_id, revNo))
    if (!madeOn || !landsOn || !sameContent(madeOn, landsOn)) continue
    carried.push(revNo === p.rev_no ? p : { ...p, rev_no: revNo })
  }

  const manifests = server.manifests.map((m) => (m === serverActive ? { ...m, save_counter: m.save_counter + 1 } : m))
  return { ...server, manifests: [...manifests, conflict], revisions: merged, passes: [...server.passes, ...carried] }
}

/**
 * Both sides' cuts, for a story-pack upload retried on the server's counter: the
 * server's cuts, then the local ones it lacks (by id), in cut-time order; revisions
 * of both, the server's first under a shared key. The counter is the server's.
 * A protected story (see rule 4) takes no readable revision from the local side.
 */
export function mergeStoryPacks(server: StoryPack, local: StoryPack, sealed = false): StoryPack {
  const ids = new Set(server.cuts.map((c) => c.id))
  const cuts = [...server.cuts, ...local.cuts.filter((c) => !ids.has(c.id))]
    .map((c, i) => ({ c, i }))
    .sort((a, b) => a.c.cut_at - b.c.cut_at || a.i - b.i)
    .map(({ c }) => c)
  const keys = new Set(server.revisions.map((r) => revisionKey(r.block_id, r.rev_no)))
  const added = local.revisions.filter((r) => !keys.has(revisionKey(r.block_id, r.rev_no)))
  refuseReadable(server.revisions, added, sealed, STORY_PACK_UNSEALED_MESSAGE)
  return { ...server, cuts, revisions: [...server.revisions, ...added] }
}
