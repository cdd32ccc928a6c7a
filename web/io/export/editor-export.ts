// The editor screen's export: the export dialog's choices run by the export controller
// over the open story (its last edit saved first), the file offered as a download in
// the browser or written where the writer chose on the desktop.
import { composeVorl, unwrapContent, type MetaFieldContext, type DocNode } from '../../story-db/index'
import { exportPortableStory, fetchActiveChapters, getStoryKey, isDesktopShell, isLockedError, openStoredContent, type Story } from '../../storage/index'
import { assertStoryBundle } from '../import/story-file'
import { saveWithHostDialog, downloadFile } from './download'
import { exportChaptersOf, exportChaptersOfActive, exportMetaOf } from './hand-off'
import { plainConverters } from './plain-converters'
import { useStoryFileExport, type StoryFileExport } from './story-file-export'

export interface EditorExportInputs {
  storyId: string
  /** The workspace the story lives in. */
  uid(): string | null
  story(): Story | null
  /** What meta fields resolve against: title, words, the opened book details, the contact. */
  metaContext(): MetaFieldContext
  profile(): { display_name?: unknown; default_paragraph_style?: unknown } | null | undefined
  saveBarrier(): Promise<unknown>
  /** The story is protected and no key is unlocked. */
  locked(): boolean
  onLocked(): void
  /** Where a built file goes; by default the save dialog on the desktop, else a download. */
  offer?: (file: Blob, name: string) => unknown
}

export interface EditorExport {
  exporter: StoryFileExport
}

/** The file offered to the writer: the host's save dialog on the desktop, a download in a browser. */
export function offerFile(file: Blob, name: string): Promise<unknown> | void {
  return isDesktopShell() ? saveWithHostDialog(file, name) : downloadFile(file, name)
}

export function useEditorExport(inputs: EditorExportInputs): EditorExport {
  const convert = () => plainConverters(getStoryKey(inputs.storyId))
  const bundle = async () => {
    const uid = inputs.uid()
    if (!uid) throw new Error('No story is open')
    return assertStoryBundle(await exportPortableStory(uid, inputs.storyId))
  }
  const exporter = useStoryFileExport({
    title: () => inputs.story()?.title,
    isEncrypted: () => !!inputs.story()?.encryption,
    flush: () => inputs.saveBarrier(),
    fetchBundle: bundle,
    toPlainRevision: (r) => convert().toPlainRevision(r),
    openText: (e) => convert().openText(e),
    composeVorl: (b) => composeVorl(b),
    openChapters: async () => {
      await inputs.saveBarrier()
      const key = getStoryKey(inputs.storyId)
      const options = {
        meta: inputs.metaContext(),
        openRevision: async (c: unknown) => unwrapContent(await openStoredContent(c, key)) as DocNode,
      }
      // A device story is read in one statement; an account story comes as its bundle.
      const uid = inputs.uid()
      const active = uid ? await fetchActiveChapters(uid, inputs.storyId) : null
      return active ? exportChaptersOfActive(active, options) : exportChaptersOf(await bundle(), options)
    },
    exportMeta: () => {
      const story = inputs.story()
      return exportMetaOf({ title: story?.title, paragraphStyle: story?.paragraph_style, meta: inputs.metaContext(), profile: inputs.profile() })
    },
    download: inputs.offer ?? offerFile,
    isLockedError,
    onLocked: () => inputs.onLocked(),
  })
  return { exporter }
}
