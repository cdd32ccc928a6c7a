// The Word dialog and converter load when a Word file is first picked or read: the
// import button is on My Stories' first render, the converter's libraries and the
// editor's chapter schema it reads with are not.
import { defineAsyncComponent, type Component } from 'vue'
import type { DocNode } from '../../story-db/index'

export const loadStoryImportDialog = (): Promise<Component> => import('./StoryImportDialog.vue').then((m) => m.default)

export const StoryImportDialog = defineAsyncComponent(loadStoryImportDialog)

/** The chapter document of the whole Word file. */
export async function convertDocx(bytes: ArrayBuffer | Uint8Array, styleName?: string | null): Promise<DocNode> {
  return (await import('./docx-convert')).convertDocx(bytes, styleName)
}
