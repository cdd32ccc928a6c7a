// The story-interface operations the editor screen uses. The page's own interface
// by default; a host (or a test) may provide another with `provideEditorStories`.
import { inject, provide, type InjectionKey } from 'vue'
import {
  addSegment,
  deleteSegment,
  purgeSegment,
  fetchChapterDoc,
  fetchChapterPack,
  fetchStory,
  fetchStoryPack,
  reorderSegments,
  saveChapterEdit,
  saveChapterPack,
  saveStoryMeta,
  saveStoryPack,
  splitSegment,
} from '../../storage/index'
import type { StoryInterface } from '../../storage/index'

/** Account stories also need the pack operations. */
export type EditorStories = Pick<StoryInterface, 'fetchStory' | 'fetchChapterDoc' | 'saveChapterEdit' | 'saveStoryMeta' | 'addSegment' | 'splitSegment' | 'reorderSegments'> &
  Partial<Pick<StoryInterface, 'fetchChapterPack' | 'saveChapterPack' | 'fetchStoryPack' | 'saveStoryPack' | 'deleteSegment' | 'purgeSegment'>>

export const EDITOR_STORIES: InjectionKey<EditorStories> = Symbol('editor-stories')

const pageStories: EditorStories = {
  fetchStory,
  fetchChapterDoc,
  saveChapterEdit,
  saveStoryMeta,
  addSegment,
  splitSegment,
  reorderSegments,
  fetchChapterPack,
  saveChapterPack,
  fetchStoryPack,
  saveStoryPack,
  deleteSegment,
  purgeSegment,
}

export function provideEditorStories(stories: EditorStories): void {
  provide(EDITOR_STORIES, stories)
}

export function useEditorStories(): EditorStories {
  return inject(EDITOR_STORIES, pageStories)
}
