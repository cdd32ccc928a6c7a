// Which picked files the importer takes, by the extension at the end of the name.
export type ImportKind = 'bundle' | 'docx'

export const IMPORT_KINDS: readonly { kind: ImportKind; extensions: readonly string[]; mediaTypes: readonly string[] }[] = [
  { kind: 'bundle', extensions: ['vorl', 'json'], mediaTypes: ['application/json'] },
  { kind: 'docx', extensions: ['docx'], mediaTypes: ['application/vnd.openxmlformats-officedocument.wordprocessingml.document'] },
]

export const IMPORT_ACCEPT = IMPORT_KINDS.flatMap((k) => [...k.extensions.map((e) => '.' + e), ...k.mediaTypes]).join(',')

/** Letters and digits after the last dot at the very end of the name, lower-cased; null without. */
export function fileExtension(name: string): string | null {
  const match = /\.([a-z0-9]+)$/.exec(name.toLowerCase())
  return match ? match[1] : null
}

export function importKindOf(name: string): ImportKind | null {
  const ext = fileExtension(name)
  if (ext === null) return null
  return IMPORT_KINDS.find((k) => k.extensions.includes(ext))?.kind ?? null
}
