// The story-interface operations of the rail, the chapter dialogs, the heading and the
// plan view: the page's own by default; members of the screen's injected story
// interface take their place (tests and hosts provide one).
import {
  addSegment,
  deleteSegment,
  fetchFirstBlocks,
  purgeSegment,
  reorderSegments,
  restoreSegment,
  saveSegmentMeta,
  saveStoryMeta,
  type StoryInterface,
} from '../../storage/index'

export type ChapterStories = Pick<
  StoryInterface,
  'addSegment' | 'reorderSegments' | 'deleteSegment' | 'restoreSegment' | 'purgeSegment' | 'saveSegmentMeta' | 'saveStoryMeta' | 'fetchFirstBlocks'
>

const KEYS = ['addSegment', 'reorderSegments', 'deleteSegment', 'restoreSegment', 'purgeSegment', 'saveSegmentMeta', 'saveStoryMeta', 'fetchFirstBlocks'] as const

const pageChapterStories: ChapterStories = {
  addSegment,
  reorderSegments,
  deleteSegment,
  restoreSegment,
  purgeSegment,
  saveSegmentMeta,
  saveStoryMeta,
  fetchFirstBlocks,
}

export function chapterStoriesFrom(provided: Partial<StoryInterface> | object): ChapterStories {
  const out = { ...pageChapterStories }
  const source = provided as Partial<ChapterStories>
  for (const key of KEYS) if (typeof source[key] === 'function') (out as Record<string, unknown>)[key] = source[key]
  return out
}
