// The plan view of the editor screen: opening and closing it, its cards (one per chapter,
// front matter left out) and saving the plan texts, sealed in a protected story.
import { computed, ref, watch } from 'vue'
import { formatChapterTitle } from '../../story-db/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import type { ChapterStories } from '../chapters/chapter-stories'
import { usePlanTexts, type PlanTexts } from './use-plan-texts'

export interface PlanChapter {
  id: string
  displayTitle: string
  color: string | null
  meta: Record<string, string>
  wordCount: number
  synopsis: string
  notes: string
  opening: string | null
}

export interface PlanViewOptions {
  storyId: string
  screen: Pick<EditorScreen, 'story' | 'workspaceUid' | 'finished' | 'loader' | 'indicator' | 'chapters' | 'gate' | 'saveBarrier' | 'selectChapter'>
  stories: Pick<ChapterStories, 'saveSegmentMeta' | 'fetchFirstBlocks'>
}

export function usePlanView(options: PlanViewOptions) {
  const { storyId, screen, stories } = options
  const { story, loader, indicator, gate } = screen
  const open = ref(false)

  // First blocks asked for in one turn go to the store as one request.
  let batch: { ids: string[]; answer: Promise<Record<string, unknown>> } | null = null
  function firstBlock(segmentId: string): Promise<unknown> {
    if (!batch) {
      const ids: string[] = []
      batch = {
        ids,
        answer: Promise.resolve().then(() => {
          batch = null
          const uid = screen.workspaceUid.value
          return uid ? stories.fetchFirstBlocks(uid, storyId, ids) : {}
        }),
      }
    }
    batch.ids.push(segmentId)
    return batch.answer.then((found) => found[segmentId] ?? null)
  }

  const texts = usePlanTexts({
    chapters: () => screen.chapters.value,
    openText: gate.openText,
    openBlock: gate.openBlock,
    firstBlock,
  })

  // A chapter that was open may have changed: its opening is read again next time.
  watch(loader.selectedSegmentId, (now, before) => {
    if (before) texts.invalidateOpening(before)
    if (now) texts.invalidateOpening(now)
  })
  watch(loader.loadingChapter, (loading) => {
    const id = loader.selectedSegmentId.value
    if (loading && id) texts.invalidateOpening(id)
  })

  async function show(): Promise<void> {
    await screen.saveBarrier()
    const id = loader.selectedSegmentId.value
    if (id) texts.invalidateOpening(id)
    open.value = true
    void texts.load()
  }

  function close(): void {
    open.value = false
  }

  async function toggle(): Promise<void> {
    if (open.value) close()
    else await show()
  }

  async function write(segmentId: string): Promise<void> {
    close()
    // The screen's switch: a chapter whose text could not be saved stays open, and says so.
    await screen.selectChapter(segmentId)
  }

  const chapters = computed<PlanChapter[]>(() => {
    const format = story.value?.chapter_numbering ?? null
    return screen.chapters.value.map((segment, i) => {
      const plan = texts.textFor(segment.id)
      return {
        id: segment.id,
        displayTitle: formatChapterTitle(format, i + 1, segment.title ?? '') || 'Untitled chapter',
        color: typeof segment.color === 'string' ? segment.color : null,
        meta: (segment.meta as Record<string, string> | null | undefined) ?? {},
        wordCount: Number(segment.word_count) || 0,
        synopsis: plan.synopsis,
        notes: plan.notes,
        opening: texts.openingFor(segment.id),
      }
    })
  })

  async function saveTexts(segmentId: string, given: Partial<PlanTexts>): Promise<void> {
    const current = story.value
    const uid = screen.workspaceUid.value
    if (!current || !uid || screen.finished.value) return
    indicator.value = 'saving'
    try {
      const stored: Record<string, unknown> = {}
      for (const key of ['synopsis', 'notes'] as const) {
        const text = given[key]
        if (text !== undefined) stored[key] = await gate.sealCommentText(text)
      }
      const segment = current.segments?.find((s) => s.id === segmentId)
      if (segment) Object.assign(segment, stored)
      texts.applyText(segmentId, given)
      await stories.saveSegmentMeta(uid, storyId, segmentId, stored)
      indicator.value = 'saved'
    } catch (error) {
      console.error('plan text save failed:', error)
      indicator.value = 'error'
    }
  }

  return { open, chapters, texts, show, close, toggle, write, saveTexts }
}

export type PlanView = ReturnType<typeof usePlanView>
