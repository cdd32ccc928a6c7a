// The editor screen's side of the format controls: paragraph style, page size, word goal
// and book details stored in the story record, and the sheet zoom kept on the device
// (with its keys on the window and Ctrl+wheel on the editor body).
//
// Invariants:
// 1. A store failure sets the indicator to "error" and leaves the local value as it was,
//    except the book details, which keep what was typed.
// 2. While the story is finished, only the page size and the zoom change.
// 3. The goal draft follows the stored goal whenever that changes.
import { computed, onBeforeUnmount, onMounted, ref, watch, type ComputedRef, type Ref } from 'vue'
import { DEFAULT_PAGE_SIZE, progressPercent, type BookMeta, type ParagraphStyle } from '../../story-db/index'
import { isProtectedStory, type Story } from '../../storage/index'
import type { SaveIndicatorState } from '../save/indicator'
import { readBookMeta, writeBookMeta } from './book-meta'
import { normalizeZoom, storeZoom, storedZoom, ZOOM_STEP, zoomKeyAction } from './zoom'

export interface FormatControlsOptions {
  storyId: string
  story: () => Story | null
  workspaceUid: () => string | null
  finished: () => boolean
  totalWords: () => number
  saveStoryMeta: (uid: string, storyId: string, patch: Record<string, unknown>) => Promise<unknown>
  setIndicator: (state: SaveIndicatorState) => void
  applyStoryPatch?: (storyId: string, patch: Partial<Story>) => void
  /** Opens a sealed value to its text (the encryption gate's `openText`). */
  openText: (value: unknown) => Promise<unknown>
  /** Seals a text with the story's cached key, or leaves it plain without one. */
  sealText: (text: string) => Promise<unknown>
  /** The book details changed: inserted fields are drawn again. */
  onBookMetaChange?: () => void
  onFailure?: (what: string, error: unknown) => void
}

export interface FormatControls {
  zoom: Ref<number>
  setZoom(value: unknown): void
  stepZoom(direction: number): void
  onWheel(event: WheelEvent): void
  paragraphStyleOpen: Ref<boolean>
  goalDraft: Ref<number | null>
  targetWords: ComputedRef<number>
  wordProgress: ComputedRef<number>
  bookMeta: Ref<BookMeta>
  openBookMeta(): Promise<void>
  changeParagraphStyle(style: ParagraphStyle): Promise<void>
  changePageSize(id: string): Promise<void>
  saveWordGoal(): Promise<void>
  saveBookMeta(meta: BookMeta): Promise<void>
}

export function useFormatControls(options: FormatControlsOptions): FormatControls {
  const zoom = ref(1)
  const paragraphStyleOpen = ref(false)
  const bookMeta = ref<BookMeta>({})
  const targetWords = computed(() => Number(options.story()?.target_wordcount) || 0)
  const goalDraft = ref<number | null>(null)
  const wordProgress = computed(() => progressPercent(options.totalWords(), targetWords.value))

  watch(targetWords, (goal) => (goalDraft.value = goal > 0 ? goal : null), { immediate: true })

  function setZoom(value: unknown): void {
    zoom.value = normalizeZoom(value)
    storeZoom(zoom.value)
  }
  const stepZoom = (direction: number) => setZoom(zoom.value + direction * ZOOM_STEP)

  function onKey(event: KeyboardEvent): void {
    const action = zoomKeyAction(event)
    if (action === null) return
    event.preventDefault()
    if (action === 0) setZoom(1)
    else stepZoom(action)
  }

  function onWheel(event: WheelEvent): void {
    if (!event.ctrlKey) return
    event.preventDefault()
    stepZoom(event.deltaY < 0 ? 1 : -1)
  }

  onMounted(() => {
    zoom.value = storedZoom()
    window.addEventListener('keydown', onKey)
  })
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))

  /** Stores a patch of the story record; true when it was stored. */
  async function store(patch: Record<string, unknown>, what: string): Promise<boolean> {
    const uid = options.workspaceUid()
    if (!uid || !options.story()) return false
    options.setIndicator('saving')
    try {
      await options.saveStoryMeta(uid, options.storyId, patch)
      options.setIndicator('saved')
      return true
    } catch (error) {
      options.onFailure?.(what, error)
      options.setIndicator('error')
      return false
    }
  }

  async function openBookMeta(): Promise<void> {
    bookMeta.value = await readBookMeta(options.story()?.book_meta, options.openText)
    options.onBookMetaChange?.()
  }

  async function changeParagraphStyle(style: ParagraphStyle): Promise<void> {
    const story = options.story()
    if (!story || options.finished()) return
    const paragraph_style = { indent: style.indent, line_spacing: style.line_spacing, paragraph_spacing: style.paragraph_spacing, align: style.align }
    if (await store({ paragraph_style }, 'paragraph style')) story.paragraph_style = paragraph_style
  }

  async function changePageSize(id: string): Promise<void> {
    const story = options.story()
    if (!story || id === (story.page_size ?? DEFAULT_PAGE_SIZE)) return
    if (await store({ page_size: id }, 'page size')) story.page_size = id
  }

  async function saveWordGoal(): Promise<void> {
    const story = options.story()
    if (!story || options.finished()) return
    const draft = goalDraft.value
    const goal = draft === null || !Number.isFinite(draft) || draft < 0 ? 0 : Math.floor(draft)
    if (goal === (Number(story.target_wordcount) || 0)) return
    if (await store({ target_wordcount: goal }, 'word goal')) story.target_wordcount = goal
  }

  async function saveBookMeta(meta: BookMeta): Promise<void> {
    const story = options.story()
    if (!story || options.finished()) return
    bookMeta.value = meta
    options.onBookMetaChange?.()
    const isProtected = isProtectedStory(story)
    let value: unknown
    try {
      value = await writeBookMeta(meta, isProtected, options.sealText)
    } catch (error) {
      options.onFailure?.('book details', error)
      options.setIndicator('error')
      return
    }
    if (await store({ book_meta: value }, 'book details')) story.book_meta = value as Story['book_meta']
  }

  return {
    zoom,
    setZoom,
    stepZoom,
    onWheel,
    paragraphStyleOpen,
    goalDraft,
    targetWords,
    wordProgress,
    bookMeta,
    openBookMeta,
    changeParagraphStyle,
    changePageSize,
    saveWordGoal,
    saveBookMeta,
  }
}
