// Version texts of the desktop updater: three groups of decimal digits ("0.1.3"), blanks
// around allowed; anything else does not parse.

export type Version = readonly [number, number, number]

const VERSION = /^(\d+)\.(\d+)\.(\d+)$/

export function parseVersion(text: string): Version | null {
  const match = VERSION.exec(text.trim())
  if (!match) return null
  return [Number(match[1]), Number(match[2]), Number(match[3])]
}

export interface UpdateDecision {
  action: 'install' | 'skip'
}

/** "install" only when both parse and the offered version is greater (numbers, not texts). */
export function decideUpdate(current: string, offered: string): UpdateDecision {
  const have = parseVersion(current)
  const next = parseVersion(offered)
  if (!have || !next) return { action: 'skip' }
  for (let i = 0; i < 3; i++) {
    if (next[i] > have[i]) return { action: 'install' }
    if (next[i] < have[i]) return { action: 'skip' }
  }
  return { action: 'skip' }
}
