// The export controller of the editor screen: the story file (".vorl", kept sealed or
// made plain) and the format exports, one export at a time.
//
// Invariants:
//   1. `exporting` is true exactly while one export runs; a request made meanwhile is dropped.
//   2. Every run clears `exporting` at its end, whatever its outcome, so the writer can retry.
//   3. A story file is composed from a bundle fetched after `flush`, so it holds the last edit.
//   4. "plain" leaves no sealed value behind: revisions and every other sealed text are opened.
import { ref, toValue, type MaybeRefOrGetter, type Ref } from 'vue'
import type { Revision, SealedEnvelope, StoryBundle } from '../../story-db/index'
import type { StoryExporter } from './exporters'
import { exportFileName } from './file-name'
import { toPlainBundle } from './plain-bundle'
import type { ExportChapter, ExportMeta } from './types'

export const VORL_TYPE = 'application/x-sqlite3'
export const EXPORT_MARK = 'qv-format-export'
export const EXPORT_MEASURE = 'qv-format-export-ready'

export type ExportChoice = 'sealed' | 'plain'

export interface StoryFileExportInputs {
  title: MaybeRefOrGetter<string | null | undefined>
  isEncrypted: MaybeRefOrGetter<boolean>
  /** The editor's save barrier: pending change handed over, the save in flight awaited (its failure ignored). */
  flush(): Promise<unknown>
  fetchBundle(): Promise<StoryBundle>
  toPlainRevision(revision: Revision): Promise<Revision>
  /** Opens a sealed text with the story key (book details, plan texts, cut notes). */
  openText(envelope: SealedEnvelope): Promise<string>
  composeVorl(bundle: StoryBundle): Promise<Uint8Array>
  openChapters(): Promise<ExportChapter[]>
  exportMeta(): ExportMeta
  download(file: Blob, name: string): unknown
  isLockedError(error: unknown): boolean
  onLocked(): void
}

export interface StoryFileExport {
  exporting: Ref<boolean>
  showExportChoice: Ref<boolean>
  /** The message of the last failed export (a locked story excepted); cleared when the next one starts. */
  exportError: Ref<string | null>
  exportVorl(): Promise<void>
  runVorlExport(choice: ExportChoice): Promise<void>
  runFormatExport(exporter: StoryExporter): Promise<void>
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback
}

export function useStoryFileExport(inputs: StoryFileExportInputs): StoryFileExport {
  const exporting = ref(false)
  const showExportChoice = ref(false)
  const exportError = ref<string | null>(null)

  async function runVorlExport(choice: ExportChoice): Promise<void> {
    if (exporting.value) return
    showExportChoice.value = false
    exporting.value = true
    exportError.value = null
    try {
      await inputs.flush()
      let bundle = await inputs.fetchBundle()
      if (choice === 'plain') bundle = await toPlainBundle(bundle, inputs.toPlainRevision, inputs.openText)
      const bytes = await inputs.composeVorl(bundle)
      await inputs.download(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: VORL_TYPE }), exportFileName(toValue(inputs.title), 'vorl'))
    } catch (error) {
      exportError.value = messageOf(error, 'Export failed')
      throw error
    } finally {
      exporting.value = false
    }
  }

  async function exportVorl(): Promise<void> {
    if (toValue(inputs.isEncrypted)) {
      showExportChoice.value = true
      return
    }
    await runVorlExport('plain')
  }

  async function runFormatExport(exporter: StoryExporter): Promise<void> {
    if (exporting.value) return
    exporting.value = true
    exportError.value = null
    performance.mark(EXPORT_MARK)
    try {
      const file = await exporter.build(inputs.exportMeta(), await inputs.openChapters())
      // From the format chosen to the file ready, for profiling (the benchmarks read it).
      performance.measure(EXPORT_MEASURE, EXPORT_MARK)
      await inputs.download(file, exportFileName(toValue(inputs.title), exporter.extension))
    } catch (error) {
      if (inputs.isLockedError(error)) {
        inputs.onLocked()
        return
      }
      exportError.value = messageOf(error, 'Export failed')
      throw error
    } finally {
      exporting.value = false
    }
  }

  return { exporting, showExportChoice, exportError, exportVorl, runVorlExport, runFormatExport }
}
