// Proof state of one chapter (the rail's proof chip) and the story-wide proof summary
// that the proofreading progress menu shows. Front matter is never passed in.

export type ChapterProofState = 'not-started' | 'in-progress' | 'complete' | 'revisited'

export const PROOF_STATE_LABELS: Readonly<Record<ChapterProofState, string>> = {
  'not-started': 'Not proofread',
  'in-progress': 'Proofreading',
  complete: 'Proofread',
  revisited: 'Changed since proofread',
}

export interface ProofCounted {
  proofed_blocks?: number
  touched_blocks?: number
  total_blocks?: number
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

export function chapterProofState(segment: ProofCounted): ChapterProofState {
  const p = count(segment.proofed_blocks)
  const t = count(segment.touched_blocks)
  const n = count(segment.total_blocks)
  if (n <= 0) return 'not-started'
  if (p >= n) return 'complete'
  if (p + t >= n) return 'revisited'
  if (p > 0 || t > 0) return 'in-progress'
  return 'not-started'
}

export interface StoryProofSummary {
  chaptersComplete: number
  chaptersTotal: number
  chaptersRevisited: number
  proofed: number
  touched: number
  total: number
}

export function storyProofSummary(chapters: readonly ProofCounted[]): StoryProofSummary {
  const out: StoryProofSummary = { chaptersComplete: 0, chaptersTotal: 0, chaptersRevisited: 0, proofed: 0, touched: 0, total: 0 }
  for (const chapter of chapters) {
    out.proofed += count(chapter.proofed_blocks)
    out.touched += count(chapter.touched_blocks)
    out.total += count(chapter.total_blocks)
    if (count(chapter.total_blocks) <= 0) continue
    out.chaptersTotal++
    const state = chapterProofState(chapter)
    if (state === 'complete') out.chaptersComplete++
    else if (state === 'revisited') out.chaptersRevisited++
  }
  return out
}
