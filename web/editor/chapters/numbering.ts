// What the chapter numbering dialog shows for a draft format: the preview of a second
// chapter, how many titles already carry the numbering, and the clean choice's label.
import { formatChapterTitle, isBlank, parseChapterTitle, trimText } from '../../story-db/index'

export const NUMBERING_SAMPLE_TITLE = 'The Letter'

/** The trimmed draft, or null when blank. */
export function draftFormat(draft: string): string | null {
  return isBlank(draft) ? null : trimText(draft)
}

export function numberingPreview(draft: string, sampleTitle: string): string {
  return formatChapterTitle(draftFormat(draft), 2, sampleTitle || NUMBERING_SAMPLE_TITLE) || '(no numbering)'
}

/** Titles that parse under the format to a text of their own: the number shown twice. */
export function titlesToClean(draft: string, titles: readonly string[]): number {
  const format = draftFormat(draft)
  if (format === null) return 0
  return titles.filter((t) => {
    const parsed = parseChapterTitle(format, t)
    return parsed !== null && parsed !== t
  }).length
}

export function cleanLabel(count: number): string {
  return `Clean ${count} title${count === 1 ? '' : 's'} that already carr${count === 1 ? 'ies' : 'y'} this numbering (imported chapters)`
}
