// Chapter packs and story packs: the JSON forms in which account stories travel.
// A chapter pack holds one chapter's whole history (manifests, the revisions they use,
// passes); a story pack holds the story-wide bin of cuts with their revisions. Record
// checks, the two validators, the one-block pack of a new chapter, the empty story
// pack, the pack base and the word count. Pure and synchronous; the validators never throw.
import type { ManifestEntry } from './engine-base'
import type { Cut } from './engine-cuts'
import type { PassRow } from './engine-passes'
import { isSealedEnvelope, type SealedEnvelope } from './envelopes'
import { isRecord } from './text'

export const CHAPTER_PACK_FORMAT = 'vorl-chapter-pack'
export const STORY_PACK_FORMAT = 'vorl-story-pack'
export const PACK_VERSION = 1

export interface Manifest {
  id: string
  name: string
  is_active: boolean
  save_counter: number
  created_at: number
  entries: ManifestEntry[]
}

export interface Revision {
  block_id: string
  rev_no: number
  content: SealedEnvelope
  created_in_phase: string
  created_at: number
  last_edited_at: number
  settled_at: number | null
  word_count: number
}

/** A row of the passes table, carried as it is. */
export type Pass = PassRow

export interface ChapterPack {
  format: typeof CHAPTER_PACK_FORMAT
  version: typeof PACK_VERSION
  manifests: Manifest[]
  revisions: Revision[]
  passes: Pass[]
  plan?: string | null
}

export interface StoryPack {
  format: typeof STORY_PACK_FORMAT
  version: typeof PACK_VERSION
  counter: number
  cuts: Cut[]
  revisions: Revision[]
}

/** The state a chapter-pack upload is built on: the active manifest and its counter. */
export interface PackBase {
  manifestId: string
  counter: number
}

/** An integer that is not negative. */
export function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== ''
}

function isTextOrNull(value: unknown): value is string | null {
  return value === null || typeof value === 'string'
}

function isEntryList(value: unknown): value is ManifestEntry[] {
  return Array.isArray(value) && value.every(isManifestEntry)
}

/** The text key of a revision: block id and revision number. */
export function revisionKey(blockId: string, revNo: number): string {
  return `${revNo}:${blockId}`
}

export function isManifestEntry(value: unknown): value is ManifestEntry {
  return isRecord(value) && isNonEmptyText(value.block_id) && isCount(value.rev_no)
}

export function isManifest(value: unknown): value is Manifest {
  return (
    isRecord(value) &&
    isNonEmptyText(value.id) &&
    typeof value.name === 'string' &&
    typeof value.is_active === 'boolean' &&
    isCount(value.save_counter) &&
    isCount(value.created_at) &&
    isEntryList(value.entries)
  )
}

export function isRevision(value: unknown): value is Revision {
  return (
    isRecord(value) &&
    isNonEmptyText(value.block_id) &&
    isCount(value.rev_no) &&
    isSealedEnvelope(value.content) &&
    typeof value.created_in_phase === 'string' &&
    isCount(value.created_at) &&
    isCount(value.last_edited_at) &&
    (value.settled_at === null || typeof value.settled_at === 'number') &&
    isCount(value.word_count)
  )
}

export function isCut(value: unknown): value is Cut {
  if (!isRecord(value)) return false
  // a missing neighbour member fails: only null says "none"
  if (!('prev_block_id' in value) || !('next_block_id' in value)) return false
  return (
    isNonEmptyText(value.id) &&
    isTextOrNull(value.source_chapter_id) &&
    typeof value.source_title === 'string' &&
    typeof value.source_manifest_name === 'string' &&
    isCount(value.position) &&
    isTextOrNull(value.prev_block_id) &&
    isTextOrNull(value.next_block_id) &&
    (value.note === null || isSealedEnvelope(value.note)) &&
    isCount(value.cut_at) &&
    isEntryList(value.blocks)
  )
}

function revisionKeys(revisions: Revision[]): Set<string> {
  return new Set(revisions.map((r) => revisionKey(r.block_id, r.rev_no)))
}

function namesKnownRevisions(entries: ManifestEntry[], keys: Set<string>): boolean {
  return entries.every((e) => keys.has(revisionKey(e.block_id, e.rev_no)))
}

/** The full check of a chapter pack; revisions no manifest uses and repeated keys are allowed. */
export function isChapterPack(value: unknown): value is ChapterPack {
  if (!isRecord(value) || value.format !== CHAPTER_PACK_FORMAT || value.version !== PACK_VERSION) return false
  const manifests = value.manifests
  if (!Array.isArray(manifests) || manifests.length === 0 || !manifests.every(isManifest)) return false
  if (manifests.filter((m) => m.is_active).length !== 1) return false
  const revisions = value.revisions
  if (!Array.isArray(revisions) || !revisions.every(isRevision)) return false
  const keys = revisionKeys(revisions)
  if (!manifests.every((m) => namesKnownRevisions(m.entries, keys))) return false
  if (!Array.isArray(value.passes)) return false
  return value.plan === undefined || isTextOrNull(value.plan)
}

/** The full check of a story pack: every block of every cut names a revision of the pack. */
export function isStoryPack(value: unknown): value is StoryPack {
  if (!isRecord(value) || value.format !== STORY_PACK_FORMAT || value.version !== PACK_VERSION) return false
  if (!isCount(value.counter)) return false
  const cuts = value.cuts
  if (!Array.isArray(cuts) || !cuts.every(isCut)) return false
  const revisions = value.revisions
  if (!Array.isArray(revisions) || !revisions.every(isRevision)) return false
  const keys = revisionKeys(revisions)
  return cuts.every((c) => namesKnownRevisions(c.blocks, keys))
}

/**
 * The pack of a brand-new chapter whose whole text is one block at revision 0 (the
 * engine numbers its own revisions from 1). Draws the block id, then the manifest id.
 */
export function newChapterPack(
  content: SealedEnvelope,
  words: number,
  status: string,
  time: number,
  newId: () => string = () => crypto.randomUUID(),
): ChapterPack {
  const blockId = newId()
  const manifestId = newId()
  return {
    format: CHAPTER_PACK_FORMAT,
    version: PACK_VERSION,
    manifests: [
      { id: manifestId, name: 'main', is_active: true, save_counter: 0, created_at: time, entries: [{ block_id: blockId, rev_no: 0 }] },
    ],
    revisions: [
      {
        block_id: blockId, rev_no: 0, content, created_in_phase: status,
        created_at: time, last_edited_at: time, settled_at: null, word_count: words,
      },
    ],
    passes: [],
  }
}

/** A story pack without cuts, at `counter`. */
export function emptyStoryPack(counter: number): StoryPack {
  return { format: STORY_PACK_FORMAT, version: PACK_VERSION, counter, cuts: [], revisions: [] }
}

/** The first active manifest of the pack. */
export function activeManifestOf(pack: ChapterPack): Manifest | undefined {
  return pack.manifests.find((m) => m.is_active === true)
}

/** The pack's base: its first active manifest and that manifest's save counter. */
export function activeCounter(pack: ChapterPack): PackBase {
  const m = activeManifestOf(pack)
  if (!m) throw new Error('ChapterPack has no active manifest')
  return { manifestId: m.id, counter: m.save_counter }
}

/** Words of the active version: each entry's revision counts, a missing one counts 0. */
export function packWordCount(pack: ChapterPack): number {
  const active = activeManifestOf(pack)
  if (!active) return 0
  const words = new Map<string, number>()
  for (const r of pack.revisions) {
    const key = revisionKey(r.block_id, r.rev_no)
    if (!words.has(key)) words.set(key, r.word_count)
  }
  return active.entries.reduce((n, e) => n + (words.get(revisionKey(e.block_id, e.rev_no)) ?? 0), 0)
}
