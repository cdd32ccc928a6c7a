import { describe, expect, test, vi } from 'vitest'
import { ref } from 'vue'
import { composeVorl, readStoryFileImage, type StoryBundle } from '../../story-db/index'
import { isLockedError, STORY_LOCKED_MESSAGE } from '../../storage/index'
import { chapter, p } from '../testing/export/chapters'
import { sealedStory } from '../testing/export/sealed-story'
import { STORY_EXPORTERS, type StoryExporter } from './exporters'
import { plainConverters } from './plain-converters'
import { useStoryFileExport, type StoryFileExportInputs } from './story-file-export'
import type { ExportChapter, ExportMeta } from './types'

interface Harness {
  inputs: StoryFileExportInputs
  log: string[]
  downloads: { file: Blob; name: string }[]
}

function harness(bundle: StoryBundle, key: CryptoKey | null, overrides: Partial<StoryFileExportInputs> = {}): Harness {
  const log: string[] = []
  const downloads: { file: Blob; name: string }[] = []
  const convert = plainConverters(key)
  const inputs: StoryFileExportInputs = {
    title: 'My Story: Part 1',
    isEncrypted: bundle.encryption !== undefined,
    flush: async () => void log.push('flush'),
    fetchBundle: async () => (log.push('fetch'), bundle),
    toPlainRevision: convert.toPlainRevision,
    openText: convert.openText,
    composeVorl: async (b) => (log.push(b.encryption ? 'compose sealed' : 'compose plain'), composeVorl(b)),
    openChapters: async () => (log.push('open'), [chapter('One', p('Hello'))]),
    exportMeta: () => ({ title: 'My Story: Part 1' }),
    download: (file, name) => void downloads.push({ file, name }),
    isLockedError,
    onLocked: () => void log.push('locked'),
    ...overrides,
  }
  return { inputs, log, downloads }
}

async function bundleOf(file: Blob): Promise<StoryBundle> {
  return readStoryFileImage(new Uint8Array(await file.arrayBuffer()))
}

describe('story-file export', () => {
  test('an unprotected story downloads at once: no choice, flushed first, plain, named by the title', async () => {
    const { bundle } = await sealedStory(false)
    const h = harness(bundle, null)
    const exporter = useStoryFileExport(h.inputs)
    await exporter.exportVorl()
    expect(exporter.showExportChoice.value).toBe(false)
    expect(h.log).toEqual(['flush', 'fetch', 'compose plain'])
    expect(h.downloads.map((d) => [d.name, d.file.type])).toEqual([['My_Story_Part_1.vorl', 'application/x-sqlite3']])
    const back = await bundleOf(h.downloads[0].file)
    expect(back.encryption).toBeUndefined()
    expect(back.chapters.flatMap((c) => c.pack.revisions).every((r) => r.content.cipher === 'none')).toBe(true)
    expect(exporter.exporting.value).toBe(false)
  })

  test('a protected story asks first; "sealed" keeps its encryption, "plain" opens it', async () => {
    const { bundle, key, encryption } = await sealedStory(true)
    const h = harness(bundle, key)
    const exporter = useStoryFileExport(h.inputs)
    await exporter.exportVorl()
    expect([exporter.showExportChoice.value, h.log, h.downloads]).toEqual([true, [], []])

    await exporter.runVorlExport('sealed')
    expect(exporter.showExportChoice.value).toBe(false)
    const sealedBack = await bundleOf(h.downloads[0].file)
    expect(sealedBack.encryption).toEqual(encryption)
    expect(sealedBack.chapters[1].pack.revisions[0].content.cipher).toBe('aes-256-gcm')

    await exporter.runVorlExport('plain')
    const plainBack = await bundleOf(h.downloads[1].file)
    expect(plainBack.encryption).toBeUndefined()
    expect(JSON.stringify(plainBack)).not.toContain('aes-256-gcm')
    expect(h.log).toEqual(['flush', 'fetch', 'compose sealed', 'flush', 'fetch', 'compose plain'])
  })

  test('a title is read when the export runs; none gives story.vorl', async () => {
    const { bundle } = await sealedStory(false)
    const title = ref<string | null>('First')
    const h = harness(bundle, null, { title })
    const exporter = useStoryFileExport(h.inputs)
    title.value = null
    await exporter.exportVorl()
    expect(h.downloads[0].name).toBe('story.vorl')
  })

  test('clicking twice quickly gives one file, for story files and formats alike', async () => {
    const { bundle } = await sealedStory(false)
    const h = harness(bundle, null)
    const exporter = useStoryFileExport(h.inputs)
    await Promise.all([exporter.exportVorl(), exporter.exportVorl(), exporter.runFormatExport(STORY_EXPORTERS[2])])
    expect(h.downloads.map((d) => d.name)).toEqual(['My_Story_Part_1.vorl'])
    await Promise.all([exporter.runFormatExport(STORY_EXPORTERS[2]), exporter.runVorlExport('plain')])
    expect(h.downloads.map((d) => d.name)).toEqual(['My_Story_Part_1.vorl', 'My_Story_Part_1.md'])
  })

  test.each([
    ['the bundle cannot be fetched', { fetchBundle: () => Promise.reject(new Error('offline')) }, 'offline'],
    ['the file cannot be composed', { composeVorl: () => Promise.reject(new Error('Not a .vorl file')) }, 'Not a .vorl file'],
    ['a revision cannot be opened', { toPlainRevision: () => Promise.reject(new Error(STORY_LOCKED_MESSAGE)) }, STORY_LOCKED_MESSAGE],
  ])('a failure ends the export without a file when %s, and it can be tried again', async (_name, override, message) => {
    const { bundle } = await sealedStory(false)
    const h = harness(bundle, null, override as Partial<StoryFileExportInputs>)
    const exporter = useStoryFileExport(h.inputs)
    await expect(exporter.exportVorl()).rejects.toThrow(message)
    expect([h.downloads.length, exporter.exporting.value, exporter.exportError.value]).toEqual([0, false, message])
    expect(h.log).not.toContain('locked')
  })
})

describe('format export', () => {
  test('builds from the export details and the opened chapters, named by the extension', async () => {
    const { bundle } = await sealedStory(false)
    const build = vi.fn(async (_meta: ExportMeta, _chapters: readonly ExportChapter[]) => new Blob(['x'], { type: 'text/markdown' }))
    const h = harness(bundle, null)
    const exporter = useStoryFileExport(h.inputs)
    const seen: boolean[] = []
    await exporter.runFormatExport({ ...STORY_EXPORTERS[2], build: async (m, c) => (seen.push(exporter.exporting.value), build(m, c)) })
    expect(build).toHaveBeenCalledWith({ title: 'My Story: Part 1' }, [chapter('One', p('Hello'))].map((c) => ({ ...c, content: expect.anything() })))
    expect([seen, exporter.exporting.value, h.downloads.map((d) => d.name)]).toEqual([[true], false, ['My_Story_Part_1.md']])
  })

  test('a locked story opens the unlock dialog and produces no file', async () => {
    const { bundle } = await sealedStory(true)
    const h = harness(bundle, null, { openChapters: () => Promise.reject(new Error(STORY_LOCKED_MESSAGE)) })
    const exporter = useStoryFileExport(h.inputs)
    await exporter.runFormatExport(STORY_EXPORTERS[0])
    expect([h.log, h.downloads, exporter.exporting.value, exporter.exportError.value]).toEqual([['locked'], [], false, null])
  })

  test('any other failure passes on, recorded as the export error; a story without chapters says why', async () => {
    const { bundle } = await sealedStory(false)
    const h = harness(bundle, null, { openChapters: async () => [] })
    const exporter = useStoryFileExport(h.inputs)
    const epub: StoryExporter = STORY_EXPORTERS[1]
    await expect(exporter.runFormatExport(epub)).rejects.toThrow('This story has no chapters to export.')
    expect([h.downloads, exporter.exporting.value, exporter.exportError.value]).toEqual([[], false, 'This story has no chapters to export.'])
  })
})
