// Cutting one converted document into chapter drafts: by a split mode, or at
// top-level blocks the writer picked.
import { isBlank, trimText, type DocNode } from '../../story-db/index'

/** A chapter made from a slice of the document; its blocks carry no block ids yet. */
export interface ChapterDraft {
  title: string
  doc: DocNode
}

export type SplitMode = { mode: 'heading'; level: 1 | 2 } | { mode: 'bold' } | { mode: 'none' }

export type PreviewKind = 'heading1' | 'heading2' | 'quote' | 'bold' | 'paragraph' | 'other'

export interface PreviewRow {
  index: number
  kind: PreviewKind
  text: string
}

const SHORT_BOLD_LIMIT = 80
const PREVIEW_TEXT_LIMIT = 120

function emptyParagraph(): DocNode {
  return { type: 'paragraph', content: [] }
}

function docOf(blocks: DocNode[]): DocNode {
  return { type: 'doc', content: blocks.length > 0 ? blocks : [emptyParagraph()] }
}

function topBlocks(doc: DocNode): DocNode[] {
  return Array.isArray(doc.content) ? doc.content : []
}

/** The node's text; breaks and images add nothing. */
export function blockText(node: DocNode): string {
  if (node.type === 'text') return typeof node.text === 'string' ? node.text : ''
  return Array.isArray(node.content) ? node.content.map(blockText).join('') : ''
}

function hasStrong(node: DocNode): boolean {
  return Array.isArray(node.marks) && node.marks.some((m) => (m as { type?: unknown })?.type === 'strong')
}

export function isShortBoldParagraph(node: DocNode): boolean {
  if (node.type !== 'paragraph' || !Array.isArray(node.content) || node.content.length === 0) return false
  const text = trimText(blockText(node))
  if (text === '' || text.length > SHORT_BOLD_LIMIT) return false
  return node.content.every((child) => child.type !== 'text' || isBlank(child.text ?? '') || hasStrong(child))
}

function headingLevel(node: DocNode): number {
  const level = node.attrs?.level
  return typeof level === 'number' ? level : 1
}

export function isSplitPoint(node: DocNode, mode: SplitMode): boolean {
  if (mode.mode === 'heading') return node.type === 'heading' && headingLevel(node) === mode.level
  if (mode.mode === 'bold') return isShortBoldParagraph(node)
  return false
}

function previewKind(node: DocNode): PreviewKind {
  if (node.type === 'heading') return headingLevel(node) === 1 ? 'heading1' : 'heading2'
  if (node.type === 'blockquote') return 'quote'
  if (isShortBoldParagraph(node)) return 'bold'
  if (node.type === 'paragraph') return 'paragraph'
  return 'other'
}

export function previewBlocks(doc: DocNode): PreviewRow[] {
  return topBlocks(doc).map((node, index) => ({
    index,
    kind: previewKind(node),
    text: trimText(blockText(node)).slice(0, PREVIEW_TEXT_LIMIT),
  }))
}

export function findSplitPoints(doc: DocNode, mode: SplitMode): number[] {
  const points: number[] = []
  topBlocks(doc).forEach((node, index) => {
    if (isSplitPoint(node, mode)) points.push(index)
  })
  return points
}

function chapterTitle(text: string | null, drafts: ChapterDraft[]): string {
  const title = text === null ? '' : trimText(text)
  return title !== '' ? title : `Chapter ${drafts.length + 1}`
}

/** Split points start chapters and title them; text before the first one is a chapter of its own. */
export function splitByMode(doc: DocNode, mode: SplitMode): ChapterDraft[] {
  const drafts: ChapterDraft[] = []
  let title: string | null = null
  let buffer: DocNode[] = []
  const close = () => {
    if (title === null && buffer.every((block) => isBlank(blockText(block)))) {
      buffer = []
      return
    }
    drafts.push({ title: chapterTitle(title, drafts), doc: docOf(buffer) })
    buffer = []
  }
  for (const block of topBlocks(doc)) {
    if (isSplitPoint(block, mode)) {
      close()
      title = blockText(block)
    } else {
      buffer.push(block)
    }
  }
  close()
  return drafts.length > 0 ? drafts : [{ title: 'Chapter 1', doc: docOf([]) }]
}

/** One chapter per slice between the chosen block indices; block 0 always starts one. */
export function splitAtPoints(doc: DocNode, indices: readonly number[]): ChapterDraft[] {
  const blocks = topBlocks(doc)
  const inner = [...new Set(indices.filter((i) => Number.isInteger(i) && i > 0 && i < blocks.length))].sort((a, b) => a - b)
  const bounds = [0, ...inner, blocks.length]
  const drafts: ChapterDraft[] = []
  for (let i = 0; i + 1 < bounds.length; i++) {
    const slice = blocks.slice(bounds[i], bounds[i + 1])
    let text: string | null = null
    if (slice.length > 0 && (slice[0].type === 'heading' || isShortBoldParagraph(slice[0]))) {
      text = blockText(slice.shift()!)
    }
    drafts.push({ title: chapterTitle(text, drafts), doc: docOf(slice) })
  }
  return drafts
}
