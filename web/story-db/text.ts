// Text helpers shared by the value sanitisers and the word count: one white-space set,
// lengths in UTF-16 code units, and the record test.

/** U+0009–U+000D, U+0020, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF. */
export const WHITE_SPACE_CLASS = '\\u0009-\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF'

const LEADING = new RegExp(`^[${WHITE_SPACE_CLASS}]+`)
const TRAILING = new RegExp(`[${WHITE_SPACE_CLASS}]+$`)
export const WHITE_SPACE_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`)

/** Removes white space (the set above) from both ends. */
export function trimText(text: string): string {
  return text.replace(LEADING, '').replace(TRAILING, '')
}

/** True when the text is empty or only white space. */
export function isBlank(text: string): boolean {
  return trimText(text) === ''
}

/** Length in UTF-16 code units (an emoji outside the BMP counts 2). */
export function textLength(text: string): number {
  return text.length
}

/** A JSON object: not null, not a list, not a scalar. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Rounds a non-negative quotient to the nearest integer, halves up, without 0.1-style drift. */
export function roundHalfUp(numerator: number, denominator: number): number {
  const q = numerator / denominator
  const f = Math.floor(q)
  // q is the correctly rounded quotient, so an exact half stays exact.
  return q - f >= 0.5 ? f + 1 : f
}

/** How deep a stored value may nest; no value of the formats comes near it. */
export const VALUE_DEPTH_MAX = 64

/** True when the value nests at most `max` lists or records deep (walked without recursion). */
export function withinDepth(value: unknown, max: number = VALUE_DEPTH_MAX): boolean {
  const stack: [unknown, number][] = [[value, 0]]
  while (stack.length > 0) {
    const [v, depth] = stack.pop()!
    if (typeof v !== 'object' || v === null) continue
    if (depth >= max) return false
    for (const child of Object.values(v)) stack.push([child, depth + 1])
  }
  return true
}

/** The value written as text, also for objects that cannot be turned into one. */
export function shownText(value: unknown): string {
  try {
    return String(value)
  } catch {
    return Array.isArray(value) ? '[object Array]' : '[object Object]'
  }
}

/** JSON text of a value to store; a value nested past `VALUE_DEPTH_MAX` fails plainly. */
export function storedJson(value: unknown): string {
  if (!withinDepth(value)) throw new Error('Value nested too deeply to store')
  return JSON.stringify(value)
}
