// Small pack builders for tests: revisions, manifests, cuts and whole packs written
// as short specs ("B@3:text" is block B, revision 3, with that text).
import type { Cut } from '../engine-cuts'
import type { SealedEnvelope } from '../envelopes'
import { CHAPTER_PACK_FORMAT, PACK_VERSION, STORY_PACK_FORMAT, type ChapterPack, type Manifest, type Pass, type Revision, type StoryPack } from '../packs'

export function sealedText(text: string): SealedEnvelope {
  return { format: 'quorvel-sealed', version: 1, compression: 'gzip', cipher: 'none', data: text }
}

/** "B@3:text" → revision 3 of block B holding that text (text defaults to "B3"). */
export function rev(spec: string, extra: Partial<Revision> = {}): Revision {
  const [key, text] = spec.split(':')
  const [block, no] = key.split('@')
  return {
    block_id: block, rev_no: Number(no), content: sealedText(text ?? `${block}${no}`), created_in_phase: 'editing',
    created_at: 100, last_edited_at: 100, settled_at: 100, word_count: 1, ...extra,
  }
}

/** "B@3" → the entry of block B at revision 3. */
export function entry(spec: string) {
  const [block, no] = spec.split('@')
  return { block_id: block, rev_no: Number(no) }
}

export function manifest(id: string, entries: string[], extra: Partial<Manifest> = {}): Manifest {
  return { id, name: 'main', is_active: true, save_counter: 0, created_at: 100, entries: entries.map(entry), ...extra }
}

export function pass(id: string, spec: string, extra: Partial<Pass> = {}): Pass {
  const e = entry(spec)
  return { id, ...e, pass_type: 'proofread', agent: 'author', notes: null, created_at: 200, ...extra }
}

export function chapterPack(manifests: Manifest[], revisions: Revision[], passes: Pass[] = [], plan?: string | null): ChapterPack {
  const pack: ChapterPack = { format: CHAPTER_PACK_FORMAT, version: PACK_VERSION, manifests, revisions, passes }
  if (plan !== undefined) pack.plan = plan
  return pack
}

export function cut(id: string, blocks: string[], extra: Partial<Cut> = {}): Cut {
  return {
    id, source_chapter_id: 'ch', source_title: 'One', source_manifest_name: 'main', position: 0,
    prev_block_id: null, next_block_id: null, note: null, cut_at: 300, blocks: blocks.map(entry), ...extra,
  }
}

export function storyPack(cuts: Cut[], revisions: Revision[], counter = 0): StoryPack {
  return { format: STORY_PACK_FORMAT, version: PACK_VERSION, counter, cuts, revisions }
}

/** A deep copy with one change applied (for tables of malformed values). */
export function altered<T>(value: T, change: (copy: any) => void): unknown {
  const copy = structuredClone(value)
  change(copy)
  return copy
}
