// Content and sealed envelopes: the content envelope that names the document format,
// the checks for sealed envelopes and encryption metadata, the word count rule and
// block identities. Sealing itself lives in web/storage. Pure, synchronous, no state.
import { isRecord, WHITE_SPACE_RUN } from './text'

export const CONTENT_FORMAT = 'prosemirror'
export const CONTENT_SCHEMA = 'quorvel-4'
export const CONTENT_SCHEMAS = ['basic', 'quorvel-1', 'quorvel-2', 'quorvel-3', 'quorvel-4'] as const
export const CONTENT_VERSION = 1
export const SEALED_FORMAT = 'quorvel-sealed'
export const SEALED_VERSION = 1
export const BLOCK_TYPES = ['paragraph', 'heading', 'blockquote'] as const

/** A node of a chapter document (loosely typed: stored documents are checked, not trusted). */
export interface DocNode {
  type: string
  attrs?: Record<string, unknown>
  content?: DocNode[]
  text?: string
  marks?: unknown[]
  [key: string]: unknown
}

export interface ContentEnvelope {
  format: typeof CONTENT_FORMAT
  schema: string
  version: number
  doc: Record<string, unknown>
}

export interface SealedEnvelope {
  format: typeof SEALED_FORMAT
  version: number
  compression: 'gzip'
  cipher: 'none' | 'aes-256-gcm'
  iv?: string
  data: string
}

export interface WrappedKey {
  iv: string
  data: string
}

export interface EncryptionMeta {
  mode: 'password' | 'password_recovery'
  kdf: { algo: 'PBKDF2-SHA256'; iterations: number; salt: string }
  wrapped_pw: WrappedKey
  recovery?: { salt: string; wrapped_key: WrappedKey }
  [key: string]: unknown
}

/** The document of a new, empty chapter. */
export const EMPTY_DOC: DocNode = Object.freeze({ type: 'doc', content: [{ type: 'paragraph', content: [] }] }) as DocNode

export function wrapContent(doc: Record<string, unknown>): ContentEnvelope {
  return { format: CONTENT_FORMAT, schema: CONTENT_SCHEMA, version: CONTENT_VERSION, doc }
}

export function isContentSchema(value: unknown): boolean {
  return typeof value === 'string' && (CONTENT_SCHEMAS as readonly string[]).includes(value)
}

/** The envelope's `doc` (the same record), or fails with the reason it cannot be read. */
export function unwrapContent(value: unknown): Record<string, unknown> {
  if (!isRecord(value)) throw new Error('Invalid stored content: not an object')
  if (value.format !== CONTENT_FORMAT) throw new Error(`Unsupported content format: ${String(value.format)}`)
  if (!isContentSchema(value.schema)) throw new Error(`Unsupported content schema: ${String(value.schema)}`)
  if (typeof value.version === 'number' && value.version > CONTENT_VERSION) {
    throw new Error(`Content version ${value.version} is newer than this app supports (${CONTENT_VERSION})`)
  }
  if (!isRecord(value.doc)) throw new Error('Invalid stored content: missing doc')
  return value.doc
}

export function isContentEnvelope(value: unknown): value is ContentEnvelope {
  return (
    isRecord(value) &&
    value.format === CONTENT_FORMAT &&
    isContentSchema(value.schema) &&
    typeof value.version === 'number' &&
    isRecord(value.doc)
  )
}

/** Words of a document or node: text nodes joined as they stand, a blank after each container. */
export function countWords(node: unknown): number {
  const pieces: string[] = []
  const walk = (n: unknown): void => {
    if (!isRecord(n)) return
    if (typeof n.text === 'string') {
      pieces.push(n.text)
      return
    }
    if (Array.isArray(n.content)) {
      for (const child of n.content) walk(child)
      pieces.push(' ')
    }
  }
  walk(node)
  return pieces.join('').split(WHITE_SPACE_RUN).filter((w) => w !== '').length
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== ''
}

export function isSealedEnvelope(value: unknown): value is SealedEnvelope {
  if (!isRecord(value)) return false
  if (value.format !== SEALED_FORMAT) return false
  if (typeof value.version !== 'number' || !(value.version <= SEALED_VERSION)) return false
  if (value.compression !== 'gzip') return false
  if (value.cipher === 'none') {
    if ('iv' in value) return false
  } else if (value.cipher === 'aes-256-gcm') {
    if (!isNonEmptyText(value.iv)) return false
  } else {
    return false
  }
  return isNonEmptyText(value.data)
}

export function isWrappedKey(value: unknown): value is WrappedKey {
  return isRecord(value) && isNonEmptyText(value.iv) && isNonEmptyText(value.data)
}

export const KDF_ITERATIONS_MIN = 100_000
export const KDF_ITERATIONS_MAX = 10_000_000

export function isEncryptionMeta(value: unknown): value is EncryptionMeta {
  if (!isRecord(value)) return false
  if (value.mode !== 'password' && value.mode !== 'password_recovery') return false
  const kdf = value.kdf
  if (!isRecord(kdf) || kdf.algo !== 'PBKDF2-SHA256') return false
  const it = kdf.iterations
  if (typeof it !== 'number' || !Number.isInteger(it) || it < KDF_ITERATIONS_MIN || it > KDF_ITERATIONS_MAX) return false
  if (!isNonEmptyText(kdf.salt)) return false
  if (!isWrappedKey(value.wrapped_pw)) return false
  if (value.mode === 'password_recovery') {
    const r = value.recovery
    return isRecord(r) && isNonEmptyText(r.salt) && isWrappedKey(r.wrapped_key)
  }
  return !('recovery' in value)
}

export function isBlockType(type: unknown): boolean {
  return typeof type === 'string' && (BLOCK_TYPES as readonly string[]).includes(type)
}

export interface StampOptions {
  fresh?: boolean
  /** Source of new ids; random UUIDs by default. */
  newId?: () => string
}

/** A copy of the document whose top-level blocks all carry distinct `block_id`s. */
export function stampBlockIds<T extends Record<string, unknown>>(doc: T, options: StampOptions = {}): T {
  const fresh = options.fresh ?? false
  const newId = options.newId ?? (() => crypto.randomUUID())
  const seen = new Set<string>()
  const content = Array.isArray(doc.content) ? (doc.content as unknown[]) : []
  const stamped = content.map((node) => {
    if (!isRecord(node) || !isBlockType(node.type)) return node
    const attrs = isRecord(node.attrs) ? node.attrs : {}
    const id = attrs.block_id
    if (!fresh && isNonEmptyText(id) && !seen.has(id)) {
      seen.add(id)
      return node
    }
    const next = newId()
    seen.add(next)
    return { ...node, attrs: { ...attrs, block_id: next } }
  })
  return { ...doc, content: stamped }
}
