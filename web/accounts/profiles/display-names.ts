// Display names of other writers, looked up once per page and kept.
import { fetchProfile } from '../requests'

export const UNKNOWN_WRITER = 'Unknown writer'

const names = new Map<string, string>()

/** Names for every requested id; lookups that fail give "Unknown writer" for the page's life. */
export async function resolveDisplayNames(
  uids: string[],
  lookup: (uid: string) => Promise<{ display_name?: string }> = fetchProfile,
): Promise<Map<string, string>> {
  const wanted = [...new Set(uids.filter((id) => id !== ''))]
  const missing = wanted.filter((id) => !names.has(id))
  await Promise.all(
    missing.map(async (id) => {
      let name = UNKNOWN_WRITER
      try {
        const profile = await lookup(id)
        if (typeof profile?.display_name === 'string' && profile.display_name !== '') name = profile.display_name
      } catch {
        // the name stays unknown
      }
      names.set(id, name)
    }),
  )
  return new Map(wanted.map((id) => [id, names.get(id) ?? UNKNOWN_WRITER]))
}

/** Forgets every cached name (tests only). */
export function resetDisplayNames(): void {
  names.clear()
}
