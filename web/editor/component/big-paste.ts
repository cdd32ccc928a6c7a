// A paste of many blocks, taken in a part at a time so the page keeps answering: plain text
// is parsed a few thousand lines at a time, then the new top-level blocks reach the view
// a thousand at a time. The document ends exactly as the toolkit's own paste would leave
// it (the same slice, the same transaction, the same appended block identities), and all
// parts carry the paste's time, so one undo still takes the whole paste back.
import { Fragment, Slice, type Node as PMNode, type ResolvedPos } from 'prosemirror-model'
import { Selection, type EditorState, type Transaction } from 'prosemirror-state'
import * as toolkitView from 'prosemirror-view'
import type { EditorView } from 'prosemirror-view'
import { ref, type Ref } from 'vue'
import { containsBlocks } from './block-containment'

/** A plain-text paste of more lines than this is parsed in parts. */
export const BIG_PASTE_LINES = 2_000
/** Pasted HTML longer than this is rendered in parts. */
export const BIG_PASTE_HTML = 200_000
/** Lines parsed per part. */
export const PASTE_PART_LINES = 2_000
/**
 * New top-level blocks added to the view per part. Where every block is laid out (WebKit),
 * a part's dispatch lays out its new blocks, at some 0.1 ms each, and walks the chapter
 * once: this many keeps the first part's task near 250 ms.
 */
export const PASTE_PART_BLOCKS = 2_500
/**
 * The same where far-off blocks are skipped by layout: there each frame checks every block
 * of the chapter for nearness to the view, so its cost follows the blocks already in, not
 * the new ones, and fewer, bigger parts take a paste in sooner with no longer a frame.
 */
export const PASTE_PART_BLOCKS_CONTAINED = 10_000
/**
 * Main-thread time a part's dispatch aims at: parts after the first are sized from what the
 * last one cost a block, never past the engine's own part size. In WebKit a part costs more
 * with every part already in (the view walks the whole chapter), so fixed parts would end
 * over the frame's budget; and since that walk is paid per part, parts are kept large.
 */
export const PART_TARGET_MS = 230
/** Fewest blocks a part takes, whatever they cost: many small parts would each walk the chapter. */
export const PART_MIN_BLOCKS = 1_000

/** Blocks per part in the engine of `userAgent`. */
export function partBlocks(userAgent: string): number {
  return containsBlocks(userAgent) ? PASTE_PART_BLOCKS_CONTAINED : PASTE_PART_BLOCKS
}

// The toolkit's own clipboard reading (exported, though left out of its type declarations).
const parseFromClipboard = (
  toolkitView as unknown as {
    __parseFromClipboard: (view: EditorView, text: string, html: string | null, plain: boolean, $context: ResolvedPos) => Slice | null
  }
).__parseFromClipboard

/** Meta of the transactions that carry a part of a big paste. */
export const PASTE_PART = 'bigPastePart'

// The toolkit splits pasted text into blocks at every run of line breaks.
const LINE_BREAKS = /(?:\r\n?|\n)+/

/** The toolkit's own reading of a paste: pasted as plain text (Shift held, not Insert). */
function plainWanted(view: EditorView): boolean {
  const input = (view as unknown as { input?: { shiftKey?: boolean; lastKeyCode?: number | null } }).input
  return !!input?.shiftKey && input.lastKeyCode !== 45
}

/** The text in parts of whole blocks: each part splits into the same blocks as its share of the text. */
export function textParts(text: string, linesPerPart: number = PASTE_PART_LINES): string[] {
  const lines = text.split(LINE_BREAKS)
  const parts: string[] = []
  for (let i = 0; i < lines.length; i += linesPerPart) parts.push(lines.slice(i, i + linesPerPart).join('\n'))
  // A part of one empty line would parse as nothing; it can only be the last one.
  if (parts.length > 1 && parts[parts.length - 1] === '') parts[parts.length - 2] += '\n'
  if (parts.length > 1 && parts[parts.length - 1] === '') parts.pop()
  return parts
}

/** Whether this paste is taken in parts. */
export function isBigPaste(view: EditorView, text: string, html: string): boolean {
  if (view.state.selection.$from.parent.type.spec.code) return false
  const asText = !!text && (plainWanted(view) || !html)
  if (asText) {
    let breaks = 0
    for (let i = text.indexOf('\n'); i >= 0 && breaks <= BIG_PASTE_LINES; i = text.indexOf('\n', i + 1)) breaks++
    return breaks > BIG_PASTE_LINES
  }
  return html.length > BIG_PASTE_HTML
}

/** The next frame, or a moment when frames do not come (a hidden page). */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(late)
      resolve()
    }
    const late = setTimeout(done, 50)
    requestAnimationFrame(() => setTimeout(done, 0))
  })
}

function joinSlices(slices: Slice[]): Slice | null {
  if (slices.length <= 1) return slices[0] ?? null
  let content = Fragment.empty
  for (const s of slices) content = content.append(s.content)
  return new Slice(content, slices[0].openStart, slices[slices.length - 1].openEnd)
}

/**
 * One big paste at the selection, done a step at a time: first the plain text parsed a part
 * per step into the slice the toolkit would make of it (HTML in one step), then the new
 * blocks dispatched a part per step. `step` answers false once the paste is in; `finish`
 * does the rest at once (before the document is read or the editor goes).
 */
export class BigPaste {
  private readonly parts: string[]
  private readonly slices: Slice[] = []
  private parsed = 0
  private applying: PasteParts | null = null
  private over = false
  private readonly plain: boolean
  private readonly textMode: boolean
  private readonly $context: ResolvedPos

  constructor(
    private readonly view: EditorView,
    text: string,
    private readonly html: string,
    private readonly perPart: number = PASTE_PART_BLOCKS,
  ) {
    this.plain = plainWanted(view)
    this.$context = view.state.selection.$from
    this.textMode = !!text && (this.plain || !html)
    this.parts = this.textMode ? textParts(text) : [text]
  }

  /** Share of the work done, from 0 to 1. */
  get progress(): number {
    const parse = this.parts.length
    const apply = this.applying ? this.applying.total / this.perPart : 0
    const done = this.parsed + (this.applying ? this.applying.done / this.perPart : 0)
    return this.over ? 1 : Math.min(1, done / (parse + Math.max(apply, 1)))
  }

  get finished(): boolean {
    return this.over
  }

  /** Other transactions during the paste move the place where its parts go. */
  mapThrough(tr: Transaction): void {
    this.applying?.mapThrough(tr)
  }

  step(): boolean {
    if (this.over) return false
    if (this.parsed < this.parts.length) {
      const slice = parseFromClipboard(this.view, this.parts[this.parsed], this.textMode ? null : this.html, this.plain, this.$context)
      if (slice) this.slices.push(slice)
      this.parsed++
      if (this.parsed < this.parts.length) return true
      const whole = joinSlices(this.slices)
      if (!whole) {
        this.over = true
        return false
      }
      const final = this.view.state.applyTransaction(pasteTransaction(this.view.state, whole, this.plain)).state
      this.applying = new PasteParts(this.view, final, this.perPart)
      return true
    }
    if (!this.applying!.step()) this.over = true
    return !this.over
  }

  finish(): void {
    while (this.step());
  }
}

/** The toolkit's paste transaction for a slice. */
export function pasteTransaction(state: EditorState, slice: Slice, plain: boolean): Transaction {
  const single = slice.openStart === 0 && slice.openEnd === 0 && slice.content.childCount === 1 ? slice.content.firstChild : null
  const tr = single ? state.tr.replaceSelectionWith(single, plain) : state.tr.replaceSelection(slice)
  return tr.scrollIntoView().setMeta('paste', true).setMeta('uiEvent', 'paste')
}

const PART_MEASURE = 'qv-paste-part'

/** The top-level blocks that differ: `before`'s [from, to) became `after`'s blocks [first, last). */
export interface BlockChange {
  fromIndex: number
  toIndex: number
  blocks: PMNode[]
}

export function changedBlocks(before: PMNode, after: PMNode): BlockChange {
  let head = 0
  const min = Math.min(before.childCount, after.childCount)
  while (head < min && before.child(head) === after.child(head)) head++
  let tail = 0
  while (tail < min - head && before.child(before.childCount - 1 - tail) === after.child(after.childCount - 1 - tail)) tail++
  const blocks: PMNode[] = []
  for (let i = head; i < after.childCount - tail; i++) blocks.push(after.child(i))
  return { fromIndex: head, toIndex: before.childCount - tail, blocks }
}

function positionOfIndex(doc: PMNode, index: number): number {
  let pos = 0
  for (let i = 0; i < index; i++) pos += doc.child(i).nodeSize
  return pos
}

/**
 * Takes a finished paste state to the view in parts. `step` dispatches the next part and
 * answers false once all are in; `finish` dispatches the rest at once.
 */
export class PasteParts {
  private next = 0
  private pos: number
  private start: number
  private perPart: number
  private readonly mostPerPart: number
  private readonly endDistance: { anchor: number; head: number }
  private readonly time: number
  private readonly change: BlockChange

  constructor(
    private readonly view: EditorView,
    final: EditorState,
    perPart: number = PASTE_PART_BLOCKS,
  ) {
    this.perPart = perPart
    this.mostPerPart = perPart
    const before = view.state.doc
    this.change = changedBlocks(before, final.doc)
    this.pos = positionOfIndex(before, this.change.fromIndex)
    this.start = this.pos
    const size = final.doc.content.size
    this.endDistance = { anchor: size - final.selection.anchor, head: size - final.selection.head }
    this.time = Date.now()
  }

  get total(): number {
    return this.change.blocks.length
  }

  get done(): number {
    return Math.min(this.next, this.change.blocks.length)
  }

  /** Positions the paste's own parts rely on, moved by another transaction. */
  mapThrough(tr: Transaction): void {
    if (!tr.docChanged) return
    this.pos = tr.mapping.map(this.pos, -1)
    this.start = tr.mapping.map(this.start, -1)
  }

  step(count: number = this.perPart): boolean {
    const { blocks } = this.change
    const first = this.next === 0
    if (!first && this.next >= blocks.length) return false
    const part = blocks.slice(this.next, this.next + count)
    const state = this.view.state
    const tr = state.tr
    if (first) {
      const from = this.pos
      let to = from
      for (let i = this.change.fromIndex; i < this.change.toIndex; i++) to += state.doc.child(i).nodeSize
      tr.replaceWith(from, to, part)
    } else {
      tr.insert(this.pos, part)
    }
    for (const b of part) this.pos += b.nodeSize
    this.next += part.length
    const last = this.next >= blocks.length
    const size = tr.doc.content.size
    if (last) {
      const json = { ...state.selection.toJSON(), anchor: size - this.endDistance.anchor, head: size - this.endDistance.head }
      if (json.type !== 'text') delete (json as { head?: number }).head
      tr.setSelection(Selection.fromJSON(tr.doc, json)).scrollIntoView()
    } else {
      // The cursor waits where the paste begins: moved to each part's end, it would make
      // the browser lay out the chapter down to there on every part.
      tr.setSelection(Selection.near(tr.doc.resolve(this.start + 1)))
    }
    tr.setTime(this.time).setMeta('paste', true).setMeta('uiEvent', 'paste').setMeta(PASTE_PART, true)
    const begun = performance.now()
    this.view.dispatch(tr)
    const took = performance.now() - begun
    if (count === this.perPart) this.sizeFrom(part.length, took)
    // User Timing (nothing visible): the script's share of each part, for the benchmarks.
    if (first) performance.clearMeasures(PART_MEASURE)
    performance.measure(PART_MEASURE, { start: begun })
    return !last
  }

  /** The next part: as many blocks as PART_TARGET_MS took at the last part's cost a block. */
  private sizeFrom(blocks: number, ms: number): void {
    if (blocks === 0) return
    const fit = ms > 0 ? Math.floor((blocks * PART_TARGET_MS) / ms) : this.mostPerPart
    this.perPart = Math.max(PART_MIN_BLOCKS, Math.min(this.mostPerPart, fit))
  }

  finish(): void {
    while (this.step(Number.MAX_SAFE_INTEGER));
  }
}

const BLOCKED_INPUT = ['keydown', 'keypress', 'beforeinput', 'drop', 'cut', 'compositionstart'] as const

/**
 * Big pastes for an editor component: the DOM handlers to give the view, `progress` (0–1
 * while a paste is taken in, else null), `seen` for every dispatched transaction and
 * `finish` before the document is read. Input waits while a paste is taken in. `takenIn`
 * runs once a paste is all in: the paste is one act of the writer, so its save need not
 * wait out the pause that lets typing settle.
 */
export function useBigPaste(getView: () => EditorView | null, takenIn: () => void = () => undefined): {
  progress: Ref<number | null>
  domEvents: Record<string, (view: EditorView, event: Event) => boolean>
  seen: (tr: Transaction) => void
  finish: () => void
} {
  const progress = ref<number | null>(null)
  let running: BigPaste | null = null
  const perPart = partBlocks(typeof navigator === 'undefined' ? '' : navigator.userAgent)

  function end(paste: BigPaste): void {
    if (running !== paste) return
    running = null
    progress.value = null
  }

  async function drive(paste: BigPaste): Promise<void> {
    let whole = false
    try {
      while (running === paste && paste.step()) {
        progress.value = paste.progress
        await nextFrame()
      }
      whole = running === paste
      // The note goes and the save starts in a task of their own, not in the last part's.
      if (whole) await nextFrame()
    } finally {
      end(paste)
    }
    if (whole) takenIn()
  }

  function finish(): void {
    const paste = running
    if (!paste) return
    try {
      paste.finish()
    } finally {
      end(paste)
    }
    getView()?.focus()
  }

  function onPaste(view: EditorView, event: Event): boolean {
    finish()
    const data = (event as ClipboardEvent).clipboardData
    if (!data || view.composing) return false
    const text = data.getData('text/plain') || data.getData('Text')
    const html = data.getData('text/html')
    if (!isBigPaste(view, text, html)) return false
    event.preventDefault()
    const paste = new BigPaste(view, text, html, perPart)
    running = paste
    progress.value = 0
    void drive(paste)
    return true
  }

  const blocked = (_view: EditorView, event: Event): boolean => {
    if (!running) return false
    event.preventDefault()
    return true
  }
  const domEvents: Record<string, (view: EditorView, event: Event) => boolean> = { paste: onPaste }
  for (const name of BLOCKED_INPUT) domEvents[name] = blocked

  return {
    progress,
    domEvents,
    seen: (tr) => {
      if (running && !tr.getMeta(PASTE_PART)) running.mapThrough(tr)
    },
    finish,
  }
}
