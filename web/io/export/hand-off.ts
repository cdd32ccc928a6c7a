// The export hand-off as the editor screen builds it: every chapter of the story's
// bundle assembled from its pack (revisions opened, missing ones skipped), its meta
// fields replaced by their text, wrapped in a content envelope; and the export details.
import {
  isRecord, resolveMetaField, resolveParagraphStyle, wrapContent,
  type DocNode, type MetaFieldContext, type StoryBundle,
} from '../../story-db/index'
import { assemblePackDoc, docFromRevisionNodes, type ActiveChapter } from '../../storage/index'
import type { ExportChapter, ExportMeta } from './types'

/** A copy of the tree with every `metaField` as the text it resolves to; an empty one is removed. */
export function replaceMetaFields(node: DocNode, context: MetaFieldContext): DocNode | null {
  if (node.type === 'metaField') {
    const attrs = isRecord(node.attrs) ? node.attrs : {}
    const text = resolveMetaField(String(attrs.field), attrs.round ?? null, context)
    if (text === '') return null
    const out: DocNode = { type: 'text', text }
    if (Array.isArray(node.marks) && node.marks.length > 0) out.marks = node.marks
    return out
  }
  if (!Array.isArray(node.content)) return { ...node }
  const content = node.content
    .map((child) => (isRecord(child) ? replaceMetaFields(child as DocNode, context) : child))
    .filter((child): child is DocNode => child !== null)
  const out: DocNode = { ...node, content }
  if (content.length === 0) delete out.content
  return out
}

export interface ExportChaptersOptions {
  /** A revision's stored content as its document node: opened with the story key, unwrapped. */
  openRevision(content: unknown): Promise<DocNode>
  meta: MetaFieldContext
  newId?: () => string
}

function emptyDocOf(options: ExportChaptersOptions): () => DocNode {
  const newId = options.newId ?? (() => crypto.randomUUID())
  return () => ({ type: 'doc', content: [{ type: 'paragraph', attrs: { block_id: newId() } }] })
}

function exportChapter(kind: string, title: string, doc: DocNode, emptyDoc: () => DocNode, options: ExportChaptersOptions): ExportChapter {
  return {
    title,
    front_matter: kind === 'front-matter',
    content: wrapContent(replaceMetaFields(doc, options.meta) ?? emptyDoc()),
  }
}

/** The hand-off's chapters in bundle order, all opened at once. */
export function exportChaptersOf(bundle: StoryBundle, options: ExportChaptersOptions): Promise<ExportChapter[]> {
  const emptyDoc = emptyDocOf(options)
  return Promise.all(
    bundle.chapters.map(async (chapter) => {
      const doc = await assemblePackDoc(chapter.pack, options.openRevision, { onMissingRevision: 'skip', emptyDoc })
      return exportChapter(chapter.kind, chapter.title, doc as DocNode, emptyDoc, options)
    }),
  )
}

/**
 * The same hand-off from each live chapter's active contents (a device story's one read),
 * as the bundle's packs would assemble them.
 */
export function exportChaptersOfActive(chapters: readonly ActiveChapter[], options: ExportChaptersOptions): Promise<ExportChapter[]> {
  const emptyDoc = emptyDocOf(options)
  return Promise.all(
    chapters.map(async (chapter) => {
      const nodes = await Promise.all(chapter.contents.map((content) => options.openRevision(content)))
      const doc = nodes.length === 0 ? emptyDoc() : (docFromRevisionNodes(nodes).doc as DocNode)
      return exportChapter(chapter.kind, chapter.title, doc, emptyDoc, options)
    }),
  )
}

export interface ExportMetaSource {
  /** The story's title as stored. */
  title: string | null | undefined
  /** The story's paragraph style as stored. */
  paragraphStyle: unknown
  /** What the meta fields resolve against (the opened book details and the profile contact). */
  meta: MetaFieldContext
  /** The signed-in writer's profile; none for a guest. */
  profile?: { display_name?: unknown; default_paragraph_style?: unknown } | null
}

/** The export details: the title or "Untitled Story", the resolved author, the effective paragraph style. */
export function exportMetaOf(source: ExportMetaSource): ExportMeta {
  const title = source.title ? source.title : 'Untitled Story'
  const out: ExportMeta = {
    title,
    paragraph_style: resolveParagraphStyle(source.paragraphStyle, source.profile?.default_paragraph_style),
  }
  const author = resolveMetaField('author', null, source.meta)
  const name = source.profile?.display_name
  if (author !== '') out.author = author
  else if (typeof name === 'string') out.author = name
  return out
}
