// The name every export file gets: the stored story title made safe for any file system.

/**
 * The title with each run of characters other than ASCII letters, digits, "_", "." and
 * "-" replaced by one "_" ("story" when the title is empty or absent), then "." and
 * the extension.
 */
export function exportFileName(title: string | null | undefined, extension: string): string {
  const base = typeof title === 'string' && title !== '' ? title.replace(/[^A-Za-z0-9_.-]+/g, '_') : 'story'
  return `${base}.${extension}`
}
