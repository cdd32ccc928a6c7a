// Temporary: stands in for the pack names of the story database until they land.
export interface ManifestEntry { block_id: string; rev_no: number }
export interface Manifest { id: string; name: string; is_active: boolean; save_counter: number; created_at: number; entries: ManifestEntry[] }
export interface Revision { block_id: string; rev_no: number; content: unknown; created_in_phase: string; created_at: number; last_edited_at: number; settled_at: number | null; word_count: number }
export interface ChapterPack { format: 'vorl-chapter-pack'; version: 1; manifests: Manifest[]; revisions: Revision[]; passes: unknown[]; plan?: string | null }
export interface StoryPack { format: 'vorl-story-pack'; version: 1; counter: number; cuts: unknown[]; revisions: Revision[] }
export interface PackBase { manifestId: string; counter: number }
export function activeCounter(pack: ChapterPack): PackBase {
  const m = pack.manifests.find((x) => x.is_active === true)
  if (!m) throw new Error('ChapterPack has no active manifest')
  return { manifestId: m.id, counter: m.save_counter }
}
export function isChapterPack(value: unknown): value is ChapterPack {
  const v = value as ChapterPack | null
  return !!v && typeof v === 'object' && v.format === 'vorl-chapter-pack' && v.version === 1 && Array.isArray(v.manifests) &&
    v.manifests.filter((m) => m && m.is_active === true).length === 1 && Array.isArray(v.revisions) && Array.isArray(v.passes)
}
