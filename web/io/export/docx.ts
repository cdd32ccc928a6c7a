// Word export: the hand-off's chapters as one Office Open XML document. Each chapter
// opens with a "Heading1" title, later entries on a new page; the document tree is read
// as JSON (no schema check) and whatever is not known is skipped.
import {
  AlignmentType, BorderStyle, Document, ExternalHyperlink, LineRuleType, Packer, Paragraph, TextRun,
  UnderlineType, type IParagraphOptions, type IRunOptions, type ParagraphChild,
} from 'docx'
import { isRecord, paragraphStyleDocx, unwrapContent, type DocNode, type ParagraphStyle } from '../../story-db/index'
import { isAllowedLinkHref } from './links'
import { DOCX_TYPE, requireChapters, type ExportChapter } from './types'
import { uriText } from './uri'
import { xmlSafe } from './xml'

export { DOCX_TYPE }

const QUOTE_INDENT = 720
const CODE_FONT = 'Courier New'
const HEADINGS = ['Heading1', 'Heading2', 'Heading3', 'Heading4', 'Heading5', 'Heading6'] as const

interface Settings {
  alignment: (typeof AlignmentType)[keyof typeof AlignmentType]
  indent: { firstLine: number }
  spacing: { line: number; lineRule: typeof LineRuleType.AUTO; after: number }
}

function settingsOf(style: ParagraphStyle | null | undefined): Settings | null {
  if (!style) return null
  const w = paragraphStyleDocx(style)
  return {
    alignment: w.alignment as Settings['alignment'],
    indent: { firstLine: w.indentTwips },
    spacing: { line: w.lineTwips, lineRule: LineRuleType.AUTO, after: w.afterTwips },
  }
}

function children(node: DocNode): DocNode[] {
  return Array.isArray(node.content) ? node.content.filter(isRecord) as DocNode[] : []
}

function markList(node: DocNode): Record<string, unknown>[] {
  return Array.isArray(node.marks) ? (node.marks.filter(isRecord) as Record<string, unknown>[]) : []
}

function runOptions(marks: Record<string, unknown>[]): IRunOptions {
  const o: Record<string, unknown> = {}
  for (const mark of marks) {
    switch (mark.type) {
      case 'strong': o.bold = true; break
      case 'em': o.italics = true; break
      case 'underline': o.underline = { type: UnderlineType.SINGLE }; break
      case 'strikethrough': o.strike = true; break
      case 'subscript': o.subScript = true; break
      case 'superscript': o.superScript = true; break
      case 'code': o.font = CODE_FONT; break
    }
  }
  return o as IRunOptions
}

function linkOf(marks: Record<string, unknown>[]): string | null {
  const link = marks.find((m) => m.type === 'link')
  const href = link && isRecord(link.attrs) ? link.attrs.href : undefined
  return isAllowedLinkHref(href) ? uriText(href) : null
}

function inlineRuns(node: DocNode): ParagraphChild[] {
  const out: ParagraphChild[] = []
  for (const child of children(node)) {
    if (child.type === 'hard_break') {
      out.push(new TextRun({ break: 1 }))
    } else if (child.type === 'text' && typeof child.text === 'string' && child.text !== '') {
      const marks = markList(child)
      const run = new TextRun({ ...runOptions(marks), text: xmlSafe(child.text) })
      const href = linkOf(marks)
      out.push(href === null ? run : new ExternalHyperlink({ link: href, children: [run] }))
    }
  }
  return out
}

function textOf(node: DocNode): string {
  if (typeof node.text === 'string') return node.text
  return children(node).map(textOf).join('')
}

/** Paragraph settings of a block; a quoted one trades its indentation for the quote's. */
function layout(settings: Settings | null, quoted: boolean): IParagraphOptions {
  if (!quoted) return settings ?? {}
  const kept = settings ? { alignment: settings.alignment, spacing: settings.spacing } : {}
  return { ...kept, indent: { left: QUOTE_INDENT } }
}

function headingLevel(node: DocNode): number {
  const level = isRecord(node.attrs) ? node.attrs.level : undefined
  const n = typeof level === 'number' && Number.isFinite(level) ? Math.trunc(level) : 1
  return Math.min(6, Math.max(1, n))
}

function blockParagraphs(node: DocNode, settings: Settings | null, quoted: boolean): Paragraph[] {
  switch (node.type) {
    case 'paragraph':
      return [new Paragraph({ ...layout(settings, quoted), children: inlineRuns(node) })]
    case 'heading':
      return [new Paragraph({ style: HEADINGS[headingLevel(node) - 1], children: inlineRuns(node) })]
    case 'blockquote':
      return children(node).flatMap((child) => blockParagraphs(child, settings, true))
    case 'code_block': {
      const indent = quoted ? { indent: { left: QUOTE_INDENT } } : {}
      return xmlSafe(textOf(node)).split('\n').map(
        (line) => new Paragraph({ ...indent, children: [new TextRun({ text: line, font: CODE_FONT })] }),
      )
    }
    case 'horizontal_rule':
      return [new Paragraph({ border: { bottom: { style: BorderStyle.SINGLE, size: 6, space: 1, color: 'auto' } } })]
    default: {
      const runs = inlineRuns(node)
      return runs.length > 0 ? [new Paragraph({ children: runs })] : []
    }
  }
}

/** The paragraphs of the whole story, entries in order. */
export function docxParagraphs(chapters: readonly ExportChapter[], style?: ParagraphStyle | null): Paragraph[] {
  const settings = settingsOf(style)
  const out: Paragraph[] = []
  chapters.forEach((chapter, i) => {
    const pageBreakBefore = i > 0
    if (chapter.front_matter) {
      if (pageBreakBefore) out.push(new Paragraph({ pageBreakBefore }))
    } else {
      out.push(new Paragraph({ style: 'Heading1', pageBreakBefore, children: [new TextRun(xmlSafe(chapter.title))] }))
    }
    const doc = unwrapContent(chapter.content) as DocNode
    for (const block of children(doc)) out.push(...blockParagraphs(block, settings, false))
  })
  return out
}

/** The Word file of the chapters; page and styles are the Word writer's defaults (A4). */
export async function buildDocx(chapters: readonly ExportChapter[], style?: ParagraphStyle | null): Promise<Blob> {
  requireChapters(chapters)
  const document = new Document({ sections: [{ children: docxParagraphs(chapters, style) }] })
  const bytes = await Packer.toArrayBuffer(document)
  return new Blob([bytes], { type: DOCX_TYPE })
}
