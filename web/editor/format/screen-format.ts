// The format controls on the editor screen: `useFormatControls` over the screen's state.
// The book details are opened when the story has loaded unlocked, and again after an unlock.
import { watch } from 'vue'
import type { Story } from '../../storage/index'
import type { EditorScreen } from '../screen/use-editor-screen'
import { useFormatControls, type FormatControls } from './use-format-controls'

export interface ScreenFormatOptions {
  storyId: string
  saveStoryMeta: (uid: string, storyId: string, patch: Record<string, unknown>) => Promise<unknown>
  applyStoryPatch?: (storyId: string, patch: Partial<Story>) => void
  refreshMetaFields?: () => void
}

export function useScreenFormat(screen: EditorScreen, options: ScreenFormatOptions): FormatControls {
  const format = useFormatControls({
    storyId: options.storyId,
    story: () => screen.story.value,
    workspaceUid: () => screen.workspaceUid.value,
    finished: () => screen.finished.value,
    totalWords: () => screen.totalWords.value,
    saveStoryMeta: options.saveStoryMeta,
    setIndicator: (state) => {
      screen.indicator.value = state
    },
    applyStoryPatch: options.applyStoryPatch,
    openText: (value) => screen.gate.openText(value),
    sealText: (text) => screen.gate.sealCommentText(text),
    onBookMetaChange: options.refreshMetaFields,
    onFailure: (what, error) => console.error(`${what} save failed:`, error),
  })
  watch(
    () => [screen.story.value !== null, screen.gate.locked.value] as const,
    ([loaded, locked]) => {
      if (loaded && !locked) void format.openBookMeta()
    },
    { immediate: true },
  )
  return format
}
