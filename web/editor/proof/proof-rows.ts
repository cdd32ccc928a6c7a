// Proof rows of the open chapter and what is read from them: each block's proof status,
// the chapter's progress and counts, navigation targets and the row changes of marking,
// unmarking and editing. Pure: every change answers a new list (the same list when
// nothing changes), so watchers see only real changes.
import type { ProofRow } from '../save/save-pipeline'

export type { ProofRow }

export type ProofStatus = 'passed' | 'touched' | 'draft'

/** Block id to status. */
export type ProofStateMap = Record<string, ProofStatus>

/** The story-wide chapter counts the progress menu shows (the rail's story proof summary). */
export interface StoryProofCounts {
  chaptersComplete: number
  chaptersTotal: number
  chaptersRevisited: number
}

/** "passed" when passed, else "touched" when ever passed, else "draft". */
export function proofStatusOf(row: ProofRow): ProofStatus {
  if (row.passed) return 'passed'
  return row.everPassed ? 'touched' : 'draft'
}

export function proofStateMap(rows: readonly ProofRow[]): ProofStateMap {
  const map: ProofStateMap = {}
  for (const row of rows) map[row.blockId] = proofStatusOf(row)
  return map
}

export function chapterProofProgress(rows: readonly ProofRow[]): { done: number; total: number } {
  return { done: rows.filter((r) => r.passed).length, total: rows.length }
}

/** The segment's counts as the story record keeps them: passed; ever passed but not now; all. */
export function segmentProofCounts(rows: readonly ProofRow[]): { proofed_blocks: number; touched_blocks: number; total_blocks: number } {
  let proofed = 0
  let touched = 0
  for (const row of rows) {
    if (row.passed) proofed++
    else if (row.everPassed) touched++
  }
  return { proofed_blocks: proofed, touched_blocks: touched, total_blocks: rows.length }
}

/**
 * The nearest row after (1) or before (-1) the current one that is not passed; from the
 * start (1) or the end (-1) when there is no current row. The current row never counts.
 */
export function nextNeedingAttention(rows: readonly ProofRow[], current: string | null, direction: 1 | -1): string | null {
  const at = current === null ? -1 : rows.findIndex((r) => r.blockId === current)
  let i = at < 0 ? (direction === 1 ? 0 : rows.length - 1) : at + direction
  for (; i >= 0 && i < rows.length; i += direction) if (!rows[i].passed) return rows[i].blockId
  return null
}

/** The row right after or before the current one; the first or last without one; null past the ends. */
export function adjacentBlock(rows: readonly ProofRow[], current: string | null, direction: 1 | -1): string | null {
  const at = current === null ? -1 : rows.findIndex((r) => r.blockId === current)
  if (at < 0) return (direction === 1 ? rows[0] : rows[rows.length - 1])?.blockId ?? null
  return rows[at + direction]?.blockId ?? null
}

const byId = (rows: readonly ProofRow[]) => new Map(rows.map((r) => [r.blockId, r]))

/** Of `ids`, those whose row is missing or not passed. */
export function idsToMark(rows: readonly ProofRow[], ids: readonly string[]): string[] {
  const map = byId(rows)
  return ids.filter((id) => !map.get(id)?.passed)
}

/** Of `ids`, those whose row is passed. */
export function idsToUnmark(rows: readonly ProofRow[], ids: readonly string[]): string[] {
  const map = byId(rows)
  return ids.filter((id) => map.get(id)?.passed === true)
}

/** The rows of `ids` become passed (and ever passed). */
export function markRowsPassed(rows: ProofRow[], ids: readonly string[]): ProofRow[] {
  const set = new Set(ids)
  if (!rows.some((r) => set.has(r.blockId) && !(r.passed && r.everPassed))) return rows
  return rows.map((r) => (set.has(r.blockId) ? { blockId: r.blockId, passed: true, everPassed: true } : r))
}

/** Every row named in the engine's answer loses its pass and takes the answer's ever-passed value. */
export function applyRemovedPasses(rows: ProofRow[], everPassed: Readonly<Record<string, boolean>>): ProofRow[] {
  const has = (id: string) => Object.prototype.hasOwnProperty.call(everPassed, id)
  if (!rows.some((r) => has(r.blockId))) return rows
  return rows.map((r) => (has(r.blockId) ? { blockId: r.blockId, passed: false, everPassed: everPassed[r.blockId] === true } : r))
}

/** Edited blocks that were passed show as changed since approved at once, before the save. */
export function touchEditedRows(rows: ProofRow[], ids: readonly string[]): ProofRow[] {
  const set = new Set(ids)
  if (!rows.some((r) => r.passed && set.has(r.blockId))) return rows
  return rows.map((r) => (r.passed && set.has(r.blockId) ? { blockId: r.blockId, passed: false, everPassed: true } : r))
}

/** "⌘" on Apple platforms, else "Ctrl". */
export function shortcutModifierLabel(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform ?? ''): string {
  return /Mac|iPhone|iPad|iPod/.test(platform) ? '⌘' : 'Ctrl'
}

export const PROOF_LEGEND_SEEN_KEY = 'qv-proof-legend-seen'

/** The legend has been shown in this browser profile; false without a readable local storage. */
export function legendSeen(): boolean {
  try {
    return globalThis.localStorage?.getItem(PROOF_LEGEND_SEEN_KEY) === '1'
  } catch {
    return false
  }
}

/** Notes that the legend has been shown; skipped when local storage cannot be written. */
export function markLegendSeen(): void {
  try {
    globalThis.localStorage?.setItem(PROOF_LEGEND_SEEN_KEY, '1')
  } catch {
    // no local storage: the legend may show again next time
  }
}
