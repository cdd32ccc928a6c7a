// The plan view's texts: each chapter's synopsis and notes, opened, and the excerpt of its
// opening lines. Read once and kept for the screen's life: texts until replaced, openings
// until forgotten (the chapter was loaded or cleared, so its text may have changed).
import { reactive } from 'vue'
import type { Segment } from '../../storage/index'
import { wrapAsDoc } from '../../storage/index'
import { openingExcerpt } from './opening-excerpt'

export interface PlanTexts {
  synopsis: string
  notes: string
}

export interface PlanTextsOptions {
  chapters: () => readonly Segment[]
  /** A plain text unchanged, a sealed one opened with the story key. */
  openText: (value: unknown) => Promise<unknown>
  /** Stored block content to its node. */
  openBlock: (content: unknown) => Promise<Record<string, unknown>>
  /** The stored content of the chapter's first block, or null without one. */
  firstBlock: (segmentId: string) => Promise<unknown>
}

const EMPTY: PlanTexts = Object.freeze({ synopsis: '', notes: '' })
const OPENINGS_BATCH_MS = 16

export function usePlanTexts(options: PlanTextsOptions) {
  const planText = reactive(new Map<string, PlanTexts>())
  const planOpenings = reactive(new Map<string, string>())
  // A reading started before its opening was forgotten must not store the old text.
  const readings = new Map<string, number>()
  let readCount = 0

  async function openTexts(segment: Segment): Promise<void> {
    try {
      const [synopsis, notes] = await Promise.all([options.openText(segment.synopsis ?? ''), options.openText(segment.notes ?? '')])
      if (planText.has(segment.id)) return
      planText.set(segment.id, { synopsis: typeof synopsis === 'string' ? synopsis : '', notes: typeof notes === 'string' ? notes : '' })
    } catch (error) {
      console.error('plan texts could not be opened:', error)
    }
  }

  async function readOpening(segmentId: string): Promise<void> {
    const mine = ++readCount
    readings.set(segmentId, mine)
    let text = ''
    try {
      const content = await options.firstBlock(segmentId)
      if (content !== null && content !== undefined) text = openingExcerpt(wrapAsDoc(await options.openBlock(content)))
    } catch {
      text = ''
    }
    if (readings.get(segmentId) !== mine) return
    readings.delete(segmentId)
    arrived.set(segmentId, text)
    arrivedTimer ??= setTimeout(showArrived, OPENINGS_BATCH_MS)
  }

  // Openings that arrive close together are shown together: one update for many cards.
  const arrived = new Map<string, string>()
  let arrivedTimer: ReturnType<typeof setTimeout> | null = null
  function showArrived(): void {
    arrivedTimer = null
    for (const [id, text] of arrived) planOpenings.set(id, text)
    arrived.clear()
  }

  /** Reads what is missing, for every chapter at once. */
  async function load(): Promise<void> {
    const work: Promise<void>[] = []
    for (const segment of options.chapters()) {
      if (!planText.has(segment.id)) work.push(openTexts(segment))
      if (!planOpenings.has(segment.id) && !readings.has(segment.id)) work.push(readOpening(segment.id))
    }
    await Promise.all(work)
    if (arrivedTimer !== null) {
      clearTimeout(arrivedTimer)
      showArrived()
    }
  }

  return {
    planText,
    planOpenings,
    load,
    textFor: (id: string): PlanTexts => planText.get(id) ?? EMPTY,
    openingFor: (id: string): string | null => planOpenings.get(id) ?? null,
    applyText(id: string, texts: Partial<PlanTexts>): void {
      planText.set(id, { ...(planText.get(id) ?? EMPTY), ...texts })
    },
    invalidateOpening(id: string): void {
      planOpenings.delete(id)
      readings.delete(id)
      arrived.delete(id)
    },
  }
}

export type PlanTextsState = ReturnType<typeof usePlanTexts>
