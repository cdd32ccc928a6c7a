// A story's title as lists show it: stored whole, shown at most TITLE_SHOWN characters long
// (a title of megabytes would otherwise be laid out in full by every list that names it).

export const TITLE_SHOWN = 300

export function shownStoryTitle(title: string | null | undefined): string {
  if (!title) return 'Untitled Story'
  if (title.length <= TITLE_SHOWN) return title
  // Characters, not code units: a character outside the basic plane is two of them.
  const chars = Array.from(title.slice(0, 2 * TITLE_SHOWN + 2))
  if (chars.length <= TITLE_SHOWN && title.length <= 2 * TITLE_SHOWN + 2) return title
  return `${chars.slice(0, TITLE_SHOWN).join('')}…`
}
