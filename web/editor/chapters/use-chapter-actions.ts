// The editor screen's handlers for the chapter rail, the chapter dialogs and the chapter
// heading: order changes, front-matter pages from templates, the bin, details, numbering
// and renaming. Each calls the story interface, then changes the open story's record in
// place, so the rail, the heading and the plan view follow.
//
// Invariants:
// 1. A finished story, or none, ignores every handler but details and numbering.
// 2. A new order is shown at once; when the store refuses it the old one comes back (and
//    is sent again, so the store holds what is shown), unless a later order replaced it.
// 3. Pending delete and pending purge each hold one segment; their dialogs are open
//    exactly while one is held, and stay open when the action fails.
// 4. Every order written puts the whole front-matter group first.
import { computed, ref, shallowRef, type Ref } from 'vue'
import { chapterHeadingParts, countWords, parseChapterTitle, stampBlockIds, trimText } from '../../story-db/index'
import type { Segment } from '../../storage/index'
import type { EditorHandle, EditorScreen } from '../screen/use-editor-screen'
import { frontMatterTemplate } from '../rail/front-matter'
import { storyProofSummary } from '../rail/proof-state'
import type { ChapterStories } from './chapter-stories'
import { useChapterOrder } from './chapter-order'

export const FRONT_MATTER_SAVE_FAILED = 'front matter: saving the template failed'

export interface ChapterDetails {
  title: string
  meta: Record<string, string>
  color: string | null
}

export interface ChapterActionsOptions {
  storyId: string
  screen: Pick<EditorScreen, 'story' | 'workspaceUid' | 'finished' | 'loader' | 'pipeline' | 'indicator' | 'chapterTitle' | 'deviceStory' | 'storeOpenChapter'>
  stories: ChapterStories
  editor: () => EditorHandle | null
  /** Account stories: fetch the new segment's pack and answer its base. */
  hydrateAccountBase?: (segmentId: string) => Promise<{ manifestId: string; counter: number }>
  now?: () => number
}

export function useChapterActions(options: ChapterActionsOptions) {
  const { storyId, screen, stories } = options
  const { story, loader, pipeline, indicator, chapterTitle } = screen
  const now = options.now ?? (() => Date.now())

  const addingFrontMatter = ref(false)
  const deleting = ref(false)
  const purging = ref(false)
  const pendingDelete = shallowRef<Segment | null>(null)
  const pendingPurge = shallowRef<Segment | null>(null)
  const detailsSegment = shallowRef<Segment | null>(null)
  const numberingOpen = ref(false)

  /** The open story and its workspace while changes are allowed, else null. */
  function editable(): { uid: string; current: NonNullable<typeof story.value> } | null {
    const current = story.value
    const uid = screen.workspaceUid.value
    if (!current || !uid || screen.finished.value) return null
    return { uid, current }
  }

  function putSegments(list: Segment[]): void {
    const current = story.value
    if (!current) return
    current.segments = list
    current.segment_order = list.map((s) => s.id)
  }

  function findSegment(id: string): Segment | undefined {
    return story.value?.segments?.find((s) => s.id === id)
  }

  async function commitOrder(next: Segment[]): Promise<void> {
    const open = editable()
    if (!open) return
    const old = open.current.segments ?? []
    putSegments(next)
    const placed = open.current.segments
    try {
      await stories.reorderSegments(
        open.uid,
        storyId,
        next.map((s) => s.id),
      )
    } catch (error) {
      console.error('reorder failed:', error)
      if (open.current.segments !== placed) return
      putSegments(old)
      // A store whose file write failed may still hold the new order in memory and write it
      // with its next change: ask it for the old order again, so it holds what is shown.
      await stories.reorderSegments(
        open.uid,
        storyId,
        old.map((s) => s.id),
      ).catch(() => undefined)
    }
  }

  const order = useChapterOrder({ segments: () => story.value?.segments ?? [], commit: (next) => void commitOrder(next) })

  async function addFrontMatter(templateId: string): Promise<void> {
    const open = editable()
    const template = frontMatterTemplate(templateId)
    if (!open || !template || addingFrontMatter.value) return
    addingFrontMatter.value = true
    try {
      // No new page while the open chapter's text cannot be saved: it would not open.
      if (!(await screen.storeOpenChapter())) return
      indicator.value = 'saving'
      const added = await stories.addSegment(open.uid, storyId, { kind: 'front-matter', title: template.title })
      const doc = stampBlockIds(template.doc())
      const words = countWords(doc)
      const result = await pipeline.saveNewSegmentContent(
        {
          isGuest: screen.deviceStory.value,
          guestBase: added.manifestId !== undefined && added.counter !== undefined ? { manifestId: added.manifestId, counter: added.counter } : undefined,
          hydrateAccountBase: options.hydrateAccountBase,
          save: pipeline.saveWhole,
        },
        added.id,
        doc,
        words,
      )
      if (!result.ok) throw new Error(FRONT_MATTER_SAVE_FAILED)
      const page: Segment = { ...added, word_count: words }
      const list = [...(open.current.segments ?? []), page]
      await commitOrder([...list.filter((s) => s.kind === 'front-matter'), ...list.filter((s) => s.kind !== 'front-matter')])
      indicator.value = result.offline ? 'offline' : 'saved'
      await loader.selectChapter(added.id)
    } catch (error) {
      console.error('add front matter failed:', error)
      indicator.value = 'error'
    } finally {
      addingFrontMatter.value = false
    }
  }

  function requestDelete(segment: Segment): void {
    pendingDelete.value = segment
  }

  async function confirmDelete(): Promise<void> {
    const open = editable()
    const segment = pendingDelete.value
    if (!open || !segment || deleting.value) return
    deleting.value = true
    try {
      const wasOpen = loader.selectedSegmentId.value === segment.id
      if (wasOpen) await pipeline.saveBarrier()
      await stories.deleteSegment(open.uid, storyId, segment.id)
      // The story's own record carries the latest counts; the rail may hand over an older copy.
      const binned: Segment = { ...(findSegment(segment.id) ?? segment), deleted_at: now() }
      putSegments((open.current.segments ?? []).filter((s) => s.id !== segment.id))
      open.current.deleted = [binned, ...(open.current.deleted ?? [])]
      pendingDelete.value = null
      if (wasOpen) await openFirstRemaining()
    } catch (error) {
      console.error('delete chapter failed:', error)
    } finally {
      deleting.value = false
    }
  }

  async function openFirstRemaining(): Promise<void> {
    options.editor()?.cancelPending()
    loader.currentContent.value = null
    const first = story.value?.segments?.[0]
    if (first) {
      await loader.selectChapter(first.id)
      return
    }
    pipeline.resetChapter()
    loader.selectedSegmentId.value = null
    chapterTitle.value = ''
  }

  async function restore(segmentId: string): Promise<void> {
    const open = editable()
    const entry = open?.current.deleted?.find((s) => s.id === segmentId)
    if (!open || !entry) return
    try {
      await stories.restoreSegment(open.uid, storyId, segmentId)
      open.current.deleted = (open.current.deleted ?? []).filter((s) => s.id !== segmentId)
      const { deleted_at: _dropped, ...live } = entry
      putSegments([...(open.current.segments ?? []), live as Segment])
    } catch (error) {
      console.error('restore chapter failed:', error)
      indicator.value = 'error'
    }
  }

  function requestPurge(segment: Segment): void {
    pendingPurge.value = segment
  }

  async function confirmPurge(): Promise<void> {
    const open = editable()
    const segment = pendingPurge.value
    if (!open || !segment || purging.value) return
    purging.value = true
    try {
      await stories.purgeSegment(open.uid, storyId, segment.id)
      open.current.deleted = (open.current.deleted ?? []).filter((s) => s.id !== segment.id)
      pendingPurge.value = null
    } catch (error) {
      console.error('purge chapter failed:', error)
    } finally {
      purging.value = false
    }
  }

  function openDetails(segmentOrId: Segment | string): void {
    const id = typeof segmentOrId === 'string' ? segmentOrId : segmentOrId.id
    detailsSegment.value = findSegment(id) ?? null
  }

  async function saveDetails(details: ChapterDetails): Promise<void> {
    const current = story.value
    const uid = screen.workspaceUid.value
    const segment = detailsSegment.value
    if (!current || !uid || !segment) return
    indicator.value = 'saving'
    try {
      await stories.saveSegmentMeta(uid, storyId, segment.id, { title: details.title, meta: details.meta, color: details.color })
      const target = findSegment(segment.id) ?? segment
      target.title = details.title
      target.meta = details.meta
      target.color = details.color
      if (loader.selectedSegmentId.value === segment.id) chapterTitle.value = details.title
      indicator.value = 'saved'
    } catch (error) {
      console.error('chapter details save failed:', error)
      indicator.value = 'error'
    }
  }

  async function saveNumbering(format: string | null, clean: boolean): Promise<void> {
    const current = story.value
    const uid = screen.workspaceUid.value
    if (!current || !uid) return
    indicator.value = 'saving'
    try {
      if (format !== (current.chapter_numbering ?? null)) {
        await stories.saveStoryMeta(uid, storyId, { chapter_numbering: format })
        current.chapter_numbering = format
      }
      if (format !== null && clean) {
        await Promise.all(
          order.chapters.value.map(async (segment) => {
            const title = parseChapterTitle(format, segment.title ?? '')
            if (title === null || title === segment.title) return
            await stories.saveSegmentMeta(uid, storyId, segment.id, { title })
            const target = findSegment(segment.id) ?? segment
            target.title = title
            if (loader.selectedSegmentId.value === segment.id) chapterTitle.value = title
          }),
        )
      }
      indicator.value = 'saved'
    } catch (error) {
      console.error('chapter numbering save failed:', error)
      indicator.value = 'error'
    }
  }

  /** The heading's title draft, saved as the open chapter's title. */
  async function renameChapter(): Promise<void> {
    const open = editable()
    const id = loader.selectedSegmentId.value
    const segment = id ? findSegment(id) : undefined
    if (!open || !segment) return
    const title = trimText(chapterTitle.value)
    if (title === '' || title === segment.title) return
    indicator.value = 'saving'
    try {
      await stories.saveSegmentMeta(open.uid, storyId, segment.id, { title })
      segment.title = title
      indicator.value = 'saved'
    } catch (error) {
      console.error('chapter rename failed:', error)
      indicator.value = 'error'
    }
  }

  const openIsFrontMatter = computed(() => order.frontMatter.value.some((s) => s.id === loader.selectedSegmentId.value))
  const headingParts = computed(() => {
    if (openIsFrontMatter.value) return null
    const at = order.chapters.value.findIndex((s) => s.id === loader.selectedSegmentId.value)
    return at < 0 ? null : chapterHeadingParts(story.value?.chapter_numbering ?? null, at + 1)
  })
  const storyProof = computed(() => storyProofSummary(order.chapters.value))

  return {
    order,
    frontMatter: order.frontMatter,
    chapters: order.chapters,
    addingFrontMatter,
    deleting,
    purging,
    pendingDelete,
    pendingPurge,
    detailsSegment,
    numberingOpen: numberingOpen as Ref<boolean>,
    headingParts,
    storyProof,
    addFrontMatter,
    move: order.move,
    reorder: order.reorder,
    requestDelete,
    confirmDelete,
    cancelDelete: () => (pendingDelete.value = null),
    restore,
    requestPurge,
    confirmPurge,
    cancelPurge: () => (pendingPurge.value = null),
    openDetails,
    closeDetails: () => (detailsSegment.value = null),
    saveDetails,
    openNumbering: () => (numberingOpen.value = true),
    saveNumbering,
    renameChapter,
  }
}

export type ChapterActions = ReturnType<typeof useChapterActions>
