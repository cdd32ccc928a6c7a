// The Word import dialog's state: the open file, the split choice, the drafts it gives,
// the by-hand preview and the import itself. Conversions are kept per style name
// while the file stays open.
import { computed, ref, shallowRef, watch, type Ref } from 'vue'
import type { DocNode } from '../../story-db/index'
import {
  findSplitPoints, previewBlocks, splitAtPoints, splitByMode,
  type ChapterDraft, type PreviewRow, type SplitMode,
} from './chapter-split'
import { convertDocx } from './word-import-lazy'
import { listDocxStyles, type StyleEntry } from './docx-styles'
import { messageOf } from './story-file'
import { buildWordBundle } from './word-bundle'

export interface WordFile {
  buffer: ArrayBuffer | Uint8Array
  name: string
}

export type SplitChoice = 'h1' | 'h2' | 'style' | 'bold' | 'manual' | 'none'

export const SPLIT_CHOICES: readonly { value: SplitChoice; title: string }[] = [
  { value: 'h1', title: 'Heading 1 (recommended)' },
  { value: 'h2', title: 'Heading 2' },
  { value: 'style', title: 'A style from this document…' },
  { value: 'bold', title: 'Short bold paragraphs' },
  { value: 'manual', title: 'Pick split points by hand' },
  { value: 'none', title: "Don't split — one chapter" },
]

export const UNREADABLE_DOCUMENT = "Couldn't read that document"

/**
 * Resolves once the page could paint: the converter keeps the thread busy for seconds
 * on a long book, so "Reading document…" must be on screen before it starts. Hidden
 * windows never run animation frames, hence the timer as well.
 */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0))
    setTimeout(resolve, 100)
  })
}

export function splitModeFor(choice: SplitChoice): SplitMode {
  if (choice === 'h2') return { mode: 'heading', level: 2 }
  if (choice === 'bold') return { mode: 'bold' }
  if (choice === 'none') return { mode: 'none' }
  return { mode: 'heading', level: 1 }
}

export interface WordImportOptions {
  /** Stores the bundle as a new story and answers its id. */
  importBundle: (bundle: Awaited<ReturnType<typeof buildWordBundle>>) => Promise<string>
  onImported: (id: string) => void
  /** The text a failed import shows. */
  failureText: (err: unknown) => string
  now?: () => number
}

export function useWordImport(file: Ref<WordFile | null>, options: WordImportOptions) {
  const now = options.now ?? (() => Date.now())
  const title = ref('')
  const choice = ref<SplitChoice>('h1')
  const styleName = ref<string | null>(null)
  const styles = shallowRef<StyleEntry[]>([])
  const drafts = shallowRef<ChapterDraft[]>([])
  const previewRows = shallowRef<PreviewRow[]>([])
  const chosen = ref<number[]>([])
  const reading = ref(false)
  const importing = ref(false)
  const error = ref('')

  let plainDoc: Promise<DocNode> | null = null
  let plainLoaded: DocNode | null = null
  let styledDocs = new Map<string, Promise<DocNode>>()
  // Each recompute and file change takes a number; answers of older ones are dropped.
  let generation = 0

  function plainDocument(bytes: WordFile['buffer']): Promise<DocNode> {
    if (plainDoc) return plainDoc
    const converting: Promise<DocNode> = afterPaint()
      .then(() => convertDocx(bytes))
      .then((doc) => {
        // A file picked meanwhile has its own conversion.
        if (plainDoc === converting) plainLoaded = doc
        return doc
      })
    plainDoc = converting
    return converting
  }

  function documentFor(bytes: WordFile['buffer'], current: SplitChoice): Promise<DocNode> {
    const name = styleName.value
    if (current !== 'style' || name === null) return plainDocument(bytes)
    let doc = styledDocs.get(name)
    if (!doc) styledDocs.set(name, (doc = afterPaint().then(() => convertDocx(bytes, name))))
    return doc
  }

  async function recompute(): Promise<void> {
    const open = file.value
    if (!open) return
    const mine = ++generation
    reading.value = true
    error.value = ''
    try {
      const next =
        choice.value === 'manual' && plainLoaded
          ? splitAtPoints(plainLoaded, chosen.value)
          : splitByMode(await documentFor(open.buffer, choice.value), splitModeFor(choice.value))
      if (mine === generation) drafts.value = next
    } catch (err) {
      if (mine === generation) {
        error.value = messageOf(err) ?? UNREADABLE_DOCUMENT
        drafts.value = []
      }
    } finally {
      if (mine === generation) reading.value = false
    }
  }

  async function enterManual(previous: SplitChoice): Promise<void> {
    const open = file.value
    if (!open) return
    const mine = ++generation
    reading.value = true
    try {
      const doc = await plainDocument(open.buffer)
      if (mine !== generation) return
      previewRows.value = previewBlocks(doc)
      chosen.value = findSplitPoints(doc, splitModeFor(previous)).filter((i) => i !== 0)
    } catch {
      // recompute shows the failure
    }
    if (mine === generation) await recompute()
  }

  watch(
    file,
    (open) => {
      generation++
      plainDoc = null
      plainLoaded = null
      styledDocs = new Map()
      drafts.value = []
      error.value = ''
      previewRows.value = []
      chosen.value = []
      choice.value = 'h1'
      styleName.value = null
      reading.value = false
      if (!open) return
      title.value = open.name.replace(/\.docx$/i, '')
      styles.value = listDocxStyles(open.buffer)
      void recompute()
    },
    { immediate: true },
  )

  function setChoice(next: SplitChoice): void {
    const previous = choice.value
    if (next === previous) return
    choice.value = next
    void (next === 'manual' ? enterManual(previous) : recompute())
  }

  function setStyle(name: string | null): void {
    styleName.value = name
    void recompute()
  }

  /** Row 0 always starts chapter 1; any other row is chosen or unchosen. */
  function toggleRow(index: number): void {
    if (index <= 0) return
    chosen.value = chosen.value.includes(index) ? chosen.value.filter((i) => i !== index) : [...chosen.value, index]
    void recompute()
  }

  function startsChapter(index: number): boolean {
    return index === 0 || chosen.value.includes(index)
  }

  function chapterNumberAt(index: number): number {
    if (index === 0) return 1
    return 1 + chosen.value.filter((i) => i > 0 && i <= index).length
  }

  const importDisabled = computed(
    () => reading.value || drafts.value.length === 0 || (choice.value === 'style' && styleName.value === null),
  )

  async function runImport(): Promise<void> {
    if (importing.value || drafts.value.length === 0) return
    importing.value = true
    error.value = ''
    try {
      const bundle = await buildWordBundle(title.value, drafts.value, now())
      options.onImported(await options.importBundle(bundle))
    } catch (err) {
      error.value = options.failureText(err)
    } finally {
      importing.value = false
    }
  }

  return {
    title, choice, styleName, styles, drafts, previewRows, chosen, reading, importing, error, importDisabled,
    setChoice, setStyle, toggleRow, startsChapter, chapterNumberAt, runImport, recompute,
  }
}
