// What a chapter's top level may hold once the writer edits it: only the block types the
// save accepts (paragraph, heading, blockquote). A rule pasted from a web page or Word
// becomes a scene-break paragraph, a code block one paragraph per line; any other block
// gives up its wrapper for paragraphs. Run on pasted and dropped slices and, as a safety
// net for every other input, on the top level after each change.
import { Fragment, Slice, type Node as PMNode, type Schema } from 'prosemirror-model'
import type { EditorState, Transaction } from 'prosemirror-state'
import { isBlockType } from '../../story-db/index'

/** The text of the paragraph that stands for a horizontal rule: a scene break. */
export const SCENE_BREAK_TEXT = '* * *'

function paragraph(schema: Schema, text: string): PMNode {
  return schema.nodes.paragraph.create(null, text === '' ? null : schema.text(text))
}

/** Blocks the save accepts in place of `node` (the node itself when it is one). */
export function savableBlocks(node: PMNode): PMNode[] {
  if (isBlockType(node.type.name)) return [node]
  const schema = node.type.schema
  if (node.type.name === 'horizontal_rule') return [paragraph(schema, SCENE_BREAK_TEXT)]
  if (node.type.name === 'code_block') return node.textContent.split('\n').map((line) => paragraph(schema, line))
  if (node.isTextblock) return [schema.nodes.paragraph.create(null, node.content)]
  const out: PMNode[] = []
  node.forEach((child) => out.push(...savableBlocks(child)))
  return out
}

function savableFragment(fragment: Fragment): Fragment | null {
  let changed = false
  const out: PMNode[] = []
  fragment.forEach((child) => {
    const blocks = child.isBlock ? savableBlocks(child) : [child]
    if (blocks.length !== 1 || blocks[0] !== child) changed = true
    out.push(...blocks)
  })
  return changed ? Fragment.from(out) : null
}

// How far the converted slice may stay open at one end: as before when the end block is
// unchanged; one level when a converted text block (part of a code block) stands there,
// so its text still joins the paragraph at the cursor; else not at all.
function openDepth(before: PMNode | null, after: PMNode | null, open: number): number {
  if (before === after) return open
  return after?.isTextblock && open >= 1 ? 1 : 0
}

/** The pasted slice with its outermost blocks made savable. */
export function savableSlice(slice: Slice): Slice {
  const content = savableFragment(slice.content)
  if (!content) return slice
  const openStart = openDepth(slice.content.firstChild, content.firstChild, slice.openStart)
  const openEnd = openDepth(slice.content.lastChild, content.lastChild, slice.openEnd)
  return new Slice(content, openStart, openEnd)
}

/** The transaction that replaces every top-level node the save refuses, or null. */
export function savableTransaction(state: EditorState): Transaction | null {
  let tr: Transaction | null = null
  const found: { from: number; to: number; blocks: PMNode[] }[] = []
  state.doc.forEach((node, offset) => {
    if (!isBlockType(node.type.name)) found.push({ from: offset, to: offset + node.nodeSize, blocks: savableBlocks(node) })
  })
  // From the end, so earlier positions stay valid.
  for (const { from, to, blocks } of found.reverse()) {
    tr ??= state.tr
    tr.replaceWith(from, to, blocks.length > 0 ? blocks : [state.schema.nodes.paragraph.create()])
  }
  return tr
}

const BLOCK_TAGS = new Set(['P', 'DIV', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'UL', 'OL', 'LI', 'TABLE', 'HR'])

/**
 * Pasted HTML with the loose text of each table cell in a paragraph of its own: the
 * schema has no table, and without this the cells of a row run together as one line.
 */
export function cellsAsParagraphs(html: string): string {
  if (!/<t[dh][\s>]/i.test(html)) return html
  const page = new DOMParser().parseFromString(html, 'text/html')
  for (const cell of Array.from(page.body.querySelectorAll('td, th'))) {
    let run: HTMLParagraphElement | null = null
    for (const child of Array.from(cell.childNodes)) {
      // A parsed page has no window, so no element class to test against.
      if (child.nodeType === 1 && BLOCK_TAGS.has((child as Element).tagName)) {
        run = null
        continue
      }
      if (!run) {
        if (child.nodeType === 3 && child.textContent?.trim() === '') continue
        run = page.createElement('p')
        cell.insertBefore(run, child)
      }
      run.appendChild(child)
    }
  }
  return page.body.innerHTML
}
